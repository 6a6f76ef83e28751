#pragma once
// Calling plugin commands in tests: a page that records what the back end
// sends it, desktop services that answer from a script, and a call helper
// that waits for the answer.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/ipc_protocol.hpp"
#include "platform/plugins/plugin_host.hpp"

namespace fw::test {

// What a page received: channel messages (as {message, index} or the end
// marker) and callback calls, in arrival order, by callback id.
class RecordingPage : public plugins::PageSink {
 public:
  struct Delivery {
    uint32_t callback;
    Json payload;
  };
  void message(uint32_t channel, uint64_t index, const Json& message) override {
    add(channel, Json{{"message", message}, {"index", index}});
  }
  void bytes(uint32_t channel, uint64_t index, std::string_view data) override {
    add(channel, Json{{"bytes", std::string(data)}, {"index", index}});
  }
  void end(uint32_t channel, uint64_t index) override { add(channel, Json{{"end", true}, {"index", index}}); }
  void callback(uint32_t id, const Json& payload) override { add(id, payload); }
  // Kept like any other: this page is for tests that look at what arrived.
  void secret_callback(uint32_t id, const Json& payload) override { add(id, payload); }

  std::vector<Json> of(uint32_t callback) {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const auto& d : deliveries_)
      if (d.callback == callback) out.push_back(d.payload);
    return out;
  }
  // Waits until `callback` has received `count` deliveries (or 10 s pass).
  bool wait_for(uint32_t callback, size_t count) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      size_t n = 0;
      for (const auto& d : deliveries_) n += d.callback == callback;
      return n >= count;
    });
  }

 private:
  void add(uint32_t id, Json payload) {
    std::lock_guard lock(mutex_);
    deliveries_.push_back({id, std::move(payload)});
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Delivery> deliveries_;
};

struct PluginAnswer {
  bool ok = false;
  Json value;                        // the result, or the rejection sentence
  std::optional<std::string> bytes;  // a bytes answer
};

class WaitingResponder : public plugins::BytesResponder {
 public:
  void resolve(std::string text) override { settle(true, Json::parse(text), std::nullopt); }
  void reject(std::string text) override { settle(false, Json::parse(text), std::nullopt); }
  void resolve_bytes(std::string bytes) override { settle(true, nullptr, std::move(bytes)); }
  PluginAnswer wait() {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return done_; }))
      return PluginAnswer{false, "(no answer within 30 s)", std::nullopt};
    return answer_;
  }

 private:
  void settle(bool ok, Json value, std::optional<std::string> bytes) {
    std::lock_guard lock(mutex_);
    if (done_) return;
    answer_ = PluginAnswer{ok, std::move(value), std::move(bytes)};
    done_ = true;
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  PluginAnswer answer_;
};

// Calls a plugin command with JSON arguments, or raw bytes and headers.
inline PluginAnswer call_plugin(plugins::PluginHost& host, const std::shared_ptr<plugins::PageContext>& page,
                                const std::string& name, const Json& args = Json::object()) {
  auto inv = shell::make_invocation(name, "application/json", args.dump(), {});
  auto responder = std::make_shared<WaitingResponder>();
  inv->responder = responder;
  inv->channels = page->sink();
  host.handle(std::move(*inv), page);
  return responder->wait();
}

inline PluginAnswer call_plugin_raw(plugins::PluginHost& host, const std::shared_ptr<plugins::PageContext>& page,
                                    const std::string& name, std::string body, Headers headers) {
  auto inv = shell::make_invocation(name, "application/octet-stream", std::move(body), std::move(headers));
  auto responder = std::make_shared<WaitingResponder>();
  inv->responder = responder;
  inv->channels = page->sink();
  host.handle(std::move(*inv), page);
  return responder->wait();
}

// Dialogs that answer from a queue and record what they showed.
class ScriptedDialogs : public plugins::DialogProvider {
 public:
  std::deque<Json> answers;
  std::vector<plugins::MessageDialog> messages;
  std::vector<plugins::FileDialog> files;

  void message(plugins::MessageDialog d, std::function<void(Result<std::string>)> done) override {
    messages.push_back(d);
    done(next().is_string() ? last_.get<std::string>() : d.dismissed);
  }
  void open(plugins::FileDialog d, std::function<void(Result<std::vector<std::string>>)> done) override {
    files.push_back(d);
    Json a = next();
    std::vector<std::string> out;
    if (a.is_array())
      for (const auto& p : a) out.push_back(p.get<std::string>());
    done(out);
  }
  void save(plugins::FileDialog d, std::function<void(Result<std::optional<std::string>>)> done) override {
    files.push_back(d);
    Json a = next();
    done(a.is_string() ? std::optional<std::string>(a.get<std::string>()) : std::nullopt);
  }

 private:
  Json next() {
    last_ = answers.empty() ? Json(nullptr) : answers.front();
    if (!answers.empty()) answers.pop_front();
    return last_;
  }
  Json last_;
};

class RecordingOpener : public plugins::OpenerProvider {
 public:
  std::vector<std::string> opened;
  std::vector<std::string> revealed;
  Status open_url(const std::string& url) override {
    opened.push_back(url);
    return {};
  }
  Status reveal(const std::vector<std::filesystem::path>& paths) override {
    for (const auto& p : paths) revealed.push_back(p.string());
    return {};
  }
};

class RecordingProcess : public plugins::ProcessControl {
 public:
  std::vector<int> exits;
  int restarts = 0;
  void exit(int code) override { exits.push_back(code); }
  void restart() override { ++restarts; }
};

}  // namespace fw::test
