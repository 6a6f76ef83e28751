// Line edits: validation of a line text, cell writes (types, paths, number
// texts kept), the capacity rule, and the edit commands on open files,
// including the changed-column lists.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "jsonl/jsonl_edits.hpp"
#include "jsonl_edit_util.hpp"
#include "jsonl_test_util.hpp"
#include "support/test_support.hpp"

namespace fw::jsonl {
namespace {

namespace fs = std::filesystem;
using test::entry;
using test::open_in;
using test::write_file;

// Shared by two cases below, a line feed and a bare carriage return inside a record: both count as
// a line break.
const std::string kMultiLine =
    "This value spans multiple lines. A JSONL record must be a single line \xE2\x80\x94 minify it before saving.";

// Each text goes through jsonl_validate_line, which returns the trimmed line or a refusal. The
// cases also fix the order of the checks: trimming comes first, so a final line feed does not make
// a second line, and white space that holds a line feed is refused as empty, not as several lines.
TEST(JsonlEdits, ValidatesALineText) {
  struct Case {
    std::string text;
    std::string want;  // the stored text, or the start of the refusal
    // Also decides how `want` is compared: in full for an accepted text, as a prefix for a refused
    // one.
    bool ok;
  };
  // Columns count from 1, in characters. In {"a":1} {"b":2} the first object fills columns 1 to 7,
  // the space is 8, so the second brace is met at 9. The accented key takes two bytes but one
  // column, which puts the q after the backslash at 8 instead of 9. A bad number is placed at its
  // first character, so 12-3 is reported at 6. The 200 nested arrays get the depth refusal, not
  // the one about needing an object.
  const Case cases[] = {
      {"  \t{\"a\":1}\n", "{\"a\":1}", true},
      {"\xC2\xA0{\"a\": 1 ,\"b\":[ ]}\xE3\x80\x80", "{\"a\": 1 ,\"b\":[ ]}", true},  // U+00A0, U+3000 trimmed
      {"{\"a\":1}\n{\"b\":2}", kMultiLine, false},
      {"{\"a\":\"x\ry\"}", kMultiLine, false},
      {"[1,2]", "A JSONL record must be a JSON object.", false},
      {"\"text\"", "A JSONL record must be a JSON object.", false},
      {"   \n\t ", "A line cannot be empty. Delete the row instead.", false},
      {"\xE3\x80\x80", "A line cannot be empty. Delete the row instead.", false},
      {"{\"a\":1} {\"b\":2}", "Not valid JSON: trailing characters at column 9", false},
      {"{\"a\":01}", "Not valid JSON: ", false},
      {"{\"a\":}", "Not valid JSON: expected a value at column 6", false},
      {"{\"a\":1", "Not valid JSON: unexpected end of text", false},
      {"{\"a\":\"\\x\"}", "Not valid JSON: invalid escape", false},
      // Each fault of a word, number or string, at the column (in characters) where it was met.
      {"{\"a\":\"x\x01\"}", "Not valid JSON: control character in a string at column 8", false},
      {"{\"a\":\"\\\x01\"}", "Not valid JSON: invalid escape at column 8", false},
      {"{\"\xC3\xA9\":\"\\q\"}", "Not valid JSON: invalid escape at column 8", false},
      {"{\"a\":\"\\u12g4\"}", "Not valid JSON: invalid \\u escape at column 8", false},
      {"{\"a\":\"\\u12\"}", "Not valid JSON: invalid \\u escape at column 8", false},
      {"{\"a\":\"\\", "Not valid JSON: unexpected end of text at column 8", false},
      {"{\"a\":\"x", "Not valid JSON: unexpected end of text at column 8", false},
      {"{\"a\":12-3}", "Not valid JSON: invalid number at column 6", false},
      {"{\"a\":1.5e}", "Not valid JSON: invalid number at column 6", false},
      {"{\"a\":-}", "Not valid JSON: invalid number at column 6", false},
      {"{\"a\":tru}", "Not valid JSON: invalid literal at column 6", false},
      {"{\"a\" 1}", "Not valid JSON: expected `:` at column 6", false},
      {"{\"a\":1 2}", "Not valid JSON: expected `,` or `}` at column 8", false},
      {"{\"a\":[1 2]}", "Not valid JSON: expected `,` or `]` at column 9", false},
      {"{1:2}", "Not valid JSON: expected a quoted key at column 2", false},
      {std::string(200, '[') + std::string(200, ']'), "Not valid JSON: nesting deeper than 128 levels", false},
  };
  for (const auto& c : cases) {
    auto r = jsonl_validate_line(c.text);
    // Stops the test on a mismatch, because the checks below read the value or the message
    // according to c.ok.
    ASSERT_EQ(r.ok(), c.ok) << c.text << " -> " << (r.ok() ? *r : r.message());
    if (c.ok) {
      EXPECT_EQ(*r, c.want);
    } else {
      // Only the start is compared, since some cases leave out the column or the reason that
      // follows.
      EXPECT_TRUE(r.message().starts_with(c.want)) << c.text << " -> " << r.message();
    }
  }
}

// The member's present kind decides how the typed text is stored. A number member takes a valid
// number as typed and turns into a string otherwise; null stays null for blank text or "null"; a
// boolean takes " false " as false. Strings, arrays and absent keys end up as strings, even for
// "42" or "[2]".
TEST(JsonlEdits, CellWritesFollowTheMembersKindAndKeepNumberTexts) {
  using Path = std::vector<std::string>;
  struct Case {
    const char* what;
    std::string line;
    // One key per level of nesting; the refusals show the same path joined with dots.
    Path path;
    std::string value;
    std::string want;  // the new line, or the refusal
    // Defaults to true, so only the refusals at the end of the table spell it out.
    bool ok = true;
  };
  // A write rebuilds the whole line with sorted keys and no spacing, so members that were not
  // touched move too: b before a comes out as a before b. Number texts must pass through unparsed:
  // 9007199254740993 is 2^53 + 1, which a double would round, and 1.10 would lose its zero. 1e400
  // is well formed but beyond a double's range, so it is stored as a string.
  const Case cases[] = {
      {"canonical form", R"({"b": 1, "a": {"x": true}})", {"a", "x"}, " false ", R"({"a":{"x":false},"b":1})"},
      {"large integers and number forms survive",
       R"({"id":123456789012345678901234567890,"p":1.10,"e":1E+2,"n":-0.0,"s":"x"})",
       {"s"},
       "y",
       R"({"e":1E+2,"id":123456789012345678901234567890,"n":-0.0,"p":1.10,"s":"y"})"},
      {"numbers inside arrays and nested objects survive",
       R"({"a":[1.50,{"k":9007199254740993}],"z":0})",
       {"z"},
       "1",
       R"({"a":[1.50,{"k":9007199254740993}],"z":1})"},
      {"number typed", R"({"n":3})", {"n"}, " 7 ", R"({"n":7})"},
      {"number keeps the typed form", R"({"n":3})", {"n"}, "2.50", R"({"n":2.50})"},
      {"number not a number", R"({"n":3})", {"n"}, "12abc", R"({"n":"12abc"})"},
      {"number out of double range", R"({"n":3})", {"n"}, "1e400", R"({"n":"1e400"})"},
      {"null from empty", R"({"v":null})", {"v"}, "  ", R"({"v":null})"},
      {"null from null", R"({"v":null})", {"v"}, "null", R"({"v":null})"},
      {"null to text", R"({"v":null})", {"v"}, "x", R"({"v":"x"})"},
      {"boolean to text is trimmed", R"({"v":true})", {"v"}, " yes ", R"({"v":"yes"})"},
      {"string stays a string", R"({"v":"a"})", {"v"}, "42", R"({"v":"42"})"},
      {"array member becomes text", R"({"v":[1]})", {"v"}, "[2]", R"({"v":"[2]"})"},
      {"absent key becomes text", R"({"a":1})", {"b"}, "true", R"({"a":1,"b":"true"})"},
      {"objects made along the path", R"({"z":1})", {"a", "b", "c"}, "v", R"({"a":{"b":{"c":"v"}},"z":1})"},
      {"repeated key: the last value", R"({"k":1,"k":2,"a":0})", {"a"}, "5", R"({"a":5,"k":2})"},
      {"strings escaped afresh", R"({"s":"\u00e9\/\t","t":0})", {"t"}, "1", "{\"s\":\"\xC3\xA9/\\t\",\"t\":1}"},
      {"control characters in the value", R"({"s":"a"})", {"s"}, std::string("a\x01\"b", 4), R"({"s":"a\u0001\"b"})"},
      {"a step that is not an object",
       R"({"a":5})",
       {"a", "b", "c"},
       "v",
       "`a` is not an object on this line, so `a.b.c` cannot be set inside it.",
       false},
      {"the parent is not an object",
       R"({"a":{"b":5}})",
       {"a", "b", "c"},
       "v",
       "`a.b.c` does not live in an object on this line.",
       false},
      {"the line is an array", "[1,2]", {"a"}, "v", "`a` does not live in an object on this line.", false},
      {"the line is not JSON",
       "{oops",
       {"a"},
       "v",
       "This line is not valid JSON, so one field cannot be replaced in it: expected a quoted key at column 2",
       false},
  };
  for (const auto& c : cases) {
    auto r = jsonl_set_key_in_line(c.line, c.path, c.value);
    ASSERT_EQ(r.ok(), c.ok) << c.what << ": " << (r.ok() ? *r : r.message());
    // One comparison serves both outcomes; unlike the validation test, a refusal must match to its
    // last character.
    EXPECT_EQ(c.ok ? *r : r.message(), c.want) << c.what;
  }
}

// Runs as one sequence on a single open file: each step builds on the texts and marks left by the
// steps before it, so moving a block changes the counts expected later.
TEST(JsonlEdits, CommandsOnAnOpenFile) {
  const fs::path dir = fw::test::fresh_dir("jsonl-edit-cmds");
  // Four lines, numbered from 0: two objects with differing members, an array that has no cells to
  // write, and a short object that only receives a deletion mark.
  write_file(dir / "e.jsonl",
             "{\"id\":1,\"user\":{\"name\":\"ann\",\"tags\":[1, 2]},\"n\":10}\n"
             "{\"id\":2,\"user\":{\"name\":\"bob\"},\"n\":20}\n"
             "[1,2]\n"
             "{\"id\":4}\n");
  JsonlFiles files;
  const std::string id = open_in(files, dir / "e.jsonl");
  // The status of a file without edits. It is compared as dumped text, so the order of the keys
  // counts as well.
  const std::string status0 = R"({"editedLines":0,"deletedLines":0,"bytes":0,"full":false})";

  // A bad text is refused before the id is looked up.
  EXPECT_EQ(jsonl_set_line(files, "gone", 0, "[1]").error().message, "A JSONL record must be a JSON object.");
  EXPECT_EQ(jsonl_set_line(files, "gone", 0, "{}").error().message, "That file is no longer open");
  // Row 4 is one past the last line. The text {} is valid, so the refusal can only come from the
  // row check.
  EXPECT_EQ(jsonl_set_line(files, id, 4, "{}").error().message, "There is no line 4 in this file.");
  EXPECT_EQ(jsonl_toggle_delete_line(files, id, 4).error().message, "There is no line 4 in this file.");

  auto st = jsonl_set_line(files, id, 1, "  {\"n\":21,  \"id\":2}\n");
  ASSERT_TRUE(st.ok()) << st.message();
  // 17 is the length of {"n":21,  "id":2}: the outer spaces and the line feed are gone, while the
  // two inner spaces and the key order stay as typed.
  EXPECT_EQ(st->dump(), R"({"editedLines":1,"deletedLines":0,"bytes":17,"full":false})");
  // A cell write on an edited line changes the stored text, not the file's line.
  ASSERT_TRUE(jsonl_set_cell(files, id, 1, 0, "5").ok());
  EXPECT_EQ(entry(files, id)->edits.edited.at(1), R"({"id":5,"n":21})");

  // Columns: id, user.name, user.tags, n.
  const auto& cols = entry(files, id)->columns;
  ASSERT_EQ(cols.size(), 4u);
  EXPECT_EQ(jsonl_set_cell(files, id, 0, 9, "x").error().message, "This file has no column 9.");
  // The rewrite puts n before user and turns [1, 2] into [1,2], which is what the changed-column
  // check further down picks up.
  ASSERT_TRUE(jsonl_set_cell(files, id, 0, 1, "ann").ok());  // same value: reordered only
  EXPECT_EQ(jsonl_set_cell(files, id, 2, 0, "x").error().message, "`id` does not live in an object on this line.");

  // Deletion marks, independent of the texts.
  EXPECT_EQ(*jsonl_toggle_delete_line(files, id, 3), true);
  EXPECT_EQ(*jsonl_toggle_delete_line(files, id, 1), true);
  EXPECT_EQ(*jsonl_toggle_delete_line(files, id, 0), true);
  EXPECT_EQ(*jsonl_toggle_delete_line(files, id, 0), false);
  EXPECT_EQ(*jsonl_deleted_lines(files, id), (std::vector<uint64_t>{1, 3}));

  // Changed columns: line 0 only lost its spacing inside the nested array
  // (shown whole, so it counts); line 1 changed id, lost user.name, changed n.
  auto edited = jsonl_edited_lines(files, id);
  ASSERT_TRUE(edited.ok());
  EXPECT_EQ(edited->dump(), R"([{"line":0,"columns":[2]},{"line":1,"columns":[0,1,3]}])");

  // Reverting keeps the deletion mark; reverting a clean line changes nothing.
  auto reverted = jsonl_revert_line(files, id, 1);
  ASSERT_TRUE(reverted.ok());
  EXPECT_EQ((*reverted)["editedLines"], 1);
  EXPECT_EQ((*reverted)["deletedLines"], 2);
  EXPECT_EQ(jsonl_revert_line(files, id, 3)->dump(), reverted->dump());

  // While a save runs the store is frozen.
  entry(files, id)->saving = true;
  const std::string busy = "This file is being saved. Wait for the save to finish, then edit again.";
  EXPECT_EQ(jsonl_set_line(files, id, 0, "{}").error().message, busy);
  EXPECT_EQ(jsonl_set_cell(files, id, 0, 0, "1").error().message, busy);
  EXPECT_EQ(jsonl_toggle_delete_line(files, id, 0).error().message, busy);
  EXPECT_EQ(jsonl_revert_line(files, id, 0).error().message, busy);
  EXPECT_EQ(jsonl_discard_edits(files, id).error().message, busy);
  // Reading the status is still allowed during a save, and the count shows that none of the
  // refused calls changed the store.
  EXPECT_EQ((*jsonl_edit_status(files, id))["editedLines"], 1);
  entry(files, id)->saving = false;

  // Discarding drops the remaining text and both deletion marks together, unlike the revert above,
  // which kept the mark.
  EXPECT_EQ(jsonl_discard_edits(files, id)->dump(), status0);
  EXPECT_TRUE(jsonl_deleted_lines(files, id)->empty());

  // A read-only file refuses changes but answers the rest.
  entry(files, id)->read_only = true;
  const std::string ro = "This file is read-only. Save a local copy before editing it.";
  EXPECT_EQ(jsonl_set_line(files, id, 0, "{}").error().message, ro);
  EXPECT_EQ(jsonl_set_cell(files, id, 0, 0, "1").error().message, ro);
  EXPECT_EQ(jsonl_toggle_delete_line(files, id, 0).error().message, ro);
  // Reverting and discarding add no change of their own, so they succeed here and return the
  // status of a clean file.
  EXPECT_EQ(jsonl_revert_line(files, id, 0)->dump(), status0);
  EXPECT_EQ(jsonl_discard_edits(files, id)->dump(), status0);
}

// Goes through the command dispatcher to check that an edit shows up both in the single line and
// in the page of columns. The number 18446744073709551617 is 2^64 + 1, one more than an unsigned
// 64-bit integer can wrap to zero with, so it survives only as text.
TEST(JsonlEdits, PagesShowTheEditedText) {
  const fs::path dir = fw::test::fresh_dir("jsonl-edit-page");
  write_file(dir / "p.jsonl", "{\"a\":1,\"big\":18446744073709551617}\n{\"a\":2}\n");
  auto& app = fw::test::headless_app();
  using J = nlohmann::ordered_json;
  auto opened = fw::test::invoke(app, "jsonl_open",
                                 J{{"source", {{"kind", "local"}, {"path", (dir / "p.jsonl").string()}}}}.dump());
  ASSERT_TRUE(opened.ok) << opened.value;
  const J id = opened.value["id"];
  auto set = fw::test::invoke(app, "jsonl_set_cell", J{{"id", id}, {"row", 0}, {"column", 0}, {"value", "9"}}.dump());
  ASSERT_TRUE(set.ok) << set.value;
  auto line = fw::test::invoke(app, "jsonl_get_line", J{{"id", id}, {"row", 0}}.dump());
  EXPECT_EQ(line.value, R"({"a":9,"big":18446744073709551617})");
  auto page =
      fw::test::invoke(app, "jsonl_read_window", J{{"id", id}, {"start", 0}, {"limit", 5}, {"columns", {0, 1}}}.dump());
  // A page holds one list of values per column. Numbers arrive as strings, and the limit of 5
  // simply yields the two lines there are.
  EXPECT_EQ(page.value["columns"][0]["values"].dump(), R"(["9","2"])");
  // The second line has no `big` member, which is reported as null, not as an empty string.
  EXPECT_EQ(page.value["columns"][1]["values"].dump(), R"(["18446744073709551617",null])");
  // A negative row must be refused, not turned into some large line number.
  auto bad = fw::test::invoke(app, "jsonl_set_line", J{{"id", id}, {"row", -1}, {"text", "{}"}}.dump());
  EXPECT_FALSE(bad.ok);
  fw::test::invoke(app, "jsonl_close", J{{"id", id}}.dump());
}

}  // namespace
}  // namespace fw::jsonl
