// The JSONL line index: counts, checkpoints and suspect lines against the
// bytes themselves, one range and parallel ranges, the cache file's validity
// rules, and reading lines by number.
#include "jsonl/jsonl_index.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "jsonl_test_util.hpp"
#include "support/test_support.hpp"

namespace fw::jsonl {
namespace {

using test::write_file;

// Records a failed build with EXPECT, since ASSERT cannot be used in a function that returns a
// value, and hands back an empty index so that the caller's own checks still run.
LineIndex build(const fs::path& path) {
  auto index = jsonl_index_build(path);
  EXPECT_TRUE(index.ok()) << index.message();
  return index.ok() ? *index : LineIndex{};
}

// Reduces the blocks to their first line numbers, in the order they are stored, so that a test can
// compare checkpoints without spelling out byte offsets.
std::vector<uint64_t> first_lines(const LineIndex& index) {
  std::vector<uint64_t> out;
  for (const auto& b : index.blocks) out.push_back(b.first_line);
  return out;
}

// Each case gives the text, then the expected line count, the first line of each block and the
// suspect lines. An unterminated last line still counts, an empty file has neither lines nor
// blocks, and a line is suspect when it is empty or does not start with an opening brace: a
// leading space is enough, while a CRLF end is not.
TEST(JsonlIndex, CountsLinesBlocksAndSuspects) {
  auto dir = fw::test::fresh_dir("jsonl-index-small");
  struct Case {
    std::string text;
    uint64_t lines;
    std::vector<uint64_t> blocks;
    std::vector<uint64_t> suspects;
  };
  std::string short_lines;
  // 1300 lines of 3 bytes make only 3900 bytes, so the blocks expected at 0, 512 and 1024 come
  // from the number of lines, not from their size.
  for (int i = 0; i < 1300; ++i) short_lines += "{}\n";
  std::string wide;
  for (int i = 0; i < 3; ++i) wide += "{" + std::string(199998, 'x') + "\n";
  const Case cases[] = {
      {"", 0, {}, {}},
      {"\n", 1, {0}, {0}},
      {"{}\n{}\n", 2, {0}, {}},
      {"{}\n{}", 2, {0}, {}},
      {" {}\n[1]\n{\"a\":1}\r\n\n", 4, {0}, {0, 1, 3}},
      {short_lines, 1300, {0, 512, 1024}, {}},
      {wide, 3, {0, 2}, {}},
  };
  for (const auto& c : cases) {
    write_file(dir / "f", c.text);
    LineIndex index = build(dir / "f");
    // Only the first 20 characters label a failure, as the longest text here is 600000 bytes.
    EXPECT_EQ(index.num_lines, c.lines) << c.text.substr(0, 20);
    EXPECT_EQ(first_lines(index), c.blocks) << c.text.substr(0, 20);
    EXPECT_EQ(index.suspect_lines, c.suspects) << c.text.substr(0, 20);
    EXPECT_EQ(index.suspect_total, c.suspects.size());
    EXPECT_EQ(index.file_size, c.text.size());
  }
  write_file(dir / "f", "{\"a\":1}\r\n{}\n");
  EXPECT_EQ(build(dir / "f").max_line_bytes, 8u);  // the carriage return counts
}

TEST(JsonlIndex, ListsTheFirstThousandSuspectsAndCountsAll) {
  auto dir = fw::test::fresh_dir("jsonl-index-suspects");
  std::string text;
  for (int i = 0; i < 2500; ++i) text += "[1]\n{}\n";
  write_file(dir / "f", text);
  LineIndex index = build(dir / "f");
  EXPECT_EQ(index.suspect_total, 2500u);
  ASSERT_EQ(index.suspect_lines.size(), 1000u);
  EXPECT_EQ(index.suspect_lines.front(), 0u);
  EXPECT_EQ(index.suspect_lines.back(), 1998u);
}

// A file above the parallel threshold: line count, blocks at true line
// starts and the suspects (none of which spans a range boundary here, as
// they are one-byte lines) agree with a brute-force count.
TEST(JsonlIndex, ParallelBuildAgreesWithTheBytes) {
  auto dir = fw::test::fresh_dir("jsonl-index-big");
  // The fixed seed makes a failure repeatable with the same standard library.
  std::mt19937_64 rng(7);
  std::string text;
  std::vector<uint64_t> starts, suspects;
  while (text.size() < (12u << 20)) {
    // The start is recorded before the line is appended, so the number of the line being written
    // is starts.size() - 1, which the suspect branch relies on.
    starts.push_back(text.size());
    if (std::uniform_int_distribution<int>(0, 99)(rng) == 0) {
      suspects.push_back(starts.size() - 1);
      text += "\n";
    } else {
      text += "{\"k\":\"" + std::string(std::uniform_int_distribution<size_t>(0, 90)(rng), 'v') + "\"}\n";
    }
  }
  text += "{\"last\":1}";  // unterminated
  // The last line is 10 bytes long and has no line feed, so it starts 10 bytes before the end.
  starts.push_back(text.size() - 10);
  write_file(dir / "f", text);
  LineIndex index = build(dir / "f");
  EXPECT_EQ(index.num_lines, starts.size());
  EXPECT_EQ(index.suspect_total, suspects.size());
  // About one line in a hundred is empty, which in 12 MiB of such short lines gives well over 1000
  // suspects. The list must hold the first 1000 in file order, even when several ranges found
  // them.
  EXPECT_EQ(index.suspect_lines,
            std::vector<uint64_t>(suspects.begin(), suspects.begin() + std::min<size_t>(suspects.size(), 1000)));
  for (const Block& b : index.blocks) {
    // This has to be an ASSERT, because the next line uses first_line as a subscript into starts.
    ASSERT_LT(b.first_line, starts.size());
    EXPECT_EQ(starts[b.first_line], b.byte_offset);
  }
  // Reading lines through the index gives the file's own lines.
  std::vector<uint64_t> wanted = {
      0, 1, 2, 511, 512, 513, index.num_lines / 2, index.num_lines - 2, index.num_lines - 1, index.num_lines};
  auto slots = jsonl_read_line(dir / "f", index, {}, wanted);
  ASSERT_TRUE(slots.ok()) << slots.message();
  for (size_t k = 0; k < wanted.size(); ++k) {
    uint64_t n = wanted[k];
    if (n >= starts.size()) {
      EXPECT_FALSE(slots->lines[k].has_value());
      continue;
    }
    // A line ends one byte before the next start, which leaves out its line feed. The last line
    // has no line feed and runs to the end of the text.
    uint64_t end = n + 1 < starts.size() ? starts[n + 1] - 1 : text.size();
    ASSERT_TRUE(slots->lines[k].has_value()) << n;
    EXPECT_EQ(*slots->lines[k], text.substr(starts[n], end - starts[n])) << n;
  }
}

TEST(JsonlIndex, ReadsLinesWithEditsCrlfAndBadBytes) {
  auto dir = fw::test::fresh_dir("jsonl-read");
  write_file(dir / "f", "{\"a\":1}\r\n{\"b\":\"\xff\"}\n\nlast");
  LineIndex index = build(dir / "f");
  ASSERT_EQ(index.num_lines, 4u);
  EditedLines edited{{1, "{\"b\":2}"}, {9, "{\"new\":true}"}};
  auto slots = jsonl_read_line(dir / "f", index, {}, {0, 1, 2, 3, 4});
  ASSERT_TRUE(slots.ok());
  EXPECT_EQ(slots->lines[0], "{\"a\":1}");
  EXPECT_EQ(slots->lines[1], "{\"b\":\"\xEF\xBF\xBD\"}");
  EXPECT_EQ(slots->lines[2], "");
  EXPECT_EQ(slots->lines[3], "last");
  EXPECT_FALSE(slots->lines[4].has_value());
  EXPECT_GT(slots->bytes_read, 0u);
  // An edited line is answered from the edits, whether or not the file has a line of that number.
  auto edited_slots = jsonl_read_line(dir / "f", index, edited, {1, 9});
  ASSERT_TRUE(edited_slots.ok());
  EXPECT_EQ(edited_slots->lines[0], "{\"b\":2}");
  EXPECT_EQ(edited_slots->lines[1], "{\"new\":true}");

  // A line that ends its block is read without the next block, here a
  // line of 8 MiB.
  write_file(dir / "long", std::string(300 << 10, ' ') + "\n" + std::string(8 << 20, ' ') + "\n{}\n");
  const LineIndex long_index = build(dir / "long");
  ASSERT_EQ(first_lines(long_index), (std::vector<uint64_t>{0, 1, 2}));
  auto head = jsonl_read_line(dir / "long", long_index, {}, {0});
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(head->bytes_read, (300u << 10) + 1);

  auto gone = jsonl_line_text(dir / "none", index, {}, 0);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.message(), "Cannot open file: No such file or directory");
}

TEST(JsonlIndexCache, LoadsOnlyAValidCurrentIndex) {
  auto dir = fw::test::fresh_dir("jsonl-cache");
  // Nothing here creates this folder, so the first task must do so for the second to find a cached
  // index.
  auto cache = dir / "cache";
  write_file(dir / "f", "{}\n{}\n");
  auto first = jsonl_index_task(cache, dir / "f");
  ASSERT_TRUE(first.ok()) << first.message();
  EXPECT_FALSE(first->cached);
  auto second = jsonl_index_task(cache, dir / "f");
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second->cached);
  EXPECT_EQ(second->index.num_lines, 2u);
  EXPECT_EQ(jsonl_index_cache_path(cache, dir / "f").filename().string().size(), 6u + 16u + 4u);

