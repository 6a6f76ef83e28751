/*
 * Runs commands inside the benchmark process and waits for what they give back. A command travels
 * as JSON text through dispatch_text, which parses it and hands it to the dispatcher; one shared
 * object takes both the answer and the channel messages while the caller sleeps on a condition
 * variable. Global events take a separate path into a process-wide log that outlives single
 * commands. The first use of app() sets all this up, and the home folder must be redirected before
 * the application is created.
 */
#include "common/command_runner.hpp"

#include <stdlib.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/log.hpp"
#include "base/heap.hpp"

namespace fw::bench {

namespace {

// Collects one invocation's answer and channel traffic.
class Collector : public Responder, public ChannelSink {
 public:
  explicit Collector(std::function<bool(const Json&)> until) : until_(std::move(until)) {}

  void resolve(std::string text) override { settle(true, std::move(text)); }
  void reject(std::string text) override { settle(false, std::move(text)); }
  void message(uint32_t, uint64_t, const Json& m) override { add(m); }
  void bytes(uint32_t, uint64_t, std::string_view data) override { add(Json(std::string(data))); }
  void end(uint32_t, uint64_t) override {
    std::lock_guard lock(mutex_);
    reply_.ended = true;
    cv_.notify_all();
  }

  Reply wait() {
    std::unique_lock lock(mutex_);
    // Without until, the answer alone ends the wait. With it, a job that answers ok at once keeps
    // the caller here until a matching message or the channel's end; a refusal returns
    // immediately, since no message may ever follow it.
    cv_.wait(lock, [&] { return answered_ && (!until_ || !reply_.ok || reply_.ended || reached_); });
    // Moved out, not copied: a copy of a large answer would count against
    // the memory a benchmark measures.
    return std::move(reply_);
  }

 private:
  void settle(bool ok, std::string text) {
    std::lock_guard lock(mutex_);
    answered_ = true;
    reply_.ok = ok;
    reply_.text = std::move(text);
    cv_.notify_all();
  }
  void add(Json m) {
    std::lock_guard lock(mutex_);
    // The predicate runs with the mutex held and sees the message before it is moved into the
    // list. After the first match it is not asked again, though later messages are still kept.
    if (until_ && !reached_ && until_(m)) reached_ = true;
    reply_.events.push_back(std::move(m));
    cv_.notify_all();
  }

  std::function<bool(const Json&)> until_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool answered_ = false, reached_ = false;
  Reply reply_;
};

// Answers a started command through a callback; channel traffic is dropped.
class Callback : public Responder, public ChannelSink {
 public:
  explicit Callback(std::function<void(bool, const std::string&)> done) : done_(std::move(done)) {}
  void resolve(std::string text) override { done_(true, text); }
  void reject(std::string text) override { done_(false, text); }
  void message(uint32_t, uint64_t, const Json&) override {}
  void bytes(uint32_t, uint64_t, std::string_view) override {}
  void end(uint32_t, uint64_t) override {}

 private:
  std::function<void(bool, const std::string&)> done_;
};

// Keeps every global event the application emits.
class EventLog : public EventSink {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
    cv_.notify_all();
  }
  size_t size() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  // Starts with events already logged, so one that came between events_seen() and this call is
  // found. With after = 3 and five events it tests indexes 3 and 4, sleeps, then resumes at 5.
  // There is no timeout, and match runs under the mutex, so calling events_seen() from it would
  // deadlock.
  Event wait(size_t after, const std::function<bool(std::string_view, const Json&)>& match) {
    std::unique_lock lock(mutex_);
    for (size_t next = after;; cv_.wait(lock))
      for (; next < events_.size(); ++next)
        if (match(events_[next].name, events_[next].payload)) return events_[next];
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

EventLog& event_log() {
  // Never deleted, so a worker that emits during process exit still finds a live log.
  static auto* log = new EventLog;
  return *log;
}

void isolate_home() {
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  // mkdtemp replaces the six X characters in place, so it needs a writable buffer that ends in
  // them.
  std::string pattern = (base / "fw-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::exit(2);
  }
  const std::filesystem::path home = pattern;
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
  // The folder goes when the benchmark ends, whichever way it returns.
  static const std::filesystem::path remove_at_exit = home;
  // The handler cannot capture, hence the static path; constructed before this registration, it is
  // destroyed only after the handler has run.
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(remove_at_exit, ignored);
  });
}

void dispatch_text(const std::string& name, std::string text, std::shared_ptr<Responder> responder,
                   std::shared_ptr<ChannelSink> channels) {
  Invocation inv;
  inv.name = name;
  {
    auto body = json::parse(text);
    if (!body) {
      std::cerr << name << ": bad arguments: " << body.message() << "\n";
      std::exit(2);
    }
    // As the transport does: from here on only the document holds them.
    std::string().swap(text);
    inv.body = std::move(*body);
  }
  inv.responder = std::move(responder);
  inv.channels = std::move(channels);
  if (!invoke_handler(app(), std::move(inv))) {
    std::cerr << command_not_found(name) << "\n";
    std::exit(2);
  }
}

void dispatch(const std::string& name, const Json& args, std::shared_ptr<Responder> responder,
              std::shared_ptr<ChannelSink> channels) {
  dispatch_text(name, args.dump(), std::move(responder), std::move(channels));
}

}  // namespace

App& app() {
  static App* instance = [] {
    isolate_home();
    // The heap is set up as the window program sets it up at its start.
    tune_heap();
    log::set_stdout(false);
    auto* a = new App;
    // The log belongs to its static pointer, so the deleter does nothing. Adding it before
    // register_state means events emitted there are recorded too.
    a->add_event_sink(std::shared_ptr<EventSink>(&event_log(), [](EventSink*) {}));
    register_state(*a);
    return a;
  }();
  return *instance;
}

Reply run(const std::string& name, const Json& args, const std::function<bool(const Json&)>& until) {
  auto collector = std::make_shared<Collector>(until);
  dispatch(name, args, collector, collector);
  return collector->wait();
}

Reply run_text(const std::string& name, std::string body) {
  auto collector = std::make_shared<Collector>(std::function<bool(const Json&)>{});
  dispatch_text(name, std::move(body), collector, collector);
  return collector->wait();
}

Json call(const std::string& name, const Json& args, const std::function<bool(const Json&)>& until) {
  Reply r = run(name, args, until);
  if (!r.ok) {
    std::cerr << name << " failed: " << r.text << "\n";
    std::exit(1);
  }
  // With exceptions off, text that is not JSON yields a discarded value instead of a throw.
  return Json::parse(r.text, nullptr, false);
}

void start(const std::string& name, const Json& args, std::function<void(bool, const std::string&)> done) {
  auto callback = std::make_shared<Callback>(std::move(done));
  dispatch(name, args, callback, callback);
}

size_t events_seen() {
  // Forces the set-up first, so events emitted during it fall within the returned count and are
  // not taken for later ones.
  app();
  return event_log().size();
}

Event wait_event(size_t after, const std::function<bool(std::string_view, const Json&)>& match) {
  return event_log().wait(after, match);
}

}  // namespace fw::bench
