// The formatter and the JSON Lines converter: byte-exact against nlohmann's
// own layouts, semantically against jq, and their limits.
#include "jsonlarge/format.hpp"

#include <gtest/gtest.h>

#include "jl_test_util.hpp"
#include "jsonlarge/space_guard.hpp"
#include "jsonlarge/to_jsonl.hpp"

namespace fw::jsonlarge {
namespace {

using test::read_file;
using test::write_file;

// Runs the formatter and the JSON Lines converter on real files in a test folder and checks output
// bytes, messages and limits. Most tests go through format_text or to_jsonl, which write in.json,
// run the job and read the output back; a failed step returns early as the Result's error, so
// tests that expect success dereference it and the others read message(). Tests that need the
// progress, the cancel flag or a refused job's output call json_write_job themselves. The space
// guard is tested apart, with a fake probe in place of the disk.
Result<std::string> format_text(const std::string& text, const std::string& layout_text) {
  auto dir = fw::test::fresh_dir("format");
  write_file(dir / "in.json", text);
  FW_TRY(Layout layout, json_parse_layout(layout_text));
  JobProgress progress;
  FW_TRY(uint64_t written, json_write_job(dir / "in.json", dir / "out.json", layout, progress));
  std::string out = read_file(dir / "out.json");
  EXPECT_EQ(written, out.size());
  return out;
}

TEST(JsonParseLayout, ReadsTheTenLayoutsAndRefusesTheRest) {
  // Numbers may carry a plus sign or leading zeros, so "0008" means eight spaces. The unit of
  // "minify" is empty, which is why minify() is checked as well.
  const std::pair<const char*, std::string> good[] = {{"1", " "},     {"2", "  "},       {"+4", "    "},
                                                      {"04", "    "}, {"8", "        "}, {"0008", "        "},
                                                      {"tab", "\t"},  {"minify", ""}};
  for (const auto& [text, unit] : good) {
    auto layout = json_parse_layout(text);
    ASSERT_TRUE(layout.ok()) << text;
    EXPECT_EQ(layout->unit(), unit) << text;
    EXPECT_EQ(layout->minify(), std::string(text) == "minify");
  }
  // Words are case-sensitive, blanks around a number are not trimmed, and widths outside 1 to 8
  // are refused. The message repeats the text as given, so for "" it ends right after the colon
  // and space.
  for (const char* bad : {"0", "9", "Tab", "two", "", "+", "256", "-1", " 2", "2 ", "MINIFY"}) {
    auto layout = json_parse_layout(bad);
    ASSERT_FALSE(layout.ok()) << bad;
    EXPECT_EQ(layout.message(), std::string("Unknown indent: ") + bad);
  }
}

TEST(JsonWriteJob, LaysOutTheExampleDocument) {
  const std::string doc = R"({"a":[1,{}],"b":"x y"})";
  // An empty container stays on one line as {}, and an indented copy ends with a line feed; a
  // minified one does not.
  EXPECT_EQ(*format_text(doc, "2"), "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": \"x y\"\n}\n");
  EXPECT_EQ(*format_text(doc, "minify"), doc);
  EXPECT_EQ(*format_text(" [ ] ", "4"), "[]\n");
  EXPECT_EQ(*format_text("[]", "minify"), "[]");
  // Escapes and numbers are copied as written.
  EXPECT_EQ(*format_text(R"(["a\"b\\", 1.50E+3])", "minify"), R"(["a\"b\\",1.50E+3])");
}

// nlohmann writes the same layouts; for text it wrote itself our copy must
// match it byte for byte, and formatting a copy again changes nothing.
TEST(JsonWriteJob, MatchesNlohmannLayoutsOnRandomDocuments) {
  // The fixed seed gives the same documents on each run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  for (int round = 0; round < 150; ++round) {
    nlohmann::json value = test::random_value(rng, 5);
    std::string compact = value.dump();
    for (int width : {1, 2, 3, 8}) {
      // Odd rounds start from text already laid out at the target width, even rounds from compact
      // text (an indent of -1); both must give the same copy.
      auto out = format_text(value.dump(round % 2 ? width : -1), std::to_string(width));
      ASSERT_TRUE(out.ok()) << out.message();
      // dump() writes no final line feed, so one is added before comparing.
      EXPECT_EQ(*out, value.dump(width) + "\n");
      EXPECT_EQ(*format_text(*out, std::to_string(width)), *out);
    }
    EXPECT_EQ(*format_text(value.dump(2), "tab"), value.dump(1, '\t') + "\n");
    EXPECT_EQ(*format_text(value.dump(4), "minify"), compact);
  }
}

TEST(JsonWriteJob, AgreesWithJqOnTheMeaning) {
  auto dir = fw::test::fresh_dir("format-jq");
  std::mt19937_64 rng(11);
  nlohmann::json doc = nlohmann::json::array();
  for (int i = 0; i < 300; ++i) doc.push_back(test::random_value(rng, 4));
  // Spacing of every kind in the source.
  std::string text = doc.dump(3);
  // The string dump escapes line feeds inside strings, so a raw one always lies between tokens,
  // where extra blanks do not change the meaning.
  for (size_t i = 0; i < text.size(); i += 97)
    if (text[i] == '\n') text.insert(i, " \t\r");
  write_file(dir / "in.json", text);
  for (const char* layout_text : {"2", "tab", "minify"}) {
    JobProgress progress;
    ASSERT_TRUE(json_write_job(dir / "in.json", dir / "out.json", *json_parse_layout(layout_text), progress).ok());
    std::string ours = test::run_capture("jq -c . " + (dir / "out.json").string());
    std::string theirs = test::run_capture("jq -c . " + (dir / "in.json").string());
    // If jq failed to run, both captures would be empty and would compare equal.
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(ours, theirs) << layout_text;
  }
}

TEST(JsonWriteJob, CapsTheNestingOfIndentedLayouts) {
  const uint64_t cap = kMaxIndentDepth;
  // The innermost pair is empty and prints as [] on one line, so there is one closing line fewer
  // than opening lines. With a cap of 3 that is 4 bytes of indentation, 6 brackets and 5 line
  // feeds: 15, or 3 × 3 + 2 × 3.
  std::string at_cap = std::string(cap, '[') + std::string(cap, ']');
  std::string over = std::string(cap + 1, '[') + std::string(cap + 1, ']');
  auto ok = format_text(at_cap, "1");
  ASSERT_TRUE(ok.ok()) << ok.message();
  // (cap − 1)² bytes of indentation, 2 × cap brackets, 2 × cap − 1 line feeds.
  EXPECT_EQ(ok->size(), cap * cap + 2 * cap);
  // The cap counts levels, not bytes, so one level too many is refused whatever the unit.
  for (const char* layout : {"1", "8", "tab"}) {
    auto refused = format_text(over, layout);
    ASSERT_FALSE(refused.ok()) << layout;
    EXPECT_EQ(refused.message(), too_deep_message());
    EXPECT_NE(refused.message().find("minified"), std::string::npos);
  }
  // The bomb the cap exists for stops before writing much.
  auto dir = fw::test::fresh_dir("format-bomb");
  write_file(dir / "bomb.json", std::string(2000000, '[') + std::string(2000000, ']'));
  JobProgress progress;
  auto bomb = json_write_job(dir / "bomb.json", dir / "out.json", *json_parse_layout("8"), progress);
  ASSERT_FALSE(bomb.ok());
  // The refused job leaves its partial output, which is measured here. Laid out in full, two
  // million levels at eight spaces would take about 32 TB of indentation.
  EXPECT_LT(fs::file_size(dir / "out.json"), 8u * cap * cap);
  // Minified output has no indentation to grow with depth, so the cap does not apply to it.
  auto minified = format_text(over, "minify");
  ASSERT_TRUE(minified.ok());
  EXPECT_EQ(*minified, over);
}

TEST(JsonWriteJob, SkipsAByteOrderMark) {
  // The mark is not copied to the output.
  EXPECT_EQ(*format_text("\xEF\xBB\xBF{\"a\":1}", "2"), "{\n  \"a\": 1\n}\n");
  EXPECT_EQ(*format_text("\xEF\xBB\xBF[1]", "minify"), "[1]");
}

TEST(JsonWriteJob, StopsWithinABlockWhenCancelled) {
  auto dir = fw::test::fresh_dir("format-cancel");
  std::string big = "[" + std::string(5 << 20, ' ') + "1]";
  write_file(dir / "in.json", big);
  JobProgress progress;
  // Raised before the job starts, so no input is counted as done.
  progress.cancel = true;
  auto r = json_write_job(dir / "in.json", dir / "out.json", *json_parse_layout("2"), progress);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "Cancelled");
  EXPECT_EQ(progress.bytes_done.load(), 0u);