  // Touching the file (only its time changes) makes the cache stale.
  struct utimbuf times {
    1000, 1000
  };
  // The size stays at 6 bytes, so only the changed modification time can make the load fail.
  ASSERT_EQ(::utime((dir / "f").c_str(), &times), 0);
  EXPECT_FALSE(jsonl_index_load(cache, dir / "f").has_value());

  // Built after the touch, so that it matches the file's new time. With an older index each
  // variant below would be refused as stale, whatever its change.
  LineIndex index = build(dir / "f");
  // Starts from a valid index text and applies one change, so that a refusal can be put down to
  // that change.
  auto text_of = [&](auto change) {
    auto j = nlohmann::json::parse(jsonl_index_to_text(index));
    change(j);
    return j.dump();
  };
  const auto cache_file = jsonl_index_cache_path(cache, dir / "f");
  struct Variant {
    const char* what;
    std::string text;
    bool loads;
  };
  // The file is 6 bytes with two lines, starting at bytes 0 and 3. The limits tested below follow
  // from these numbers.
  const Variant variants[] = {
      {"as written", jsonl_index_to_text(index), true},
      {"extra key", text_of([](auto& j) { j["extra"] = 1; }), true},
      {"the previous version", text_of([](auto& j) { j["version"] = 1; }), false},
      {"a later version", text_of([](auto& j) { j["version"] = 3; }), false},
      {"no version", text_of([](auto& j) { j.erase("version"); }), false},
      {"no scan_ms", text_of([](auto& j) { j.erase("scan_ms"); }), false},
      {"other size", text_of([](auto& j) { j["file_size"] = 7; }), false},
      {"repeated key", jsonl_index_to_text(index).substr(0, jsonl_index_to_text(index).size() - 1) + ",\"scan_ms\":1}",
       false},
      {"not json", "{", false},
      // Counts that no file of this size has: each line holds a byte.
      {"2^62 lines", text_of([](auto& j) { j["num_lines"] = uint64_t{1} << 62; }), false},
      {"more lines than bytes", text_of([](auto& j) { j["num_lines"] = 7; }), false},
      {"no lines", text_of([](auto& j) { j["num_lines"] = 0; }), false},
      {"no blocks", text_of([](auto& j) { j["blocks"] = nlohmann::json::array(); }), false},
      {"a first block past line 0", text_of([](auto& j) {
         j["blocks"] = {{{"byte_offset", 3}, {"first_line", 1}}};
       }),
       false},
      {"a block past the end", text_of([](auto& j) {
         // Offset 6 equals the file size, so no line can begin there.
         j["blocks"].push_back({{"byte_offset", 6}, {"first_line", 1}});
       }),
       false},
      {"a block past the last line", text_of([](auto& j) {
         j["blocks"].push_back({{"byte_offset", 5}, {"first_line", 2}});
       }),
       false},
      {"blocks out of order", text_of([](auto& j) {
         // The two added blocks are equal, so offsets and line numbers must strictly rise, not
         // merely avoid falling.
         j["blocks"].push_back({{"byte_offset", 3}, {"first_line", 1}});
         j["blocks"].push_back({{"byte_offset", 3}, {"first_line", 1}});
       }),
       false},
      {"more lines after the last block than bytes", text_of([](auto& j) {
         j["blocks"].push_back({{"byte_offset", 5}, {"first_line", 1}});
         j["num_lines"] = 3;
       }),
       false},
      {"a second block where line 1 begins", text_of([](auto& j) {
         j["blocks"].push_back({{"byte_offset", 3}, {"first_line", 1}});
       }),
       true},
      {"a suspect line past the last", text_of([](auto& j) { j["suspect_lines"] = {2}; }), false},
      {"suspect lines out of order", text_of([](auto& j) {
         // The total is raised to 2 as well, so that the order is the only thing wrong.
         j["suspect_lines"] = {1, 0};
         j["suspect_total"] = 2;
       }),
       false},
      {"fewer suspects than listed", text_of([](auto& j) { j["suspect_lines"] = {1}; }), false},
      {"more suspects than lines", text_of([](auto& j) { j["suspect_total"] = 3; }), false},
      {"a line longer than the file", text_of([](auto& j) { j["max_line_bytes"] = 7; }), false},
  };
  for (const auto& v : variants) {
    write_file(cache_file, v.text);
    EXPECT_EQ(jsonl_index_load(cache, dir / "f").has_value(), v.loads) << v.what;
  }
  jsonl_index_remove(cache, dir / "f");
  EXPECT_FALSE(fs::exists(cache_file));
}

