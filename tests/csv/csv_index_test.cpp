// The record index: scan edge cases, the parallel build against a one-thread
// reference, extension and tail drop, and the cache with its checks.
#include "csv/csv_index.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>
#include <random>
#include <sstream>

#include "csv/csv_service.hpp"
#include "csv_test_util.hpp"
#include "support/test_support.hpp"
#include "viewer/range_scan.hpp"

namespace fw::csv {
namespace {

using testing::generate_csv;
using testing::reference_scan;
using testing::write_file;
namespace fs = std::filesystem;

// Writes small CSV files, indexes them and holds each result against literal expectations or an
// index worked out a second way. The scan tests go through build(), which fixes the number of
// ranges, so that small files still take the multi-range path. The expected side comes from
// reference_scan(), whose record starts and lengths rule_index() turns into Blocks, and from
// csv_text_records() for the text of records. The cache tests call csv_index_task() in a set
// order, with file times pinned by set_mtime(), because a hit depends on size, time, delimiter and
// quote matching what was saved.
RecordIndex build(const fs::path& path, unsigned ranges = 1, char d = ',', char q = '"') {
  ScanProgress progress;
  auto r = csv_index_build_with_ranges(path.string(), d, q, progress, ranges);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.message());
  // The failure is already recorded by the line above. An empty index lets the caller carry on to
  // its own checks instead of dereferencing a result that holds an error.
  return r.ok() ? *r : RecordIndex{};
}

std::string lines(size_t n, const std::string& line) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += line;
  return s;
}

TEST(CsvIndex, ScanEdgeCases) {
  const fs::path dir = fw::test::fresh_dir("scan");
  struct Case {
    std::string name;
    std::string bytes;
    // Counts a last record without a final LF too: "a,b\n1,2" has 2 records.
    uint64_t records;
    // Length of the last record when no LF ends it, else 0. In "a\"\"b\nc\n" the second quote
    // opens a quoted stretch that never closes, so both line feeds are data and the one record is
    // 7 trailing bytes.
    uint64_t trailing;
    // Longest record that an LF ends, without the LF but with a CR before it: "ab\r\n" gives 3. A
    // trailing record is left out, which is why a file holding just one unfinished record expects
    // 0.
    uint64_t max_bytes;
    std::vector<Block> blocks;
  };
  const Case cases[] = {
      {"empty", "", 0, 0, 0, {}},
      {"two lines", "a,b\n1,2\n", 2, 0, 3, {{0, 0}}},
      {"no final LF", "a,b\n1,2", 2, 3, 3, {{0, 0}}},
      {"crlf", "ab\r\ncd\r\n", 2, 0, 3, {{0, 0}}},
      {"double LF", "a\n\nb\n", 3, 0, 1, {{0, 0}}},
      {"quoted LF", "\"a\nb\",c\nd\n", 2, 0, 7, {{0, 0}}},
      {"stray quote", "a\"b\nc\n", 2, 0, 3, {{0, 0}}},
      {"two quotes after a letter", "a\"\"b\nc\n", 1, 7, 0, {{0, 0}}},
      {"quote after a CR", "1,\r\"a\nb\"\n2\n", 2, 0, 8, {{0, 0}}},
      {"quote after the byte-order mark", "\xEF\xBB\xBF\"a\nb\",c\n1,2\n", 2, 0, 10, {{0, 0}}},
      {"quote after a mark in mid-field", "x\xEF\xBB\xBF\"a\nb\"\n", 2, 0, 6, {{0, 0}}},
      {"512 lines", lines(512, "x\n"), 512, 0, 1, {{0, 0}}},
      {"513 lines", lines(513, "x\n"), 513, 0, 1, {{0, 0}, {1024, 512}}},
      {"256 KiB apart",
       lines(2, std::string(262143, 'y') + "\n") + "z\n",
       3,
       0,
       262143,
       {{0, 0}, {262144, 1}, {524288, 2}}},
  };
  for (const auto& c : cases) {
    const fs::path p = dir / "f.csv";
    write_file(p, c.bytes);
    const RecordIndex x = build(p);
    EXPECT_EQ(x.num_records, c.records) << c.name;
    EXPECT_EQ(x.trailing_bytes, c.trailing) << c.name;
    EXPECT_EQ(x.max_record_bytes, c.max_bytes) << c.name;
    EXPECT_EQ(x.blocks, c.blocks) << c.name;
    EXPECT_EQ(x.file_size, c.bytes.size()) << c.name;
    // With nothing to read, the scan time must be exactly 0; for other files it varies and is not
    // checked.
    if (c.bytes.empty()) {
      EXPECT_EQ(x.scan_ms, 0u);
    }
  }
}

