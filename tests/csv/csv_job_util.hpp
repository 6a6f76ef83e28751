#pragma once
// Helpers of the tests of filters, edits, saves and exports: a registry of
// the test's own, open files in it, and a recorder of a job's events.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "csv/csv_service.hpp"
#include "csv/csv_state.hpp"

namespace fw::csv::testing {

struct OpenOptions {
  std::optional<std::string> delimiter;
  std::optional<std::string> quote;
  std::optional<bool> has_header;
};

inline std::string open_in(CsvFiles& files, const std::filesystem::path& path, const OpenOptions& o = {}) {
  OpenArgs args;
  args.source.kind = viewer::Source::Kind::Local;
  args.source.path = path.string();
  args.delimiter = o.delimiter;
  args.quote = o.quote;
  args.has_header = o.has_header;
  auto info = csv_open(files, args);
  EXPECT_TRUE(info.ok()) << (info.ok() ? "" : info.message());
  return info.ok() ? (*info)["id"].get<std::string>() : std::string();
}

inline std::shared_ptr<OpenFile> entry(CsvFiles& files, const std::string& id) { return files.find(id); }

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

// Collects events; safe from any thread.
class Events {
 public:
  EventSink sink() {
    return [this](const nlohmann::ordered_json& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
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

}  // namespace fw::csv::testing
