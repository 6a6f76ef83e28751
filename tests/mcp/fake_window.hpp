#pragma once
// A window made of a script: it receives the back end's events like the
// interface does and answers through the same `mcp_` commands, each answer
// on a thread of its own, as a user would answer later.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "appdb/app_database.hpp"
#include "mcp/mcp_state.hpp"
#include "support/test_support.hpp"

namespace fw::mcp::fake {

struct Event {
  std::string name;
  nlohmann::ordered_json payload;
};

class FakeWindow : public EventSink, public std::enable_shared_from_this<FakeWindow> {
 public:
  using Script = std::function<void(FakeWindow& window, const Event& event)>;

  explicit FakeWindow(App& app) : app_(app) {}
  ~FakeWindow() override { join(); }

  // What the window does with each event; runs on a thread of its own.
  void set_script(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
  }

  void emit(std::string_view name, const nlohmann::ordered_json& payload) override {
    Event event{std::string(name), payload};
    Script script;
    {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
      script = script_;
    }
    cv_.notify_all();
    if (!script) return;
    std::lock_guard lock(threads_mutex_);
    threads_.emplace_back([this, script, event] { script(*this, event); });
  }

  // Answers through the commands, as the interface does.
  fw::test::Outcome respond(const std::string& command, const nlohmann::ordered_json& args) {
    return fw::test::invoke(app_, command, args.dump());
  }

  std::vector<Event> events(std::string_view name = {}) {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (const auto& e : events_)
      if (name.empty() || e.name == name) out.push_back(e);
    return out;
  }

  // Waits (generously) until `count` events of that name arrived.
  Event wait_for(std::string_view name, size_t count = 1) {
    std::unique_lock lock(mutex_);
    Event found;
    cv_.wait_for(lock, std::chrono::seconds(60), [&] {
      size_t seen = 0;
      for (const auto& e : events_)
        if (e.name == name && ++seen == count) {
          found = e;
          return true;
        }
      return false;
    });
    return found;
  }

  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(threads_mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

 private:
  App& app_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  Script script_;
  std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
};

// A script that answers every approval with `answer` (its "allow" and
// whatever else mcp_approval_respond takes), the approval's id added.
inline FakeWindow::Script answer_approvals(nlohmann::json answer) {
  return [answer](FakeWindow& window, const Event& event) {
    if (event.name != "mcp-approval") return;
    nlohmann::json args = answer;
    args["id"] = event.payload["id"];
    window.respond("mcp_approval_respond", args);
  };
}

// An application with McpState (and, optionally, a database file) and a
// scripted window attached.
struct WindowedApp {
  App app;
  std::shared_ptr<McpState> state = std::make_shared<McpState>();
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>(app);

  explicit WindowedApp(const std::filesystem::path& database = {}) {
    app.state().manage(state);
    if (!database.empty()) {
      auto db = appdb::open_kv_store(database);
      if (!db) throw std::runtime_error(db.message());
      app.state().manage(std::move(*db));
    }
    app.add_event_sink(window);
  }
  ~WindowedApp() { window->join(); }
};

}  // namespace fw::mcp::fake