// Reads every record through the index and compares it with the reference.
void expect_reads_match(const fs::path& path, const std::string& bytes, const RecordIndex& index) {
  OpenFile file;
  file.path = path.string();
  file.index = index;
  // Without a header row, record 0 is the first record of the file, so indexes line up with those
  // of csv_text_records().
  file.dialect.has_header = false;
  // Two numbers past the end are asked for as well. They must not make the call fail; the first of
  // them is checked further down to come back without a value.
  std::vector<uint64_t> all(index.num_records + 2);
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  auto reads = csv_read_records(file, all);
  ASSERT_TRUE(reads.ok());
  const auto expected = csv_text_records(bytes, ',', '"');
  // Comes before the loop because the loop indexes both lists by the same number. An ASSERT in a
  // helper leaves the helper, not the test that called it.
  ASSERT_EQ(expected.size(), index.num_records);
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(reads->records[i].has_value()) << i;
    ASSERT_EQ(*reads->records[i], expected[i]) << "record " << i;
  }
  EXPECT_FALSE(reads->records[index.num_records].has_value());
  // Single records, read alone, agree as well.
  for (uint64_t r : {uint64_t{0}, index.num_records / 2, index.num_records - 1}) {
    // A read of one record has to find its own Block, without the neighbours that the bulk read
    // asked for. The index must hold at least one record here, since num_records - 1 would wrap
    // round at zero.
    auto one = csv_read_records(file, {r});
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(*one->records[0], expected[r]);
  }
}

// The parallel build equals the one-thread reference on generated files whose
// quoted multi-line fields straddle range boundaries.
TEST(CsvIndex, ParallelBuildMatchesReference) {
  const fs::path dir = fw::test::fresh_dir("property");
  size_t boundaries_inside_quotes = 0;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    // The seed fixes the content, and the requested size grows from 23000 to 140000 bytes, so the
    // same range count cuts the files at different places.
    const std::string bytes = generate_csv(seed, 20000 + seed * 3000);
    const fs::path p = dir / ("g" + std::to_string(seed) + ".csv");
    write_file(p, bytes);
    const auto ref = reference_scan(bytes);
    // The longest record that an LF ends. The loop stops one short when the reference has a
    // trailing record, because max_record_bytes does not cover that one.
    uint64_t ref_max = 0;
    for (size_t i = 0; i + (ref.trailing ? 1 : 0) < ref.lengths.size(); ++i)
      ref_max = std::max(ref_max, ref.lengths[i]);

    for (unsigned ranges : {1u, 2u, 3u, 7u, 8u, 16u, 61u}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", ranges " + std::to_string(ranges));
      for (const auto& r : viewer::split_ranges(bytes.size(), ranges)) {
        // Offset 0 is skipped, as it is no boundary between ranges. The rest are counted when the
        // reference says that the byte lies inside quotes, where a range cannot tell from its own
        // first bytes whether an LF ends a record.
        if (r.start > 0 && ref.inside_at[r.start]) ++boundaries_inside_quotes;
      }
      const RecordIndex x = build(p, ranges);
      ASSERT_EQ(x.num_records, ref.starts.size());
      ASSERT_EQ(x.trailing_bytes, ref.trailing);
      ASSERT_FALSE(x.blocks.empty());
      EXPECT_EQ(x.blocks.front(), (Block{0, 0}));
      for (size_t i = 0; i < x.blocks.size(); ++i) {
        const Block& b = x.blocks[i];
        ASSERT_LT(b.first_record, ref.starts.size());
        // A Block must point exactly at the start of the record it names. An offset that is off by
        // one byte or a record number that is off by one both fail here.
        ASSERT_EQ(b.byte_offset, ref.starts[b.first_record]) << "block " << i;
        if (i) {
          // Strictly ascending: two Blocks for the same record would fail, even with equal
          // offsets.
          ASSERT_GT(b.first_record, x.blocks[i - 1].first_record);
        }
      }
      // Records that span a range boundary are not measured.
      EXPECT_LE(x.max_record_bytes, ref_max);
      // With one range no record crosses a boundary, so the upper bound above becomes an exact
      // value.
      if (ranges == 1) {
        EXPECT_EQ(x.max_record_bytes, ref_max);
      }
      if (ranges == 1 || ranges == 7 || ranges == 61) {
        expect_reads_match(p, bytes, x);
      }
    }
  }
  // Guards the test against proving nothing: if the generated files stopped putting boundaries
  // inside quotes, the comparisons would still pass but the hard case would go untested.
  EXPECT_GT(boundaries_inside_quotes, 20u);
}

