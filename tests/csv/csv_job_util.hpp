#pragma once
// Helpers of the tests of filters, edits, saves and exports: a registry of
// the test's own, open files in it, and a recorder of a job's events.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "csv/csv_service.hpp"
#include "csv/csv_state.hpp"
#include "support/job_test_util.hpp"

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

using ::fw::test::Events;
using ::fw::test::expect_same_text;
using ::fw::test::read_all;

}  // namespace fw::csv::testing
