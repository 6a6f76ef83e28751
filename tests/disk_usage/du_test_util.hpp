#pragma once
// Helpers of the Disk Usage tests: small trees built in memory, files with
// chosen sizes on disk, and a recorder of the global events.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/app.hpp"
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

}  // namespace fw::disk_usage::test