// The index the build must give, from the reference's record ends taken one
// at a time by the checkpoint rule: per range, a Block once 512 records or
// 256 KiB lie behind the last one (or the range start), the first record
// end of a range after the first one counted but not measured.
RecordIndex rule_index(const std::string& bytes, unsigned ranges) {
  const auto ref = reference_scan(bytes);
  std::vector<uint64_t> ends;  // the LF of every record but a trailing one
  // A start plus its length is the position of the LF, since lengths leave the LF out. A trailing
  // record has no LF and adds no end.
  for (size_t i = 0; i + (ref.trailing ? 1 : 0) < ref.starts.size(); ++i)
    ends.push_back(ref.starts[i] + ref.lengths[i]);
  RecordIndex x;
  x.num_records = ref.starts.size();
  x.trailing_bytes = ref.trailing;
  // Records ended in earlier ranges. Counting starts anew in each range, and adding this turns a
  // range's own count into a record number for the whole file.
  uint64_t before = 0;
  // Shared by all ranges and never reset, so each record end is handled once, in the range that
  // holds its LF.
  auto next = ends.begin();
  for (const auto& r : viewer::split_ranges(bytes.size(), ranges)) {
    // The last checkpoint does not carry over from the range before: both the record count and the
    // byte distance start at the range's own beginning. This is why the expected Blocks depend on
    // the number of ranges.
    uint64_t records = 0, cp_records = 0, cp_offset = r.start, record_start = r.start;
    // Only the range at offset 0 is known to begin at a record start. In a later range the first
    // LF may end a record begun earlier, so its length is skipped; from the second LF on,
    // record_start is right.
    bool measure = r.start == 0;
    if (r.start == 0) x.blocks.push_back({0, 0});
    for (; next != ends.end() && *next < r.end; ++next) {
      const uint64_t n = *next;
      if (measure) x.max_record_bytes = std::max(x.max_record_bytes, n - record_start);
      measure = true;
      ++records;
      // Both distances run to the byte after the LF. For 513 records of "x\n" in one range, the
      // 512th LF is at 1023, so records - cp_records is 512 and the Block is {1024, 512}.
      if (records - cp_records >= kBlockRecords || n + 1 - cp_offset >= kBlockBytes) {
        // The Block names the record after this LF, numbered before + records. When the LF is the
        // last byte of the file that record does not exist, and the loop before the return drops
        // the Block again.
        x.blocks.push_back({n + 1, before + records});
        cp_records = records;
        cp_offset = n + 1;
      }
      record_start = n + 1;
    }
    before += records;
  }
  while (!x.blocks.empty() && x.blocks.back().first_record >= x.num_records) x.blocks.pop_back();
  return x;
}

// Compares the fields that the rule determines. scan_ms is left out because it is a measured time.
void expect_rule_index(const fs::path& p, const std::string& bytes, unsigned ranges) {
  const RecordIndex want = rule_index(bytes, ranges);
  const RecordIndex got = build(p, ranges);
  EXPECT_EQ(got.num_records, want.num_records);
  EXPECT_EQ(got.trailing_bytes, want.trailing_bytes);
  EXPECT_EQ(got.max_record_bytes, want.max_record_bytes);
  EXPECT_EQ(got.blocks, want.blocks);
}

