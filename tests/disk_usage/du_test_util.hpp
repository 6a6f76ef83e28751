#pragma once
// Helpers of the Disk Usage tests: small trees built in memory, files with
// chosen sizes on disk, and a recorder of the global events.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/paths.hpp"
#include "disk_usage/saved_scan.hpp"
#include "disk_usage/scan_node.hpp"
#include "disk_usage/text.hpp"
#include "support/test_support.hpp"

namespace fw::disk_usage::test {

namespace fs = std::filesystem;

inline ScanNode file_node(std::string name, uint64_t allocated, uint64_t apparent = 0, bool hidden = false) {
  ScanNode n;
  n.name = std::move(name);
  n.kind = kKindFile;
  n.own_allocated = allocated;
  n.own_apparent = apparent ? apparent : allocated;
  n.own_files = 1;
  n.hidden = hidden;
  return n;
}

inline ScanNode dir_node(std::string name, std::vector<ScanNode> children = {}, bool hidden = false) {
  ScanNode n;
  n.name = std::move(name);
  n.kind = kKindDir;
  n.children = std::move(children);
  n.hidden = hidden;
  return n;
}

inline void write_file(const fs::path& p, size_t bytes, char fill = 'x') {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  std::string data(bytes, fill);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Records global events and waits for one that matches.
class EventRecorder : public fw::EventSink {
 public:
  struct Event {
    std::string name;
    nlohmann::ordered_json payload;
  };
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
    cv_.notify_all();
  }
  // The first event matching the test, waiting up to the timeout.
  std::optional<Event> wait_for(const std::function<bool(const Event&)>& match,
                                std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    std::optional<Event> found;
    cv_.wait_for(lock, timeout, [&] {
      for (const Event& e : events_)
        if (match(e)) {
          found = e;
          return true;
        }
      return false;
    });
    return found;
  }
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

inline bool running_as_root() { return ::geteuid() == 0; }

using Json = nlohmann::ordered_json;

// The commands through the real dispatcher with the global events recorded.
struct Harness {
  App& app = fw::test::headless_app();
  std::shared_ptr<EventRecorder> events = std::make_shared<EventRecorder>();
  Harness() { app.add_event_sink(events); }

  fw::test::Outcome call(const std::string& name, const Json& args = Json::object()) {
    return fw::test::invoke(app, name, args.dump());
  }
  uint64_t start(const fs::path& root, bool full = false) {
    auto out = call("disk_usage_start", {{"path", root.string()}, {"oneFilesystem", true}, {"full", full}});
    EXPECT_TRUE(out.ok) << out.value;
    return out.value.get<uint64_t>();
  }
  // The "disk-usage-ready" or "disk-usage-error" event of a generation.
  EventRecorder::Event outcome(uint64_t generation) {
    auto e = events->wait_for([&](const EventRecorder::Event& seen) {
      return (seen.name == "disk-usage-ready" || seen.name == "disk-usage-error") &&
             seen.payload["generation"] == generation;
    });
    EXPECT_TRUE(e) << "no outcome for generation " << generation;
    return e.value_or(EventRecorder::Event{});
  }
  Json ready(uint64_t generation) {
    auto e = outcome(generation);
    EXPECT_EQ(e.name, "disk-usage-ready") << e.payload;
    return e.payload;
  }
};

inline fs::path saved_file_of(const fs::path& root) {
  return *paths::cache_dir() / "disk-usage" / saved_scan_file_name(fs::canonical(root));
}

inline bool wait_for_file(const fs::path& p) {
  return fw::test::wait_until([&] { return fs::exists(p); }, p.string());
}

// Runs one disabled test of this binary again in a child process started
// through `wrapper` (a namespace or a user switch); answers its exit status.
inline int run_child_test(const std::vector<std::string>& wrapper, const std::string& test) {
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return -1;
  exe[n] = 0;
  std::vector<std::string> args = wrapper;
  args.push_back(exe);
  args.push_back("--gtest_also_run_disabled_tests");
  args.push_back("--gtest_filter=" + test);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The wrappers: a private mount namespace, and a process without any
// privilege. The second stays the same user but holds no capability at all
// (none survives its exec), so permission bits hold for it as for any other
// user and it may not watch whole file systems; unlike switching to another
// user, it still reaches the test binary and its libraries wherever the
// build folder is.
inline const std::vector<std::string> kPrivateMounts = {"unshare", "--mount", "--propagation", "private"};
inline std::vector<std::string> unprivileged() {
  if (::geteuid() != 0) return {};  // another user holds none to drop
  return {"setpriv", "--bounding-set=-all", "--inh-caps=-all", "--ambient-caps=-all"};
}

// Whether this process holds no capability (its effective set is empty).
inline bool holds_no_capability() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("CapEff:", 0) == 0) return line.find_first_not_of("0\t ", 7) == std::string::npos;
  return false;
}

}  // namespace fw::disk_usage::test