  // The cancel flag is still up, yet the missing input is what gets reported.
  auto missing = json_write_job(dir / "none.json", dir / "out.json", *json_parse_layout("2"), progress);
  EXPECT_EQ(missing.message(), "Cannot open " + (dir / "none.json").string() + ": No such file or directory");
  // A new progress, so the raised flag cannot be what stops this job. The folder "no" does not
  // exist, and the job does not create it.
  JobProgress fresh;
  auto unwritable = json_write_job(dir / "in.json", dir / "no" / "out.json", *json_parse_layout("2"), fresh);
  EXPECT_EQ(unwritable.message(), "Cannot write " + (dir / "no" / "out.json").string() + ": No such file or directory");
}

TEST(SpaceGuard, StopsALongWriteWhenTheDiskFills) {
  uint64_t free_bytes = 10ULL << 30;
  // The probe holds free_bytes by reference, so changing the variable below changes what the guard
  // sees. The path need not exist, because the probe ignores it.
  set_free_space_probe([&](const fs::path&) { return std::optional<uint64_t>(free_bytes); });
  SpaceGuard guard("/somewhere/out.json", "formatting");
  EXPECT_TRUE(guard.check(1 << 20).ok());
  // The guard looks at the disk here and is next due one kSpaceCheckEvery later, which is why the
  // check one byte further on passes with only 5 MB left.
  EXPECT_TRUE(guard.check(kSpaceCheckEvery).ok());
  free_bytes = 5ULL << 20;
  EXPECT_TRUE(guard.check(kSpaceCheckEvery + 1).ok());  // not yet time to look again
  auto full = guard.check(2 * kSpaceCheckEvery);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.message(), "The disk is almost full, so formatting was stopped. Only 5 MB is available.");
  // The probe refers to a local of this test and must not outlive it.
  set_free_space_probe(nullptr);
}

