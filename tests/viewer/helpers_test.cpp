// The shared helpers of the viewers: the byte search, CSV fields, UTF-8
// repair, range splitting, the parallel range runner and appends to a download copy.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <stdexcept>

#include "support/test_support.hpp"
#include "viewer/byte_search.hpp"
#include "viewer/csv_field.hpp"
#include "viewer/download_copy.hpp"
#include "viewer/file_io.hpp"
#include "viewer/filter_scan.hpp"
#include "viewer/page.hpp"
#include "viewer/range_scan.hpp"

namespace fw::viewer {
namespace {

// Quoted exactly when a comma, a double quote or a line break is in the
// text, also past the first 64 bytes that are looked through at once; the
// two rules for an empty text.
TEST(ViewerHelpers, CsvFieldsAreQuotedWhereTheyMustBe) {
  const std::string tail(70, 'a');
  struct Case {
    std::string text, bare, quoted_empty;
  };
  const Case cases[] = {
      {"", "", "\"\""},
      {"plain text", "plain text", "plain text"},
      {"a,b", "\"a,b\"", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\"", "\"\"\"\""},
      {"\"\"x\"", "\"\"\"\"\"x\"\"\"", "\"\"\"\"\"x\"\"\""},
      {"line\nbreak", "\"line\nbreak\"", "\"line\nbreak\""},
      {"cr\r", "\"cr\r\"", "\"cr\r\""},
      {" spaces, ", "\" spaces, \"", "\" spaces, \""},
      {tail, tail, tail},
      {tail + "\"", "\"" + tail + "\"\"\"", "\"" + tail + "\"\"\""},
      {tail + "\r" + tail, "\"" + tail + "\r" + tail + "\"", "\"" + tail + "\r" + tail + "\""},
  };
  for (const Case& c : cases) {
    std::string bare = "<", quoted = "<";
    append_csv_field(bare, c.text, EmptyCsvField::Bare);
    append_csv_field(quoted, c.text, EmptyCsvField::Quoted);
    EXPECT_EQ(bare, "<" + c.bare) << c.text;
    EXPECT_EQ(quoted, "<" + c.quoted_empty) << c.text;
  }
}

TEST(ViewerHelpers, FindsBothBytesAtEveryPosition) {
  // Sizes around the 64-byte step, matches at the edges of each step.
  for (size_t size : {0u, 1u, 63u, 64u, 65u, 127u, 128u, 200u}) {
    std::string s(size, 'x');
    std::vector<size_t> expected;
    for (size_t i = 0; i < size; ++i) {
      if (i % 7 == 0 || i % 64 == 63) s[i] = i % 2 ? '"' : '\n';
      if (s[i] != 'x') expected.push_back(i);
    }
    std::vector<size_t> got;
    for_each_of_two(s.data(), s.size(), '"', '\n', [&](size_t p) { got.push_back(p); });
    EXPECT_EQ(got, expected) << size;
    EXPECT_EQ(count_byte(s.data(), s.size(), '\n'), static_cast<size_t>(std::count(s.begin(), s.end(), '\n')));
  }
  // A zero byte is searched for like any other (the tail padding must not match it).
  std::string z("a\0b", 3);
  std::vector<size_t> got;
  for_each_of_one(z.data(), z.size(), '\0', [&](size_t p) { got.push_back(p); });
  EXPECT_EQ(got, (std::vector<size_t>{1}));
}

TEST(ViewerHelpers, RepairsInvalidUtf8) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xFF", r},
      {"a\xE2\x82"
       "b",
       "a" + r + "b"},                           // a cut sequence is one replacement
      {"\xED\xA0\x80", r + r + r},               // a surrogate is three
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // four bytes, valid
      {"\xC0\xAF", r + r},                       // overlong
      {"x\xF0\x9F\x98", "x" + r},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(utf8_lossy(in), out) << in;
    EXPECT_EQ(is_valid_utf8(in), in == out) << in;
  }
  EXPECT_EQ(strip_bom_lossy("\xEF\xBB\xBFid"), "id");
  EXPECT_EQ(strip_bom_lossy("\xEF\xBB"), r);
}