// Runs of line feeds without quotes are taken 64 bytes at a time; the Blocks,
// counts and longest record still equal the rule's, one record at a time:
// tiny records of every length up to a block and past it (records placing
// Blocks by count), long ones (by bytes), one longer than 256 KiB before
// tiny ones, and such runs between quoted fields.
TEST(CsvIndex, RunsOfLineFeedsGiveTheRulesBlocks) {
  const fs::path dir = fw::test::fresh_dir("runs");
  // A fixed seed, so a failure can be repeated with the same numbers.
  std::mt19937 rng(11);
  // Both length limits are inclusive and leave out the LF: 63 and 65 give records of 64 to 66
  // bytes. The generator is captured by reference, so later calls go on in its sequence rather
  // than repeat the same lengths.
  auto records = [&](size_t count, size_t min_len, size_t max_len) {
    std::string s;
    for (size_t i = 0; i < count; ++i) s += std::string(min_len + rng() % (max_len - min_len + 1), 'x') + "\n";
    return s;
  };
  struct Case {
    std::string name;
    std::string bytes;
  };
  // In the case across 256 KiB, one range gives a Block at 1027. The long record ends at 263028,
  // 262001 bytes on and still short of 262144. The byte limit is reached 143 empty records later,
  // so the next Block is {263171, 656}, long before 512 records have passed.
  const Case cases[] = {
      {"one-byte records", lines(5000, "a\n")},
      {"empty records", std::string(3000, '\n')},
      {"tiny records of random lengths", records(20000, 0, 70)},
      {"records of 63 to 65 bytes", records(3000, 63, 65)},
      {"long records", records(2000, 300, 700)},
      {"tiny and long records", records(3000, 0, 3) + records(700, 400, 600) + records(3000, 0, 3)},
      // The Block after 512 records lies at 1027; 256 KiB after it falls
      // inside a run of empty records, in mid-block.
      {"empty records across 256 KiB from a Block",
       lines(511, "a\n") + "abcd\n" + std::string(262000, 'x') + "\n" + std::string(400, '\n') + records(600, 0, 2)},
      {"a record past 256 KiB, then tiny ones",
       records(100, 0, 5) + std::string(300000, 'y') + "\n" + records(3000, 0, 2)},
      {"runs between quoted fields",
       generate_csv(3, 60000) + records(5000, 0, 4) + generate_csv(4, 60000) + records(5000, 0, 9)},
      {"no final LF", records(4000, 0, 6) + "tail"},
  };
  for (const auto& c : cases) {
    const fs::path p = dir / "f.csv";
    write_file(p, c.bytes);
    for (unsigned ranges : {1u, 2u, 3u, 7u, 8u, 61u}) {
      SCOPED_TRACE(c.name + ", ranges " + std::to_string(ranges));
      expect_rule_index(p, c.bytes, ranges);
    }
  }
}

