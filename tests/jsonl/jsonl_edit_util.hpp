#pragma once
// Helpers of the edit, save and export tests: open files in a registry of
// the test's own, read a file whole, and record a job's events.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "jsonl/jsonl_save.hpp"
#include "jsonl/jsonl_service.hpp"
#include "jsonl/jsonl_state.hpp"

namespace fw::jsonl::test {

inline std::string open_in(JsonlFiles& files, const std::filesystem::path& path) {
  OpenArgs args;
  args.source.kind = viewer::Source::Kind::Local;
  args.source.path = path.string();
  auto info = jsonl_open(files, jsonl_index_dir(), args);
  EXPECT_TRUE(info.ok()) << (info.ok() ? "" : info.message());
  return info.ok() ? (*info)["id"].get<std::string>() : std::string();
}

inline std::shared_ptr<OpenFile> entry(JsonlFiles& files, const std::string& id) {
  std::lock_guard lock(files.mutex);
  auto it = files.items.find(id);
  return it == files.items.end() ? nullptr : it->second;
}

inline std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Compares texts of any size; a difference is shown by its first byte.
inline void expect_same_text(const std::string& got, const std::string& want, const std::string& what = "") {
  const auto at = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  const size_t k = static_cast<size_t>(at.first - got.begin());
  EXPECT_TRUE(got == want) << what << ": " << got.size() << " bytes against " << want.size()
                           << ", first difference at byte " << k << ": got \"" << got.substr(k, 40) << "\", want \""
                           << want.substr(k, 40) << "\"";
}

// Collects events; safe from any thread. `on_event` runs for each one.
class Events {
 public:
  std::function<void(const nlohmann::ordered_json&)> on_event;
  EventSink sink() {
    return [this](const nlohmann::ordered_json& e) {
      {
        std::lock_guard lock(mutex_);
        events_.push_back(e);
      }
      if (on_event) on_event(e);
    };
  }
  std::vector<nlohmann::ordered_json> all() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<nlohmann::ordered_json> of_type(const std::string& type) const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& e : all())
      if (e["type"] == type) out.push_back(e);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<nlohmann::ordered_json> events_;
};

}  // namespace fw::jsonl::test