TEST(ViewerHelpers, SplitsRangesAndRunsThemInOrder) {
  EXPECT_TRUE(split_ranges(0, 8).empty());
  auto ranges = split_ranges(10, 3);
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[0].end, 4u);
  EXPECT_EQ(ranges[2].start, 8u);
  EXPECT_EQ(ranges[2].end, 10u);
  EXPECT_EQ(split_ranges(2, 8).size(), 2u);

  auto ok = run_range_scans<uint64_t>(split_ranges(100, 4),
                                      [](size_t k, ByteRange r) -> Result<uint64_t> { return r.end - r.start + k; });
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, (std::vector<uint64_t>{25, 26, 27, 28}));

  // The first failing range, in range order, decides; a throwing one "panicked".
  auto failed = run_range_scans<int>(split_ranges(100, 4), [](size_t k, ByteRange) -> Result<int> {
    if (k == 1) throw std::runtime_error("boom");
    if (k == 2) return fail("Read failed: x");
    return 0;
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.message(), "scan thread panicked");

  // Row ranges run the same way; a later failure does not hide an earlier one.
  const auto rows = split_row_ranges(30, 3);
  auto counted = run_range_scans<int>(rows, [](size_t k, RowRange r) -> Result<int> { return int(k + r.first); });
  ASSERT_TRUE(counted.ok());
  EXPECT_EQ(*counted, (std::vector<int>{0, 11, 22}));
  counted = run_range_scans<int>(rows, [](size_t k, RowRange) -> Result<int> {
    if (k == 1) return fail("second failed");
    if (k == 2) return fail("third failed");
    return 1;
  });
  ASSERT_FALSE(counted.ok());
  EXPECT_EQ(counted.message(), "second failed");
}

TEST(ViewerHelpers, CutsPageValuesByCharacters) {
  std::string s(200, 'a');
  EXPECT_FALSE(truncate_chars(s));
  s += "\xC3\xA9";
  EXPECT_TRUE(truncate_chars(s));
  EXPECT_EQ(s, std::string(200, 'a'));
  std::string e;
  for (int i = 0; i < 150; ++i) e += "\xE2\x82\xAC";  // 450 bytes, 150 characters
  EXPECT_FALSE(truncate_chars(e));
  // Whole characters of every length are kept or cut as one.
  std::string mixed =
      "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
      "b";
  EXPECT_FALSE(truncate_chars(mixed, 5));
  EXPECT_TRUE(truncate_chars(mixed, 4));
  EXPECT_EQ(mixed, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_TRUE(truncate_chars(mixed, 0));
  EXPECT_EQ(mixed, "");
}

// About 2 MiB a page; an average too large to multiply still gets the least.
TEST(ViewerHelpers, PageRowsFollowTheAverageRowSize) {
  const std::pair<uint64_t, uint32_t> rows[] = {
      {0, 512},        {4096, 512}, {4097, 384}, {5461, 384}, {5462, 256}, {8192, 256},    {10922, 192},
      {16384, 128},    {21845, 96}, {32768, 64}, {43690, 48}, {43691, 32}, {1u << 30, 32}, {uint64_t{1} << 55, 32},
      {UINT64_MAX, 32}};
  for (auto [avg, expected] : rows) EXPECT_EQ(suggested_page_rows(avg), expected) << avg;
}

TEST(ViewerHelpers, AppendDownloadChunk) {
  auto dir = fw::test::fresh_dir("append");
  auto missing = append_download_chunk(dir / "none.part", "abc");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.message().starts_with("Cannot append to the download: "));
  EXPECT_FALSE(std::filesystem::exists(dir / "none.part"));

  std::ofstream(dir / "f.part") << "12";
  auto written = append_download_chunk(dir / "f.part", "345");
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, 3u);
  std::ifstream in(dir / "f.part");
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "12345");
}

// Both remote readers take a part's place and the file size from this: a
// range that runs backwards, a size that is not a number or a value of
// another form gives nothing.
TEST(ViewerHelpers, ReadsContentRanges) {
  struct Case {
    std::string_view value;
    std::optional<ContentRange> range;
  } cases[] = {
      {"bytes 0-99/1000", ContentRange{0, 99, 1000}},
      {"bytes 500-500/*", ContentRange{500, 500, std::nullopt}},
      {"bytes +7-8/+9", ContentRange{7, 8, 9}},
      {"bytes 9-8/20", std::nullopt},
      {"bytes 0-9/x", std::nullopt},
      {"bytes 0-9", std::nullopt},
      {"bytes 0/9-10", std::nullopt},
      {"items 0-9/10", std::nullopt},
      {"bytes 0-18446744073709551616/*", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_content_range(c.value);
    ASSERT_EQ(got.has_value(), c.range.has_value()) << c.value;
    if (!got) continue;
    EXPECT_EQ(got->first, c.range->first) << c.value;
    EXPECT_EQ(got->last, c.range->last) << c.value;
    EXPECT_EQ(got->total, c.range->total) << c.value;
  }
}

}  // namespace
}  // namespace fw::viewer