// Two ranges split a file in its middle; the quote state and the lookback of
// a quote's field start cross the split. Each case's two pieces meet at the
// split, between records of letters that hold no quote.
TEST(CsvIndex, QuoteStatesAcrossTheSplitGiveTheRulesIndex) {
  const fs::path dir = fw::test::fresh_dir("split");
  struct Case {
    std::string name;
    std::string left;   // ends at the split
    std::string right;  // begins there
  };
  // Where the pieces are cut decides which bytes the second range must look back at. For the mark
  // cut by the split, its first two bytes lie at 4094 and 4095, its last at 4096 and the quote at
  // 4097, so judging that quote needs bytes from the first range.
  const Case cases[] = {
      {"quote opens just before the split", "\"", "a\nb\",c\n"},
      {"line feeds inside quotes on both sides of the split", "\"a\nb", "c\nd\"\n"},
      {"quote opens just after the split", "k,", "\"a\nb\"\n"},
      {"quote after an LF at the split", "k\n", "\"a\nb\"\n"},
      {"quote in mid-field after the split", "ab", "\"c\nd\n"},
      {"quote closes after a line feed past the split", "\"a", "\nb\"\nc\n"},
      {"doubled quote across the split", "\"a\"", "\"b\nc\"\n"},
      {"two quotes after a letter across the split", "a\"", "\"b\nc\"\n"},
      {"CRLF across the split", "a\r", "\nb\n"},
      {"quote after a CR at the split", "1,\r", "\"a\nb\"\n"},
      {"byte-order mark before the split, quote after", "\xEF\xBB\xBF", "\"a\nb\",c\n"},
      {"byte-order mark cut by the split", "\xEF\xBB", "\xBF\"a\nb\"\n"},
      {"byte-order mark in mid-field, quote after the split", "x\xEF\xBB\xBF", "\"a\nb\n"},
      {"byte-order mark at the split after a CR", "1\r\xEF\xBB\xBF", "\"a\nb\n"},
  };
  // Records of letters, `n` bytes in all, the last ending in LF.
  auto letters = [](size_t n) {
    // Whole lines of 8 bytes are added while more than 8 bytes remain, then one line of z fills
    // the rest exactly. For n = 4095 that is 4088 bytes and then six z and an LF. n must be at
    // least 1, to leave room for the last LF.
    std::string s;
    while (s.size() + 8 < n) s += "abcdefg\n";
    return s + std::string(n - s.size() - 1, 'z') + "\n";
  };
  constexpr size_t kHalf = 4096;
  for (const auto& c : cases) {
    // The padding shrinks by the size of each piece, so left ends at byte 4095 and right begins at
    // 4096 whatever their lengths. The padding before left ends in an LF, so left starts a new
    // record.
    const std::string bytes = letters(kHalf - c.left.size()) + c.left + c.right + letters(kHalf - c.right.size());
    // The cases mean nothing unless the second range starts exactly where the pieces meet, so a
    // change in how split_ranges() divides a file stops the test here.
    ASSERT_EQ(viewer::split_ranges(bytes.size(), 2)[1].start, kHalf) << c.name;
    const fs::path p = dir / "f.csv";
    write_file(p, bytes);
    for (unsigned ranges : {1u, 2u}) {
      SCOPED_TRACE(c.name + ", ranges " + std::to_string(ranges));
      expect_rule_index(p, bytes, ranges);
    }
    // Also reads the records back through the index built from two ranges, which checks the text
    // and not just the counts and offsets.
    expect_reads_match(p, bytes, build(p, 2));
  }
}

// A last record longer than the ranges after its start: its trailing bytes
// run from its own start, not from the start of the last range.
TEST(CsvIndex, TrailingRecordSpanningRangesKeepsItsWholeLength) {
  const fs::path dir = fw::test::fresh_dir("spanning");
  struct Case {
    const char* name;
    std::string bytes;
    uint64_t trailing;
  };
  // In eight ranges the 1004 bytes of the first case come to about 125 per range, so measuring
  // from the last range would give far less than 1000. The second counts 1 + 500 + 1 + 500 + 1 =
  // 1003, and its quoted LF must not make a third record.
  const Case cases[] = {
      {"unquoted", "a,b\n" + std::string(1000, 'x'), 1000},
      {"quoted with line feeds", "a,b\n\"" + std::string(500, 'x') + "\n" + std::string(500, 'y') + "\"", 1003},
  };
  for (const auto& c : cases) {
    const fs::path p = dir / "f.csv";
    write_file(p, c.bytes);
    for (unsigned ranges : {1u, 2u, 4u, 8u}) {
      const RecordIndex x = build(p, ranges);
      EXPECT_EQ(x.num_records, 2u) << c.name << ", ranges " << ranges;
      EXPECT_EQ(x.trailing_bytes, c.trailing) << c.name << ", ranges " << ranges;
    }
  }
}

