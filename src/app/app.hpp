#pragma once
// The running application as commands, tasks and hooks see it: managed state,
// global events, the window host (absent when running without a window) and
// the way out.
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "app/state.hpp"

namespace fw {

// Receives the global events the back end emits to the window.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  // An event whose payload holds secret values (a window call's arguments):
  // every copy the sink makes on the way to the page lives in secret pages or
  // is wiped once handed over. A sink that keeps no copy may treat it as any
  // other event.
  virtual void emit_secret(std::string_view event, const nlohmann::ordered_json& payload) { emit(event, payload); }
};

// What the back end asks of the window program. The GTK shell implements it;
// without a window (tests, the invoke harness) there is none.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual bool has_window(std::string_view label) = 0;
  // Asks the window to be maximized; answers false when refused.
  virtual bool maximize(std::string_view label) = 0;
  // Asks the event loop to end the run with this exit code. Thread-safe.
  virtual void request_exit(int code) = 0;
  // Hands an address to the system's default handler.
  virtual Status open_url(std::string_view url) = 0;
  // Asks the desktop to draw the user's attention to the window (an
  // informational request: the window is marked, not raised). Thread-safe;
  // does nothing where there is no such window.
  virtual void request_attention(std::string_view label) = 0;
};

class App {
 public:
  StateRegistry& state() { return state_; }
  const StateRegistry& state() const { return state_; }

  // Sends a global event to every connected window. Thread-safe.
  void emit(std::string_view event, const nlohmann::ordered_json& payload);
  // The same for a payload that holds secret values (EventSink::emit_secret);
  // the caller wipes its own payload once this returns.
  void emit_secret(std::string_view event, const nlohmann::ordered_json& payload);
  void add_event_sink(std::shared_ptr<EventSink> sink);

  void set_window_host(WindowHost* host) { host_ = host; }
  WindowHost* window_host() const { return host_; }

  // Ends the run with the code: through the event loop when there is one,
  // else at once.
  void request_exit(int code);

 private:
  StateRegistry state_;
  mutable std::mutex sinks_mutex_;
  std::vector<std::shared_ptr<EventSink>> sinks_;
  std::vector<std::shared_ptr<EventSink>> sinks() const;

  WindowHost* host_ = nullptr;
};

}  // namespace fw
