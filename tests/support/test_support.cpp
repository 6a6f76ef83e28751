#include "support/test_support.hpp"

#include <stdlib.h>
#include <unistd.h>

#include "app/startup.hpp"

namespace fw::test {

namespace {
std::filesystem::path g_home;
}

void isolate_home() {
  char tmpl[] = "/tmp/fennowick-test-XXXXXX";
  char* dir = ::mkdtemp(tmpl);
  if (!dir) std::abort();
  g_home = dir;
  for (const char* sub : {".local/share", ".cache", ".config", "tmp", "run"})
    std::filesystem::create_directories(g_home / sub);
  std::filesystem::permissions(g_home / "run", std::filesystem::perms::owner_all);
  ::setenv("HOME", g_home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (g_home / ".local/share").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (g_home / ".cache").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (g_home / ".config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (g_home / "run").c_str(), 1);
  ::setenv("TMPDIR", (g_home / "tmp").c_str(), 1);
  // Remove the folder when the process ends normally.
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g_home, ec);
  });
}

const std::filesystem::path& home() { return g_home; }

std::filesystem::path fresh_dir(const std::string& name) {
  static int counter = 0;
  auto dir = g_home / "t" / (name + "-" + std::to_string(++counter));
  std::filesystem::create_directories(dir);
  return dir;
}

std::filesystem::path fixtures_dir() {
  const char* src = std::getenv("FENNOWICK_SOURCE_DIR");
  std::filesystem::path base = src ? src : ".";
  return base.parent_path() / "shared" / "fixtures";
}

void Recorder::resolve(std::string text) {
  std::lock_guard lock(mutex_);
  answered = true;
  ok = true;
  value = Json::parse(text);
  cv_.notify_all();
}

void Recorder::reject(std::string text) {
  std::lock_guard lock(mutex_);
  answered = true;
  ok = false;
  value = Json::parse(text);
  cv_.notify_all();
}

void Recorder::message(uint32_t channel, uint64_t index, const Json& message) {
  std::lock_guard lock(mutex_);
  messages.push_back({channel, index, message, false});
}

void Recorder::bytes(uint32_t channel, uint64_t index, std::string_view data) {
  std::lock_guard lock(mutex_);
  messages.push_back({channel, index, Json(std::string(data)), false});
}

void Recorder::end(uint32_t channel, uint64_t index) {
  std::lock_guard lock(mutex_);
  messages.push_back({channel, index, nullptr, true});
  ended_ = true;
  cv_.notify_all();
}

void Recorder::wait(bool channel_end) {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return answered && (!channel_end || ended_); });
}

Outcome invoke(App& app, const std::string& name, const std::string& args_json, bool wait_channel_end,
               const CommandTable& table) {
  auto recorder = std::make_shared<Recorder>();
  Invocation inv;
  inv.name = name;
  auto doc = json::parse(args_json);
  if (!doc) throw std::runtime_error("bad test arguments: " + doc.message());
  inv.body = std::move(*doc);
  inv.responder = recorder;
  inv.channels = recorder;
  Outcome out;
  out.found = invoke_handler(app, std::move(inv), table);
  if (!out.found) return out;
  recorder->wait(wait_channel_end);
  out.ok = recorder->ok;
  out.value = recorder->value;
  out.messages = recorder->messages;
  return out;
}

App& headless_app() {
  static App* app = [] {
    auto* a = new App;
    start_headless(*a);
    return a;
  }();
  return *app;
}

}  // namespace fw::test