TEST(CsvIndex, EightMebibytesIsTheParallelThreshold) {
  // One byte below 8 MiB stays on one thread, and exactly 8 MiB gets the full number.
  EXPECT_EQ(viewer::scan_threads_for(8388607), 1u);
  EXPECT_EQ(viewer::scan_threads_for(8388608), viewer::scan_parallelism());
  EXPECT_LE(viewer::scan_parallelism(), 8u);

  const fs::path dir = fw::test::fresh_dir("threshold");
  // Made a little larger than needed, so that both sizes can be cut from the same text. The cut
  // can fall inside a record or a quoted field, which is why the trailing bytes come from the
  // reference.
  std::string base = generate_csv(7, 8388608 + 100);
  for (size_t size : {size_t{8388607}, size_t{8388608}}) {
    const std::string bytes = base.substr(0, size);
    const fs::path p = dir / "big.csv";
    write_file(p, bytes);
    const auto ref = reference_scan(bytes);
    ScanProgress progress;
    // Unlike build(), this passes no range count, so the build itself picks how to split the file
    // on either side of the threshold.
    auto x = csv_index_build(p.string(), ',', '"', progress);
    ASSERT_TRUE(x.ok());
    EXPECT_EQ(x->num_records, ref.starts.size()) << size;
    EXPECT_EQ(x->trailing_bytes, ref.trailing) << size;
    // The progress must end at exactly the file size, with no bytes counted twice or left out when
    // several ranges report to it.
    EXPECT_EQ(progress.bytes_scanned.load(), size);
  }
}

TEST(CsvIndex, ScanFailuresAndCancel) {
  ScanProgress progress;
  auto missing = csv_index_build("/nonexistent/x.csv", ',', '"', progress);
  ASSERT_FALSE(missing.ok());
  // rfind() with position 0 can match only at the start, so this checks the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(missing.message().rfind("Cannot stat file: ", 0), 0u);

  const fs::path p = fw::test::fresh_dir("cancel") / "c.csv";
  write_file(p, "a\nb\n");
  // Set before the build starts, so the result does not depend on timing. The build must honour a
  // flag that is already set rather than clear it.
  progress.cancel = true;
  auto cancelled = csv_index_build(p.string(), ',', '"', progress);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.message(), "cancelled");
}

TEST(CsvIndex, ExtendsOverAppendedRecordsAndDropsTail) {
  const fs::path p = fw::test::fresh_dir("extend") / "e.csv";
  const std::string first = lines(1000, "1,2\n");
  write_file(p, first);
  RecordIndex x = build(p);
  ASSERT_EQ(x.num_records, 1000u);
  // The old 4000 bytes stay the same in front of the new ones. Extending relies on that, as the
  // existing Blocks are kept.
  write_file(p, first + "3,4\n5,6\n7,8\n");
  ASSERT_TRUE(csv_index_extend(x, p.string(), first.size()).ok());
  EXPECT_EQ(x.num_records, 1003u);
  EXPECT_EQ(x.file_size, first.size() + 12);
  // The extension begins with a Block of its own at {4000, 1000}, although the last one, at record
  // 512, is just 488 records back and the ordinary rule would not place one yet.
  EXPECT_NE(std::find(x.blocks.begin(), x.blocks.end(), Block{first.size(), 1000}), x.blocks.end());

  write_file(p, "a,b\n1,2\n3,");
  RecordIndex y = build(p);
  EXPECT_EQ(y.num_records, 3u);
  // The file has 10 bytes, of which "3," is the 2-byte tail. The result says that a tail was
  // dropped and gives 8, the offset where it began. A second call finds no tail and gives the same
  // offset.
  EXPECT_EQ(csv_index_drop_tail(y), std::make_pair(true, uint64_t{8}));
  EXPECT_EQ(y.num_records, 2u);
  EXPECT_EQ(y.trailing_bytes, 0u);
  EXPECT_EQ(csv_index_drop_tail(y), std::make_pair(false, uint64_t{8}));
}

void set_mtime(const fs::path& p, int64_t seconds) {
  // utimes() takes the access time first and then the modification time; both get the same whole
  // second.
  struct timeval tv[2] = {{seconds, 0}, {seconds, 0}};
  ::utimes(p.c_str(), tv);
}

