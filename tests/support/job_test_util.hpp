#pragma once
// Helpers of the viewers' job tests (filters, edits, saves, exports): write
// and read a file whole, compare large texts, and record a job's events.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fw::test {

// Replaces the file's bytes.
inline void write_all(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Compares texts of any size; a difference is shown by its first byte and
// what follows, never by printing both texts whole.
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
  std::function<void(const nlohmann::ordered_json&)> sink() {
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

}  // namespace fw::test
