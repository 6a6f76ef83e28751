#include "app/app.hpp"

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>

#include "app/log.hpp"

namespace fw {

namespace {
std::atomic<FatalPresenter> g_fatal_presenter{nullptr};
}

void set_fatal_presenter(FatalPresenter presenter) { g_fatal_presenter = presenter; }

// Ends the process on a failure that makes the run impossible (start-up,
// programming errors); nothing catches it.
void fatal(const std::string& message) {
  std::cerr << "fatal: " << message << std::endl;
  log::error("fennowick::app", message);
  // Someone who started the window from the desktop sees no terminal.
  if (FatalPresenter presenter = g_fatal_presenter.exchange(nullptr)) presenter(message);
  std::_Exit(101);
}

std::vector<std::shared_ptr<EventSink>> App::sinks() const {
  std::lock_guard lock(sinks_mutex_);
  return sinks_;
}

void App::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  for (auto& sink : sinks()) sink->emit(event, payload);
}

void App::emit_secret(std::string_view event, const nlohmann::ordered_json& payload) {
  for (auto& sink : sinks()) sink->emit_secret(event, payload);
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