TEST(CsvIndexCache, SavesLoadsAndInvalidates) {
  const fs::path dir = fw::test::fresh_dir("cache-idx");
  const fs::path p = fw::test::fresh_dir("cache-data") / "data.csv";
  write_file(p, "a,b\n1,2\n");
  // Pins the time so that the JSON below can be compared as exact text: 1700000000 seconds become
  // 1700000000000 in mtime_ms.
  set_mtime(p, 1700000000);

  auto first = csv_index_task(dir, p.string(), ',', '"');
  ASSERT_TRUE(first.ok());
  // The second value tells whether the index came from the cache. The folder is new, so this first
  // call has to scan.
  EXPECT_FALSE(first->second);
  const fs::path cache = csv_index_cache_path(dir, p.string());
  EXPECT_EQ(cache.filename().string().size(), std::string("csv-0123456789abcdef.idx").size());
  std::ifstream in(cache);
  std::stringstream text;
  text << in.rdbuf();
  // Compares the whole text, including the order of the keys. scan_ms is the one value that
  // differs between runs, so it is taken from the result.
  EXPECT_EQ(text.str(),
            "{\"version\":1,\"file_size\":8,\"mtime_ms\":1700000000000,\"delimiter\":44,\"quote\":34,"
            "\"blocks\":[{\"byte_offset\":0,\"first_record\":0}],\"num_records\":2,\"max_record_bytes\":3,"
            "\"trailing_bytes\":0,\"scan_ms\":" +
                std::to_string(first->first.scan_ms) + ",\"remote_etag\":null}");
  // Written through a temporary file: nothing else is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  auto second = csv_index_task(dir, p.string(), ',', '"');
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second->second);
  EXPECT_EQ(second->first.blocks, first->first.blocks);

  EXPECT_FALSE(csv_index_load(dir, p.string(), ',', '\'').has_value());  // another quote
  EXPECT_FALSE(csv_index_load(dir, p.string(), ';', '"').has_value());   // another delimiter
  set_mtime(p, 1700000001);                                              // touched, same bytes
  EXPECT_FALSE(csv_index_load(dir, p.string(), ',', '"').has_value());
  // The order matters: this call misses because of the new time, rebuilds and saves. The load
  // after it hits only because of that save.
  EXPECT_FALSE(csv_index_task(dir, p.string(), ',', '"')->second);
  EXPECT_TRUE(csv_index_load(dir, p.string(), ',', '"').has_value());

  csv_index_remove(dir, p.string());
  EXPECT_FALSE(fs::exists(cache));
  csv_index_remove(dir, p.string());  // a second removal is not an error
}

