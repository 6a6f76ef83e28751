#include "app/app.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

namespace fw {

void App::emit(std::string_view event, const nlohmann::json& payload) {
  std::vector<std::shared_ptr<EventSink>> sinks;
  {
    std::lock_guard lock(sinks_mutex_);
    sinks = sinks_;
  }
  for (auto& sink : sinks) sink->emit(event, payload);
}

void App::add_event_sink(std::shared_ptr<EventSink> sink) {
  std::lock_guard lock(sinks_mutex_);
  sinks_.push_back(std::move(sink));
}

void App::request_exit(int code) {
  if (host_) {
    host_->request_exit(code);
  } else {
    std::exit(code);
  }
}

}  // namespace fw