Result<std::string> to_jsonl(const std::string& text, uint64_t* lines = nullptr) {
  auto dir = fw::test::fresh_dir("jsonl");
  write_file(dir / "in.json", text);
  JobProgress progress;
  FW_TRY(uint64_t n, json_write_jsonl(dir / "in.json", dir / "out.jsonl", progress));
  // Set only on success; after an error the caller's count keeps its old value.
  if (lines) *lines = n;
  return read_file(dir / "out.jsonl");
}

TEST(JsonWriteJsonl, WritesOneElementPerLine) {
  // Starts at a wrong value, so the 3 below must come from the call.
  uint64_t lines = 99;
  EXPECT_EQ(*to_jsonl(R"([ {"a": 1, "b": [2, 3]} , "x y", 7 ])", &lines), "{\"a\":1,\"b\":[2,3]}\n\"x y\"\n7\n");
  EXPECT_EQ(lines, 3u);
  EXPECT_EQ(*to_jsonl("[]", &lines), "");
  EXPECT_EQ(lines, 0u);
  EXPECT_EQ(*to_jsonl("[\n  1\n]\n", &lines), "1\n");
  // Brackets, commas and escaped quotes inside strings must not split an element. In the last one
  // the backslash is itself escaped, so the quote after it does close the string.
  EXPECT_EQ(*to_jsonl(R"(["a, ]b", "q\"[", {"k":"}\\"}])"), "\"a, ]b\"\n\"q\\\"[\"\n{\"k\":\"}\\\\\"}\n");
  EXPECT_EQ(*to_jsonl("\xEF\xBB\xBF[1,2]", &lines), "1\n2\n");
  EXPECT_EQ(lines, 2u);
  // Only the first byte after any byte order mark decides: "[1]" in quotes is a string, not an
  // array.
  for (const char* top : {"{\"a\":[1]}", "\"[1]\"", "12", "\xEF\xBB\xBF{}"}) {
    auto r = to_jsonl(top);
    ASSERT_FALSE(r.ok()) << top;
    EXPECT_EQ(r.message(), "The top level is not an array, so there are no rows to split.");
  }
}

TEST(JsonWriteJsonl, MatchesEachElementsCompactText) {
  std::mt19937_64 rng(3);
  nlohmann::json doc = nlohmann::json::array();
  for (int i = 0; i < 500; ++i) doc.push_back(test::random_value(rng, 4));
  std::string expected;
  // dump() escapes line feeds in strings, so each element fits on one line, although the source
  // below spreads them over several.
  for (const auto& e : doc) expected += e.dump() + "\n";
  uint64_t lines = 0;
  EXPECT_EQ(*to_jsonl(doc.dump(2), &lines), expected);
  EXPECT_EQ(lines, doc.size());
}

}  // namespace
}  // namespace fw::jsonlarge
