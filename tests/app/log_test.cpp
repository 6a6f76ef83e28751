/*
 * Checks the text of a log line, with its time in UTC, the 40000-byte limit past which a file
 * starts over, and that debug records never reach the file set for the log.
 */
#include "app/log.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_support.hpp"

namespace fw {
namespace {

uint64_t size_of(const std::filesystem::path& p) { return std::filesystem::file_size(p); }

TEST(Log, LineFormat) {
  EXPECT_EQ(log::format_line(1738328709, log::Level::Warn, "fennowick::csv", "slow disk"),
            "[2025-01-31][13:05:09][fennowick::csv][WARN] slow disk\n");
  EXPECT_EQ(log::format_line(0, log::Level::Info, "t", ""), "[1970-01-01][00:00:00][t][INFO] \n");
}

TEST(Log, FileStartsAnewPastTheLimit) {
  auto file = test::fresh_dir("log") / "Fennowick.log";
  std::ofstream(file) << std::string(39990, 'a');
  // 39990 + 20 bytes would pass 40000, so the old content goes and only the new record's 20 bytes
  // remain.
  log::append_with_rotation(file, std::string(19, 'b') + "\n");
  EXPECT_EQ(size_of(file), 20u);

  auto empty = test::fresh_dir("log") / "Fennowick.log";
  std::string huge(50000, 'c');
  log::append_with_rotation(empty, huge);
  EXPECT_EQ(size_of(empty), 50000u);  // a record larger than the limit is written whole

  auto exact = test::fresh_dir("log") / "Fennowick.log";
  std::ofstream(exact) << std::string(39990, 'a');
  log::append_with_rotation(exact, std::string(10, 'd'));
  EXPECT_EQ(size_of(exact), 40000u);  // reaching the limit is not passing it
}

TEST(Log, DebugRecordsAreDropped) {
  auto file = test::fresh_dir("log") / "Fennowick.log";
  log::set_stdout(false);
  log::set_file(file);
  log::debug("t", "hidden");
  // The file is read straight after this call, so the record must have been written out by the
  // time it returns.
  log::info("t", "shown");
  std::ifstream in(file);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content.find("hidden"), std::string::npos);
  EXPECT_NE(content.find("[t][INFO] shown"), std::string::npos);
}

}  // namespace
}  // namespace fw
