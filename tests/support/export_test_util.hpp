#pragma once
// What the viewers' export tests share: a table row of export choices, and
// the check that an export on many threads writes the bytes and events it
// writes on one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "app/result.hpp"
#include "support/job_test_util.hpp"
#include "viewer/records.hpp"
#include "viewer/save_file.hpp"

namespace fw::test {

struct ExportCase {
  const char* what;
  viewer::ExportFormat format;
  std::vector<uint64_t> columns;
  bool header;
  bool matches_only;
  std::optional<std::vector<uint64_t>> rows;
  std::optional<uint64_t> start, end;

  void apply(viewer::ExportOptions& o) const {
    o.format = format;
    o.columns = columns;
    o.header = header;
    o.matches_only = matches_only;
    o.rows = rows;
    o.row_start = start;
    o.row_end = end;
  }
};

// An export of the viewer under test to `out` with the given thread count.
using ExportOnThreads =
    std::function<Result<viewer::ExportOutcome>(const std::atomic<bool>& cancel, Events& events, unsigned threads)>;

// Exports on one thread, then on `many`, and expects the same file, counts
// and progress events (one every 5,000 rows).
inline void expect_many_threads_write_as_one(const ExportOnThreads& write, const std::filesystem::path& out,
                                             unsigned many, const char* what) {
  std::atomic<bool> cancel{false};
  Events one_events, many_events;
  auto one = write(cancel, one_events, 1);
  ASSERT_TRUE(one.ok()) << what << ": " << one.message();
  const std::string reference = read_all(out);
  auto all = write(cancel, many_events, many);
  ASSERT_TRUE(all.ok()) << what << ": " << all.message();
  expect_same_text(read_all(out), reference, what);
  EXPECT_EQ(all->rows_written, one->rows_written) << what;
  EXPECT_EQ(all->bytes, reference.size()) << what;
  EXPECT_EQ(one->bytes, reference.size()) << what;
  EXPECT_FALSE(all->cancelled || all->fast_path) << what;
  EXPECT_EQ(many_events.all(), one_events.all()) << what;
  EXPECT_EQ(many_events.all().size(), all->rows_written / 5000) << what;
}

}  // namespace fw::test
