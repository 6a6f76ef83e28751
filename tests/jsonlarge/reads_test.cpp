// The line index and the reads of a formatted copy: line reads, search and
// range save, checked against the file's own bytes, grep and fixed cases.
#include "jsonlarge/reads.hpp"

#include <gtest/gtest.h>

#include <set>

#include "jl_test_util.hpp"
#include "jsonlarge/jl_io.hpp"
#include "viewer/text_match.hpp"

namespace fw::jsonlarge {
namespace {

using test::read_file;
using test::write_file;

LineIndex index_of(const fs::path& path) {
  JobProgress progress;
  auto index = jsonl_index_build(path, progress);
  EXPECT_TRUE(index.ok()) << index.message();
  return *index;
}

// The expected starts, found by a plain walk over the text. A line feed opens a new line only when
// a byte follows it: "a\nb" gives 0 and 2, "a\n" gives 0 alone, and an empty text gives none.
std::vector<uint64_t> line_starts(const std::string& text) {
  std::vector<uint64_t> starts;
  if (!text.empty()) starts.push_back(0);
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n' && i + 1 < text.size()) starts.push_back(i + 1);
  return starts;
}

TEST(LineIndex, CountsLines) {
  auto dir = fw::test::fresh_dir("index-small");
  const std::pair<std::string, uint64_t> cases[] = {{"", 0}, {"a", 1}, {"a\n", 1}, {"a\nb", 2}, {"\n\n", 2}, {"\n", 1}};
  for (const auto& [text, lines] : cases) {
    write_file(dir / "f", text);
    LineIndex index = index_of(dir / "f");
    EXPECT_EQ(index.num_lines, lines) << ::testing::PrintToString(text);
    ASSERT_EQ(index.blocks.size(), 1u);
    EXPECT_EQ(index.blocks[0].byte_offset, 0u);
    EXPECT_EQ(index.blocks[0].first_line, 0u);
  }
  JobProgress progress;
  auto missing = jsonl_index_build(dir / "none", progress);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "Cannot stat file: No such file or directory");
}

// A file of short lines and a few lines longer than a block, scanned in one
// range (small) and in parallel ranges (large): every block is a line start
// with its true number, and blocks come at least as often as the rule says.
TEST(LineIndex, PlacesBlocksAtTrueLineStarts) {
  auto dir = fw::test::fresh_dir("index-big");
  std::mt19937_64 rng(5);
  for (size_t target : {size_t(3) << 20, size_t(12) << 20}) {
    std::string text;
    while (text.size() < target) {
      size_t len = std::uniform_int_distribution<size_t>(0, 120)(rng);
      // Roughly one line in 5000 is 300 KiB long instead, so that the byte limit of the rule comes
      // into play and not only its line limit.
      if (std::uniform_int_distribution<int>(0, 5000)(rng) == 0) len = 300 * 1024;
      text.append(len, 'x');
      text += '\n';
    }
    text += "tail";
    write_file(dir / "f", text);
    LineIndex index = index_of(dir / "f");
    auto starts = line_starts(text);
    EXPECT_EQ(index.num_lines, starts.size());
    EXPECT_EQ(index.file_size, text.size());
    ASSERT_FALSE(index.blocks.empty());
    EXPECT_EQ(index.blocks[0].byte_offset, 0u);
    size_t s = 0;  // position in `starts` of the current block
    for (size_t k = 0; k < index.blocks.size(); ++k) {
      const Block& b = index.blocks[k];
      // The starts are sorted, so a binary search finds the block's entry, and its distance from
      // the beginning is the true line number. A block in the middle of a line would find the next
      // start, or none, and fail the equality.
      auto it = std::lower_bound(starts.begin(), starts.end(), b.byte_offset);
      ASSERT_TRUE(it != starts.end() && *it == b.byte_offset) << "block " << k << " is not a line start";
      EXPECT_EQ(b.first_line, static_cast<uint64_t>(it - starts.begin()));
      // q walks on from the line after the previous block until it is kBlockLines lines or
      // kBlockSpan bytes past that block, or the starts run out. The first block has no
      // predecessor and was checked above.
      if (k > 0) {
        // The first line start after the previous block that the rule asks for.
        size_t q = s + 1;
        while (q < starts.size() && q - s < kBlockLines && starts[q] - starts[s] < kBlockSpan) ++q;
        // A block may come before q but not after it. Only the smaller file, scanned in one range,
        // has to place each block exactly at q.
        EXPECT_LE(b.first_line, q) << "block " << k << " comes too late";
        if (target < kParallelIndexBytes) {
          EXPECT_EQ(b.first_line, q);
        }
      }
      s = static_cast<size_t>(b.first_line);
    }
  }
}

TEST(JsonReadLines, ReadsRunsOfLinesCutAndDecoded) {
  auto dir = fw::test::fresh_dir("read-lines");
  // One byte over the 16384 bytes a read keeps of a line, so exactly one byte is clipped.
  std::string big(16385, 'a');
  std::string cut = std::string(16383, 'b') + "é";  // the é straddles byte 16384
  // The four lines end in CRLF, LF, LF and nothing. The carriage return is expected to go from the
  // text without counting as clipped.
  std::string text = "first\r\n" + big + "\n" + cut + "\nlast";
  write_file(dir / "f", text);
  LineIndex index = index_of(dir / "f");
  auto lines = json_read_lines(dir / "f", index, 0, 10);
  ASSERT_TRUE(lines.ok());
  ASSERT_EQ(lines->size(), 4u);
  EXPECT_EQ((*lines)[0].text, "first");
  EXPECT_EQ((*lines)[0].clipped, 0u);
  EXPECT_EQ((*lines)[1].text, std::string(16384, 'a'));
  EXPECT_EQ((*lines)[1].clipped, 1u);
  // The cut comes before the decoding: the last byte kept is the first half of the é, which alone
  // turns into U+FFFD. The text is then 16386 bytes long, above the limit, while clipped still
  // counts the one file byte left out.
  EXPECT_EQ((*lines)[2].text, std::string(16383, 'b') + "\xEF\xBF\xBD");
  EXPECT_EQ((*lines)[2].clipped, 1u);
  EXPECT_EQ((*lines)[3].text, "last");
  EXPECT_TRUE(json_read_lines(dir / "f", index, 4, 10)->empty());
  EXPECT_EQ(json_read_lines(dir / "f", index, 3, 10)->size(), 1u);
  EXPECT_EQ(json_read_lines(dir / "f", index, 1, 2)->size(), 2u);
}

TEST(JsonReadLines, PassesLongLinesWithoutKeepingThem) {
  auto dir = fw::test::fresh_dir("read-long");
  std::string text = "[\n" + std::string(20 << 20, ' ') + "1,\n2]\n";
  write_file(dir / "f", text);
  // An index without blocks past the start, so the long line is passed.
  LineIndex index;
  index.blocks = {{0, 0}};
  index.num_lines = 3;
  auto lines = json_read_lines(dir / "f", index, 2, 5);
  ASSERT_TRUE(lines.ok());
  ASSERT_EQ(lines->size(), 1u);
  EXPECT_EQ((*lines)[0].text, "2]");
  auto whole = json_read_lines(dir / "f", index_of(dir / "f"), 0, 3);
  // Clipped counts all that lies beyond the 16384 bytes kept: the line has 20971522 bytes, so
  // 20955138 are left out.
  EXPECT_EQ((*whole)[1].clipped, (20u << 20) + 2 - 16384);
}

TEST(JsonReadLines, MatchesTheFileAtEveryStart) {
  auto dir = fw::test::fresh_dir("read-random");
  std::mt19937_64 rng(9);
  std::vector<std::string> truth;
  std::string text;
  while (text.size() < (10u << 20)) {
    std::string line(std::uniform_int_distribution<size_t>(0, 60)(rng), 'x');
    line += std::to_string(truth.size());
    truth.push_back(line);
    text += line + "\n";
  }
  write_file(dir / "f", text);
  LineIndex index = index_of(dir / "f");
  for (int k = 0; k < 200; ++k) {
    uint64_t start = std::uniform_int_distribution<uint64_t>(0, truth.size() - 1)(rng);
    auto lines = json_read_lines(dir / "f", index, start, 3);
    ASSERT_TRUE(lines.ok());
    for (size_t i = 0; i < lines->size(); ++i) ASSERT_EQ((*lines)[i].text, truth[start + i]);
    // Near the end fewer than 3 lines are left: a start on the last line gives 1. The loop above
    // checks only the lines that came back, so their number is checked apart.
    EXPECT_EQ(lines->size(), std::min<uint64_t>(3, truth.size() - start));
  }
}

SearchResult search(const fs::path& file, const std::string& query, bool case_sensitive = true,
                    uint64_t max_hits = 5000) {
  auto r = json_search_document(file, query, case_sensitive, max_hits);
  EXPECT_TRUE(r.ok()) << r.message();
  return *r;
}

TEST(JsonSearchDocument, BuildsPreviewsAroundMatches) {
  auto dir = fw::test::fresh_dir("search-preview");
  const std::string far = std::string(70, 'a') + "NEEDLE" + std::string(70, 'z');
  const std::string text =
      "    \"key\": \"NEEDLE\",\n" + far + "\n" + std::string(50, 'c') + "NEEDLE" + std::string(60, 'd') + "\n";
  write_file(dir / "f", text);
  SearchResult r = search(dir / "f", "NEEDLE");
  ASSERT_EQ(r.hits.size(), 3u);
  EXPECT_EQ(r.total, 3u);
  EXPECT_FALSE(r.capped);
  // Indentation within 60 bytes goes; no ellipsis on either side.
  EXPECT_EQ(r.hits[0].line, 0u);
  EXPECT_EQ(r.hits[0].preview, "\"key\": \"NEEDLE\",");
  EXPECT_EQ(r.hits[0].match_start, 8u);
  EXPECT_EQ(r.hits[0].match_len, 6u);
  // Far into its line: 60 bytes before, 60 after, an ellipsis each side.
  EXPECT_EQ(r.hits[1].line, 1u);
  EXPECT_EQ(r.hits[1].preview,
            "\xE2\x80\xA6" + std::string(60, 'a') + "NEEDLE" + std::string(60, 'z') + "\xE2\x80\xA6");
  // The ellipsis counts as one character, though it is three bytes: 1 + 60 = 61.
  EXPECT_EQ(r.hits[1].match_start, 61u);
  // Exactly 60 bytes after the match: the rest of the line, no ellipsis.
  EXPECT_EQ(r.hits[2].preview, std::string(50, 'c') + "NEEDLE" + std::string(60, 'd'));

  SearchResult none = search(dir / "f", "");
  EXPECT_TRUE(none.hits.empty());
  EXPECT_EQ(none.total, 0u);
  EXPECT_EQ(none.elapsed_ms, 0u);
  EXPECT_EQ(search(dir / "f", "NEEDLE", true, 0).hits.size(), 0u);
  EXPECT_EQ(search(dir / "f", "NEEDLE", true, 0).total, 3u);
}

// Any case is the viewers' filters' case: both sides lowered by the full
// Unicode mapping, so a line holds an any-case match exactly when the CSV
// and JSON Lines filters' text match says it contains the query.
TEST(JsonSearchDocument, AnyCaseIsTheFiltersCase) {
  auto dir = fw::test::fresh_dir("search-case");
  std::string names;
  // The file has ë as C3 AB and the queries have Ë as C3 8B, so only the any-case search can
  // match, once on each of the 1500 lines.
  for (int i = 0; i < 1500; ++i) names += "  {\"name\": \"Zo\xC3\xAB\", \"n\": " + std::to_string(i) + "},\n";
  write_file(dir / "names", "[\n" + names + "  {}\n]\n");
  EXPECT_EQ(search(dir / "names", "ZO\xC3\x8B", false).total, 1500u);
  EXPECT_EQ(search(dir / "names", "ZO\xC3\x8B", true).total, 0u);

  // Some literals are broken in two because a hex escape takes every hex digit that follows it:
  // with `\xAA` and `elvin` in one literal, the e would be read as part of the number.
  const std::vector<std::string> lines = {
      "abc AbC ABC \xC3\xA9 \xC3\x89",  // abc AbC ABC é É
      "the \xE2\x84\xAA"
      "elvin sign",                                                                     // K (Kelvin sign) lowers to k
      "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 end",                                           // ΟΔΟΣ: a final sigma
      "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 and \xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83\xCE\xB1",  // οδος and οδοσα
      "\xC4\xB0stanbul and istanbul",  // İ lowers to i and a combining dot
      "STRASSE stra\xC3\x9F"
      "e",  // ß stays ß
      "bad \xFF bytes ABC",
      "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"
      "abc",            // ΟΔΟΣabc: the sigma does not end the word
      "xa\xCE\xA3. b",  // aΣ. b: it does, past the full stop
  };
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  write_file(dir / "f", text);
  for (const std::string query :
       {"abc", "\xC3\x89", "kelvin", "K", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
        "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83", "\xCF\x82.", "\xCF\x83.", "istanbul", "\xC4\xB0", "strasse",
        "STRA\xC3\x9F"
        "E",
        "abc"}) {
    SearchResult r = search(dir / "f", query, false);
    std::set<uint64_t> hit_lines;
    for (const auto& h : r.hits) hit_lines.insert(h.line);
    std::set<uint64_t> want;
    for (size_t i = 0; i < lines.size(); ++i)
      if (viewer::text_matches(lines[i], viewer::TextOp::Contains, query, false)) want.insert(i);
    EXPECT_EQ(hit_lines, want) << query;
  }
  // Places and lengths are the file's characters, in the preview.
  SearchResult r = search(dir / "f", "\xC3\xA9", false);
  ASSERT_EQ(r.hits.size(), 2u);
  EXPECT_EQ(r.hits[1].preview, lines[0]);
  // Characters, not bytes: the é before it takes two bytes, so É is at character 14 but at byte
  // 15.
  EXPECT_EQ(r.hits[1].match_start, 14u);
  EXPECT_EQ(r.hits[1].match_len, 1u);
  r = search(dir / "f", "kelvin", false);
  ASSERT_EQ(r.hits.size(), 1u);
  EXPECT_EQ(r.hits[0].match_start, 4u);
  EXPECT_EQ(r.hits[0].match_len, 6u);
}

// An any-case match whose characters straddle the block boundary, one of
// them split there, is found once.
TEST(JsonSearchDocument, FindsAnAnyCaseMatchAcrossTheBlockBoundaryOnce) {
  auto dir = fw::test::fresh_dir("search-straddle-case");
  // The word is 5 bytes long and starts 3 + shift bytes before the 4 MiB mark. Shift 0 puts the é
  // wholly after the mark, shift 1 splits it, shift 2 ends the word right at the mark, and larger
  // shifts end it earlier.
  for (size_t shift = 0; shift < 6; ++shift) {
    std::string text(4 << 20, 'x');
    for (size_t i = 100; i < text.size(); i += 100) text[i] = '\n';
    const size_t at = (4 << 20) - shift;
    const std::string word = "\xC3\x89t\xC3\xA9";  // Été
    text.replace(at - 3, word.size(), word);
    text += "tail \xC3\xA9t\xC3\xA9\n";
    write_file(dir / "f", text);
    SearchResult r = search(dir / "f", "\xC3\xA9T\xC3\x89", false);
    EXPECT_EQ(r.total, 2u) << shift;
    ASSERT_EQ(r.hits.size(), 2u);
    // Counted in the finished text, because the word can overwrite a line feed of the filler, as
    // it does at shift 1.
    EXPECT_EQ(r.hits[0].line, static_cast<uint64_t>(std::count(text.begin(), text.begin() + at - 3, '\n'))) << shift;
  }
}

TEST(JsonSearchDocument, FindsAMatchAcrossTheBlockBoundaryOnce) {
  auto dir = fw::test::fresh_dir("search-straddle");
  std::string text(4 << 20, 'x');
  for (size_t i = 100; i < text.size(); i += 100) text[i] = '\n';
  // Only three bytes are left from here to the end, so replace swaps them for the whole word and
  // the text grows by three: `nee` lies before the 4 MiB mark, `dle` after it.
  const size_t at = (4 << 20) - 3;
  text.replace(at, 6, "needle");
  text += "tail\n";
  write_file(dir / "f", text);
  SearchResult r = search(dir / "f", "needle");
  ASSERT_EQ(r.total, 1u);
  ASSERT_EQ(r.hits.size(), 1u);
  EXPECT_EQ(r.hits[0].line, static_cast<uint64_t>(std::count(text.begin(), text.begin() + at, '\n')));
}

TEST(JsonSearchDocument, StopsCountingAtAMillion) {
  auto dir = fw::test::fresh_dir("search-cap");
  std::string text;
  for (int i = 0; i < 1000000; ++i) text += "x\n";
  write_file(dir / "f", text);
  SearchResult r = search(dir / "f", "x", true, 10);
  EXPECT_EQ(r.total, 1000000u);
  // Capped is set although the file holds no further match: it says that the count reached the
  // limit, not that there is more to find.
  EXPECT_TRUE(r.capped);
  EXPECT_EQ(r.hits.size(), 10u);
  EXPECT_EQ(r.hits[9].line, 9u);
  // Takes off the last `x` and its line feed, leaving 999999 matches, the highest count that is
  // not capped.
  text.resize(text.size() - 2);
  write_file(dir / "f", text);
  r = search(dir / "f", "x", true, 10);
  EXPECT_EQ(r.total, 999999u);
  EXPECT_FALSE(r.capped);
}

TEST(JsonSearchDocument, CountsLikeGrep) {
  auto dir = fw::test::fresh_dir("search-grep");
  std::mt19937_64 rng(13);
  nlohmann::json doc = nlohmann::json::array();
  for (int i = 0; i < 60000; ++i) doc.push_back(test::random_value(rng, 3));
  write_file(dir / "f", doc.dump(2) + "\n");
  std::string file = (dir / "f").string();
  for (const char* query : {"key", "a\\", "Key1", "\": [", "日本"}) {
    for (bool cs : {true, false}) {
      SearchResult r = search(dir / "f", query, cs, 5000);
      // grep -o prints each match on a line of its own, which wc counts, so two matches in one
      // line count as two. In the C locale -i folds ASCII letters only, which is enough here: the
      // queries' letters are ASCII, and 日本 has no case.
      std::string grep = test::run_capture("LC_ALL=C grep -o -F " + std::string(cs ? "" : "-i ") + "-e " +
                                           test::shell_quote(query) + " " + file + " | wc -l");
      EXPECT_EQ(r.total, std::stoull(grep)) << query << " case-sensitive " << cs;
      // Every hit's line holds the match.
      std::string lines = test::read_file(dir / "f");
      for (size_t h = 0; h < std::min<size_t>(r.hits.size(), 50); ++h) {
        auto line_text = json_read_lines(dir / "f", index_of(dir / "f"), r.hits[h].line, 1);
        ASSERT_EQ(line_text->size(), 1u);
        std::string hay = (*line_text)[0].text, needle = query;
        if (!cs) {
          for (auto& c : hay) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          for (auto& c : needle) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        EXPECT_NE(hay.find(needle), std::string::npos) << query;
      }
    }
  }
}

TEST(JsonSaveRange, CopiesBytesAndAddsALineFeed) {
  auto dir = fw::test::fresh_dir("save-range");
  write_file(dir / "f", "{\n  \"a\": [\n    1\n  ]\n}\n");
  // The range is half-open: byte 9 is the `[` and byte 19 its `]`, so 11 bytes are copied. The
  // line feed added at the end is in the new file but not in the returned count.
  auto copied = json_save_range(dir / "f", 9, 20, dir / "out");
  ASSERT_TRUE(copied.ok()) << copied.message();
  EXPECT_EQ(*copied, 11u);
  EXPECT_EQ(read_file(dir / "out"), "[\n    1\n  ]\n");
  EXPECT_EQ(*json_save_range(dir / "f", 5, 5, dir / "out"), 0u);
  EXPECT_EQ(read_file(dir / "out"), "\n");
  uint64_t size = fs::file_size(dir / "f");
  EXPECT_TRUE(json_save_range(dir / "f", 0, size, dir / "out").ok());
  // The end may equal the file size, as just tested, but one more is refused, and so is a start
  // after the end, with the same sentence.
  for (auto [from, to] : {std::pair<uint64_t, uint64_t>{0, size + 1}, {6, 5}}) {
    auto r = json_save_range(dir / "f", from, to, dir / "out");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "That section is no longer in the document.");
  }
  auto r = json_save_range(dir / "f", 0, 1, dir / "no" / "out");
  EXPECT_EQ(r.message(), "Cannot write " + (dir / "no" / "out").string() + ": No such file or directory");
}

}  // namespace
}  // namespace fw::jsonlarge
