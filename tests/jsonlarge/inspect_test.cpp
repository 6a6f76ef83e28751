// The value on a line of a formatted copy, with and without structure
// checkpoints, against fixed cases and against nlohmann's own reading of
// generated documents.
#include "jsonlarge/inspect.hpp"

#include <gtest/gtest.h>

#include "jl_test_util.hpp"
#include "jsonlarge/format.hpp"
#include "jsonlarge/structure.hpp"

namespace fw::jsonlarge {
namespace {

using nlohmann::json;
using test::write_file;

// Asks json_inspect_line about single lines of a file and checks the node it answers: path,
// enclosing lines, extent, text and children. format_into writes a copy, indexes its lines and
// builds checkpoints from the index's blocks, in that order, since each step reads what the one
// before produced. A Formatted keeps the copy's path and not its bytes, so the file must stay
// unchanged while its index and checkpoints are in use. Lines are numbered from 0 in calls and
// results, but from 1 in messages.
struct Formatted {
  fs::path path;
  LineIndex index;
  CheckpointList checkpoints;
};

Formatted format_into(const fs::path& dir, const std::string& text, const char* layout = "2") {
  write_file(dir / "in.json", text);
  JobProgress progress;
  EXPECT_TRUE(json_write_job(dir / "in.json", dir / "out.json", *json_parse_layout(layout), progress).ok());
  Formatted f{dir / "out.json", {}, {}};
  f.index = *jsonl_index_build(f.path, progress);
  std::atomic<bool> cancel{false};
  f.checkpoints = *build_structure_checkpoints(f.path, f.index.blocks, cancel);
  return f;
}

// Turns a path into a JSON array of names and positions, so the second element of "a" compares as
// ["a",1].
json path_json(const InspectedNode& n) {
  json p = json::array();
  for (const auto& s : n.path) p.push_back(segment_json(s));
  return p;
}

TEST(DecodeKeyToken, DecodesOrFallsBackToTheRawText) {
  // A token that does not decode loses its blanks, then its first and last byte, and the rest is
  // kept as written: "x" y becomes x" followed by a space. An unknown escape or a surrogate
  // without its partner also falls back this way, while a byte that is not UTF-8 becomes U+FFFD.
  const std::pair<std::string, std::string> cases[] = {
      {"\"a\"", "a"},
      {" \"a\" ", "a"},
      {R"("\u00e9\n")", "é\n"},
      {R"("\ud83d\ude00")", "😀"},
      {R"("a\qb")", R"(a\qb)"},
      {R"("\ud800")", R"(\ud800)"},
      {"\"x\" y", "x\" "},
      {"\"\xFF\"", "\xEF\xBF\xBD"},
      {R"("\ud83d\u0041")", R"(\ud83d\u0041)"},
  };
  for (const auto& [token, text] : cases) EXPECT_EQ(decode_key_token(token), text) << token;
}

TEST(JsonInspectLine, DescribesEveryLineOfTheExample) {
  auto dir = fw::test::fresh_dir("inspect-example");
  Formatted f = format_into(dir, R"({"a":[1,{}],"b":"x y"})");
  // {  /  "a": [  /  1,  /  {}  /  ],  /  "b": "x y"  /  }
  struct Expect {
    uint64_t line;
    json path;
    std::vector<uint64_t> ancestors;
    std::string kind;
    uint64_t start_line, end_line;
    std::string text;
    uint64_t children;
  };
  const Expect cases[] = {
      {0, json::array(), {}, "object", 0, 6, "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": \"x y\"\n}", 2},
      {1, {"a"}, {0}, "array", 1, 4, "[\n    1,\n    {}\n  ]", 2},
      {2, {"a", 0}, {0, 1}, "number", 2, 2, "1", 0},
      {3, {"a", 1}, {0, 1}, "object", 3, 3, "{}", 0},
      {4, {"a"}, {0}, "array", 1, 4, "[\n    1,\n    {}\n  ]", 2},
      {5, {"b"}, {0}, "string", 5, 5, "\"x y\"", 0},
      {6, json::array(), {}, "object", 0, 6, "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": \"x y\"\n}", 2},
  };
  // Each case runs with the checkpoints and with none, and the answers must be the same.
  const CheckpointList* lists[] = {&f.checkpoints, nullptr};
  for (const CheckpointList* cps : lists) {
    for (const Expect& e : cases) {
      auto node = json_inspect_line(f.path, f.index, cps, e.line, 1 << 20, 200);
      ASSERT_TRUE(node.ok()) << node.message();
      EXPECT_EQ(path_json(*node), e.path) << e.line;
      EXPECT_EQ(node->ancestors, e.ancestors) << e.line;
      EXPECT_EQ(node->kind, e.kind);
      EXPECT_EQ(node->start_line, e.start_line) << e.line;
      EXPECT_EQ(node->end_line, e.end_line) << e.line;
      // Text that was left out shows as "<null>" in the failure message instead of being
      // dereferenced.
      EXPECT_EQ(node->text.value_or("<null>"), e.text) << e.line;
      EXPECT_EQ(node->child_count, e.children);
      // The end is exclusive, so the difference is the value's length in bytes.
      EXPECT_EQ(node->end - node->start, e.text.size());
    }
  }
  auto root = *json_inspect_line(f.path, f.index, nullptr, 0, 1 << 20, 200);
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(segment_json(*root.children[0].key), "a");
  EXPECT_EQ(root.children[0].kind, "array");
  EXPECT_EQ(root.children[0].line, 1u);
  // A child that is a container has no preview; a scalar shows its text, quotes included.
  EXPECT_EQ(root.children[0].preview, "");
  EXPECT_EQ(root.children[1].preview, "\"x y\"");
  EXPECT_EQ(root.children[1].bytes, 5u);
  // A member's start is its value's first byte, not its name's.
  auto member = *json_inspect_line(f.path, f.index, nullptr, 1, 0, 0);
  // Before the bracket come the brace and line feed (2 bytes), two spaces, "a" in quotes (3), the
  // colon and a space: 2 + 2 + 3 + 2 = 9.
  EXPECT_EQ(member.start, 9u);
  // With both limits at 0 the text and the list of children are left out, but the children are
  // still counted.
  EXPECT_FALSE(member.text.has_value());
  EXPECT_TRUE(member.children.empty());
  EXPECT_EQ(member.child_count, 2u);

  auto past = json_inspect_line(f.path, f.index, nullptr, 7, 1, 1);
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.message(), "Line 8 is past the end of the document.");
}

TEST(JsonInspectLine, HandlesBlankLinesTextLimitsAndPreviews) {
  auto dir = fw::test::fresh_dir("inspect-edges");
  // Named for their length with the two quotes: 118 + 2 = 120 characters and 119 + 2 = 121, on
  // either side of the preview's limit.
  std::string s120(118, 'x'), s121(119, 'x');
  std::string long_str(600, 'y');
  long_str.replace(477, 2, "é");  // bytes 478 and 479 of the capture (after the quote)
  std::string text =
      "[\n\n  \"" + s120 + "\",\n  \"" + s121 + "\",\n  \"" + long_str + "\",\n  {\"a\\qb\": 12345}\n]\n  \n\n";
  // Written directly, because the formatter would remove the blank lines this test is about.
  write_file(dir / "f.json", text);
  JobProgress progress;
  LineIndex index = *jsonl_index_build(dir / "f.json", progress);

  auto blank = json_inspect_line(dir / "f.json", index, nullptr, 1, 1 << 20, 10);
  ASSERT_TRUE(blank.ok()) << blank.message();
  EXPECT_EQ(blank->start_line, 2u);
  EXPECT_EQ(path_json(*blank), json::array({0}));

  auto root = *json_inspect_line(dir / "f.json", index, nullptr, 0, 1 << 20, 10);
  ASSERT_EQ(root.children.size(), 4u);
  EXPECT_EQ(root.children[0].preview, "\"" + s120 + "\"");  // exactly 120 characters
  EXPECT_EQ(root.children[1].preview, "\"" + s121 + "\xE2\x80\xA6");
  // 480 bytes captured, the é cut in half: its first byte shows as U+FFFD,
  // then the whole is cut to 120 characters.
  EXPECT_EQ(root.children[2].preview, "\"" + std::string(119, 'y') + "\xE2\x80\xA6");
  // The size is that of the whole value, 600 + 2 quotes, however short its preview.
  EXPECT_EQ(root.children[2].bytes, long_str.size() + 2);

  auto obj = *json_inspect_line(dir / "f.json", index, nullptr, 5, 1 << 20, 10);
  ASSERT_EQ(obj.children.size(), 1u);
  // \q is no JSON escape, so the name is shown as written.
  EXPECT_EQ(segment_json(*obj.children[0].key), "a\\qb");
  EXPECT_EQ(obj.children[0].preview, "12345");

  // These lines exist in the index, but no value starts on or after them, so the error differs
  // from the one for a line past the end.
  for (uint64_t line : {7u, 8u}) {
    auto trailing = json_inspect_line(dir / "f.json", index, nullptr, line, 1, 1);
    ASSERT_FALSE(trailing.ok());
    EXPECT_EQ(trailing.message(), "Nothing starts on that line.");
  }
  // Text up to exactly maxText bytes.
  auto node = *json_inspect_line(dir / "f.json", index, nullptr, 2, 1 << 20, 0);
  // This is the 120-byte string, so a limit of 120 returns the text and 119 leaves it out.
  uint64_t size = node.end - node.start;
  EXPECT_TRUE(json_inspect_line(dir / "f.json", index, nullptr, 2, size, 0)->text.has_value());
  EXPECT_FALSE(json_inspect_line(dir / "f.json", index, nullptr, 2, size - 1, 0)->text.has_value());
}

TEST(JsonInspectLine, TakesTheUnpassedLinesOfAMinifiedCopyWithoutBuffering) {
  auto dir = fw::test::fresh_dir("inspect-minify");
  std::string text = "[" + std::string(3 << 20, ' ') + "{\"a\":[1,2]},\"z\"]";
  Formatted f = format_into(dir, text, "minify");
  // The blanks between tokens are dropped, so the 3 MiB source becomes a single line of 17 bytes.
  EXPECT_EQ(f.index.num_lines, 1u);
  auto node = *json_inspect_line(f.path, f.index, &f.checkpoints, 0, 1 << 20, 5);
  EXPECT_EQ(*node.text, "[{\"a\":[1,2]},\"z\"]");
  // Only direct children count; the values inside the first element do not.
  EXPECT_EQ(node.child_count, 2u);
}

// Generated documents a few MiB large: every inspected line, through the
// checkpoints or from the start, gives the same node, and its text is the
// very value that nlohmann finds at its path.
TEST(JsonInspectLine, AgreesWithTheDocumentAtEveryPath) {
  auto dir = fw::test::fresh_dir("inspect-big");
  std::mt19937_64 rng(17);
  json doc = json::object();
  for (int i = 0; i < 3000; ++i) {
    json item = json::array();
    for (int k = 0; k < 6; ++k) item.push_back(test::random_value(rng, 4));
    // A brace list of pairs that each begin with a string becomes an object, so every item has the
    // members "values" and "n".
    doc["item" + std::to_string(i)] = {{"values", item}, {"n", i}};
  }
  Formatted f = format_into(dir, doc.dump(), "2");
  // With too few checkpoints the inspections below would hardly ever start in the middle of the
  // file.
  ASSERT_GT(f.checkpoints.size(), 2u);
  for (size_t k = 1; k < f.checkpoints.size(); ++k)
    EXPECT_GE(f.checkpoints[k].offset, f.checkpoints[k - 1].offset + kCheckpointSpacing);

  int checked = 0;
  for (uint64_t line = 0; line < f.index.num_lines; line += 89) {
    // The text limit is large enough for the root, whose text is the whole document.
    auto with = json_inspect_line(f.path, f.index, &f.checkpoints, line, 1 << 30, 50);
    ASSERT_TRUE(with.ok()) << with.message();
    if (checked % 8 == 0) {
      // From the start of the file, without checkpoints: the same node.
      auto without = json_inspect_line(f.path, f.index, nullptr, line, 1 << 30, 50);
      ASSERT_TRUE(without.ok());
      json a = inspected_node_json(*with), b = inspected_node_json(*without);
      // The time taken differs between two runs, so it is removed before comparing.
      a.erase("elapsedMs");
      b.erase("elapsedMs");
      ASSERT_EQ(a, b) << line;
    }
    // Names are appended as whole tokens, so one that contains a slash needs no escaping. The
    // random names do contain them.
    json::json_pointer pointer;
    for (const auto& s : with->path) {
      if (const auto* name = std::get_if<std::string>(&s))
        pointer /= *name;
      else
        pointer /= std::get<uint64_t>(s);
    }
    ASSERT_TRUE(with->text.has_value());
    // at() throws if the path leads nowhere, so this checks the path as well as the text.
    EXPECT_EQ(json::parse(*with->text), doc.at(pointer)) << line;
    // Each container entered adds one path segment and one ancestor, so the two lengths match.
    EXPECT_EQ(with->ancestors.size(), with->path.size());
    ++checked;
  }
  // Without this, a copy with too few lines would pass after hardly any checks.
  EXPECT_GT(checked, 100);
}

TEST(BuildStructureCheckpoints, KeepsOnlyTheStartForASmallCopyAndStopsWhenCancelled) {
  auto dir = fw::test::fresh_dir("checkpoints");
  Formatted f = format_into(dir, "[1,[2,{\"a\":3}]]");
  // The start is always a checkpoint: offset 0, with no container open.
  ASSERT_EQ(f.checkpoints.size(), 1u);
  EXPECT_EQ(f.checkpoints[0].offset, 0u);
  EXPECT_TRUE(f.checkpoints[0].stack.empty());
  std::vector<Block> blocks = {{0, 0}, {2u << 20, 10}};
  // Raised before the call, so the build must answer with the error and not with a list.
  std::atomic<bool> cancel{true};
  auto r = build_structure_checkpoints(f.path, blocks, cancel);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "Cancelled");
}

}  // namespace
}  // namespace fw::jsonlarge