TEST(CsvIndexCache, RefusesBrokenCacheFiles) {
  // A valid index of a 100-byte file, with values far enough from their limits that one
  // replacement can break a single rule at a time.
  const std::string good =
      R"({"version":1,"file_size":100,"mtime_ms":5,"delimiter":44,"quote":34,)"
      R"("blocks":[{"byte_offset":0,"first_record":0},{"byte_offset":40,"first_record":20}],)"
      R"("num_records":30,"max_record_bytes":9,"trailing_bytes":0,"scan_ms":1,"remote_etag":null})";
  ASSERT_TRUE(csv_index_from_json(good).has_value());
  // Replaces the first match only. The searched text must occur in good: otherwise find() returns
  // npos and replace() throws std::out_of_range.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Case {
    std::string name;
    std::string text;
    bool ok;
  };
  // The numbers sit at the limits. An offset of 100 in a 100-byte file and record 20 of 20 are
  // refused, as both must lie below the end. A record takes at least one byte, so record 29 at
  // byte 40 can be true, while record 20 at byte 10 or 101 records in 100 bytes cannot.
  const Case cases[] = {
      {"no trailing_bytes or remote_etag",
       with(R"(,"trailing_bytes":0,"scan_ms":1,"remote_etag":null)", R"(,"scan_ms":1)"), true},
      {"etag text", with(R"("remote_etag":null)", R"("remote_etag":"W/\"x\"")"), true},
      {"unknown key", with(R"("scan_ms":1)", R"("scan_ms":1,"extra":[1])"), true},
      {"not JSON", good.substr(0, 40), false},
      {"missing num_records", with(R"("num_records":30,)", ""), false},
      {"negative size", with(R"("file_size":100)", R"("file_size":-100)"), false},
      {"delimiter beyond a byte", with(R"("delimiter":44)", R"("delimiter":300)"), false},
      {"first block not at 0", with(R"({"byte_offset":0,"first_record":0},)", ""), false},
      {"first block offset", with(R"({"byte_offset":0,"first_record":0})", R"({"byte_offset":3,"first_record":0})"),
       false},
      {"descending", with(R"({"byte_offset":40,"first_record":20})", R"({"byte_offset":40,"first_record":0})"), false},
      {"offset beyond file", with(R"({"byte_offset":40,)", R"({"byte_offset":100,)"), false},
      {"record beyond count", with(R"("num_records":30)", R"("num_records":20)"), false},
      {"more records than bytes", with(R"("num_records":30)", R"("num_records":101)"), false},
      {"record 29 at byte 40", with(R"("first_record":20)", R"("first_record":29)"), true},
      {"20 records in 10 bytes",
       with(R"({"byte_offset":40,"first_record":20})", R"({"byte_offset":10,"first_record":20})"), false},
      {"trailing beyond file", with(R"("trailing_bytes":0)", R"("trailing_bytes":101)"), false},
      {"empty file with blocks", with(R"("file_size":100)", R"("file_size":0)"), false},
      {"block not an object", with(R"({"byte_offset":0,"first_record":0})", "[0,0]"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_index_from_json(c.text).has_value(), c.ok) << c.name;
}

TEST(CsvIndexCache, BrokenCacheIsAMissAndIsRebuilt) {
  const fs::path dir = fw::test::fresh_dir("broken-idx");
  const fs::path p = fw::test::fresh_dir("broken-data") / "d.csv";
  write_file(p, "h\n1\n2\n");
  auto built = csv_index_task(dir, p.string(), ',', '"');
  ASSERT_TRUE(built.ok());
  // The same file, but a cache whose Block points past the end of the file.
  RecordIndex broken = built->first;
  // Record 2 exists and follows record 0, so the offset is what breaks the rules: 50 in a file of
  // 6 bytes.
  broken.blocks.push_back({50, 2});
  // The data file is untouched, so size and time still match and cannot cause the miss. The
  // refusal has to come from checking the Blocks.
  write_file(csv_index_cache_path(dir, p.string()), csv_index_to_json(broken));
  auto again = csv_index_task(dir, p.string(), ',', '"');
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->second);
  EXPECT_EQ(again->first.blocks, built->first.blocks);
  // Versions other than 1 and other sizes are ignored too.
  RecordIndex v2 = built->first;
  // All other fields remain valid, so the version alone decides.
  v2.version = 2;
  write_file(csv_index_cache_path(dir, p.string()), csv_index_to_json(v2));
  EXPECT_FALSE(csv_index_load(dir, p.string(), ',', '"').has_value());
}

TEST(CsvIndexCache, PrunesOldestIndexFilesAbove64MiB) {
  const fs::path dir = fw::test::fresh_dir("prune");
  auto make = [&](const std::string& name, uint64_t size, int64_t mtime) {
    write_file(dir / name, "");
    fs::resize_file(dir / name, size);
    // Comes last because creating and resizing the file both change its modification time, which
    // is what orders the files by age here.
    set_mtime(dir / name, mtime);
  };
  // The three index files add up to exactly 64 MiB, so the small one saved below takes the folder
  // over the limit. Removing the oldest brings it to about 34 MiB, and pruning must stop there and
  // keep csv-mid.idx.
  make("csv-old.idx", 30ull << 20, 1000);
  make("csv-mid.idx", 30ull << 20, 2000);
  make("csv-new.idx", 4ull << 20, 3000);
  make("other.bin", 100ull << 20, 500);  // another extension: neither counted nor deleted
  const fs::path p = fw::test::fresh_dir("prune-data") / "d.csv";
  write_file(p, "a\n");
  // Saving is what sets off the pruning. The file just written must survive it, as the last check
  // shows.
  csv_index_save(dir, p.string(), build(p));
  EXPECT_FALSE(fs::exists(dir / "csv-old.idx"));
  EXPECT_TRUE(fs::exists(dir / "csv-mid.idx"));
  EXPECT_TRUE(fs::exists(dir / "csv-new.idx"));
  EXPECT_TRUE(fs::exists(dir / "other.bin"));
  EXPECT_TRUE(fs::exists(csv_index_cache_path(dir, p.string())));
}

}  // namespace
}  // namespace fw::csv