// A cache file of the previous format, whose line flags meant something else
// (a byte-order mark made line 0 suspect), is rebuilt rather than trusted,
// and the rebuilt index is cached in the current format.
TEST(JsonlIndexCache, RebuildsAnIndexOfThePreviousVersion) {
  auto dir = fw::test::fresh_dir("jsonl-cache-old");
  auto cache = dir / "cache";
  write_file(dir / "f", "\xEF\xBB\xBF{\"a\":1}\n[1]\n{}\n");
  const fw::viewer::FileStat stat = fw::viewer::stat_file(dir / "f").value();
  nlohmann::ordered_json old;
  old["version"] = 1;
  // Size and time are the file's real ones, so the version alone makes this cache unusable.
  old["file_size"] = stat.size;
  old["mtime_ms"] = stat.mtime_ms;
  old["blocks"] = nlohmann::ordered_json::array({{{"byte_offset", 0}, {"first_line", 0}}});
  old["num_lines"] = 3;
  old["suspect_lines"] = {0, 1};
  old["suspect_total"] = 2;
  old["max_line_bytes"] = 10;
  old["scan_ms"] = 0;
  old["remote_etag"] = nullptr;
  fs::create_directories(cache);
  write_file(jsonl_index_cache_path(cache, dir / "f"), old.dump());

  auto opened = jsonl_index_task(cache, dir / "f");
  ASSERT_TRUE(opened.ok()) << opened.message();
  EXPECT_FALSE(opened->cached);
  EXPECT_EQ(opened->index.suspect_lines, std::vector<uint64_t>{1});
  EXPECT_EQ(opened->index.suspect_total, 1u);
  auto again = jsonl_index_task(cache, dir / "f");
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->cached);
  EXPECT_EQ(again->index.suspect_lines, std::vector<uint64_t>{1});
  std::ifstream written(jsonl_index_cache_path(cache, dir / "f"));
  EXPECT_EQ(nlohmann::json::parse(written)["version"], kIndexVersion);
}

