// Our Parquet reader against DuckDB on files from many independent writers:
// every file of the parquet-testing data folder opens and holds the same
// values as DuckDB's read_parquet; every file of bad_data is refused with a
// sentence.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "columnar/display.hpp"
#include "compare.hpp"
#include "duckdb_oracle.hpp"
#include "parquet_test_util.hpp"
#include "support/test_support.hpp"

namespace fw {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".parquet") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

std::string read_sql(const fs::path& p) { return "SELECT * FROM read_parquet(" + test::sql_quote(p.string()) + ")"; }

// Files DuckDB itself cannot read, so there is nothing to compare with
// directly: each is checked against a sibling file of the same values (read
// by DuckDB) or against another column of itself.
struct Substitute {
  std::string sibling;  // compare with DuckDB's read of this file
  int column = -1;      // or: compare column `column` with `same_as`
  int same_as = -1;
};
const std::map<std::string, Substitute> kDuckDbCannotRead = {
    // Hadoop-framed and legacy LZ4: DuckDB has no LZ4 codec; same data as the LZ4_RAW file.
    {"hadoop_lz4_compressed.parquet", {"lz4_raw_compressed.parquet"}},
    {"non_hadoop_lz4_compressed.parquet", {"lz4_raw_compressed.parquet"}},
    // A MAP without values (DuckDB: "MAP_KEY_VALUE requires two children");
    // its keys equal the plain list beside it.
    {"map_no_value.parquet", {"", 1, 2}},
};

TEST(ParquetFixtures, EveryFileMatchesDuckDB) {
  auto dir = test::fixtures_dir() / "parquet-testing" / "data";
  auto files = files_in(dir);
  ASSERT_GT(files.size(), 40u);
  test::Duck duck;
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    auto ours = test::read_parquet_file(path.string());
    if (!ours) {
      ADD_FAILURE() << ours.message();
      continue;
    }
    auto theirs = duck.query_one(read_sql(path));
    if (theirs) {
      EXPECT_EQ(test::first_difference(*ours, *theirs), "");
      continue;
    }
    auto sub = kDuckDbCannotRead.find(path.filename().string());
    if (sub == kDuckDbCannotRead.end()) {
      ADD_FAILURE() << "DuckDB cannot read it: " << theirs.message();
      continue;
    }
    if (!sub->second.sibling.empty()) {
      auto sibling = duck.query_one(read_sql(dir / sub->second.sibling));
      ASSERT_TRUE(sibling) << sibling.message();
      EXPECT_EQ(test::first_difference(*ours, *sibling), "");
    } else {
      const auto& a = ours->columns[static_cast<size_t>(sub->second.column)];
      const auto& b = ours->columns[static_cast<size_t>(sub->second.same_as)];
      ASSERT_GT(ours->num_rows, 0);
      for (int64_t r = 0; r < ours->num_rows; ++r) {
        std::string why;
        EXPECT_TRUE(test::same_value(a, r, b, r, &why)) << "row " << r << ": " << why;
      }
    }
  }
}

TEST(ParquetFixtures, ExpectedCsvValuesMatch) {
  auto dir = test::fixtures_dir() / "parquet-testing" / "data";
  test::Duck duck;
  int seen = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (!name.ends_with("_expect.csv")) continue;
    auto parquet = dir / (name.substr(0, name.size() - std::string("_expect.csv").size()) + ".parquet");
    SCOPED_TRACE(name);
    ++seen;
    auto ours = test::read_parquet_file(parquet.string());
    ASSERT_TRUE(ours) << ours.message();
    auto csv = duck.query_one("SELECT * FROM read_csv(" + test::sql_quote(e.path().string()) +
                              ", header=true, all_varchar=true)");
    ASSERT_TRUE(csv) << csv.message();
    ASSERT_EQ(ours->num_rows, csv->num_rows);
    ASSERT_EQ(ours->columns.size(), csv->columns.size());
    // The expected values are the display texts; an empty field is null.
    for (size_t c = 0; c < ours->columns.size(); ++c) {
      for (int64_t r = 0; r < ours->num_rows; ++r) {
        auto mine = columnar::value_text(ours->columns[c], r);
        auto want = columnar::value_text(csv->columns[c], r);
        ASSERT_EQ(mine.value_or(""), want.value_or("")) << "column " << c << " row " << r;
      }
    }
  }
  EXPECT_EQ(seen, 3);
}

TEST(ParquetFixtures, BadFilesAreRefusedWithASentence) {
  auto files = files_in(test::fixtures_dir() / "parquet-testing" / "bad_data");
  ASSERT_GE(files.size(), 8u);
  test::Duck duck;
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    auto ours = test::read_parquet_file(path.string());
    if (path.filename() == "ARROW-GH-43605.parquet") {
      // Kept with the bad files because it crashed another reader, but its
      // encoding is valid: a one-entry dictionary with 0-bit indices. It
      // reads, and DuckDB agrees on its values.
      ASSERT_TRUE(ours) << ours.message();
      auto theirs = duck.query_one(read_sql(path));
      ASSERT_TRUE(theirs) << theirs.message();
      EXPECT_EQ(test::first_difference(*ours, *theirs), "");
      continue;
    }
    ASSERT_FALSE(ours) << "read " << ours->num_rows << " rows";
    EXPECT_FALSE(ours.message().empty());
  }
}

}  // namespace
}  // namespace fw