// The cache folder keeps at most 64 MiB of ".idx" files, dropping the oldest
// first; other files are left alone (sparse files stand in for big ones).
TEST(JsonlIndexCache, PrunesTheOldestIndexFilesAbove64MiB) {
  auto dir = fw::test::fresh_dir("jsonl-cache-prune");
  auto cache = dir / "cache";
  fs::create_directories(cache);
  auto sparse = [&](const char* name, uint64_t size, time_t time) {
    write_file(cache / name, "");
    // Extending with truncate gives the file its size without writing the data, so the test needs
    // no 190 MiB of disk.
    ASSERT_EQ(::truncate((cache / name).c_str(), static_cast<off_t>(size)), 0);
    struct utimbuf times {
      time, time
    };
    // The times are set last, because writing and truncating the file change its modification
    // time.
    ASSERT_EQ(::utime((cache / name).c_str(), &times), 0);
  };
  sparse("old.idx", 30u << 20, 1000);
  sparse("mid.idx", 30u << 20, 2000);
  sparse("new.idx", 30u << 20, 3000);
  // This is older and larger than the index files, so it would be the first to go if pruning
  // looked at all names.
  sparse("other.txt", 100u << 20, 500);
  write_file(dir / "f", "{}\n");
  // Saving triggers the pruning. The three index files make 90 MiB, and dropping old.idx leaves 60
  // MiB plus the small new file, so nothing else has to go.
  jsonl_index_save(cache, dir / "f", build(dir / "f"));
  EXPECT_FALSE(fs::exists(cache / "old.idx"));
  EXPECT_TRUE(fs::exists(cache / "mid.idx"));  // 60 MiB and the new file fit
  EXPECT_TRUE(fs::exists(cache / "new.idx"));
  EXPECT_TRUE(fs::exists(cache / "other.txt"));
  EXPECT_TRUE(jsonl_index_load(cache, dir / "f").has_value());
}

}  // namespace
}  // namespace fw::jsonl
