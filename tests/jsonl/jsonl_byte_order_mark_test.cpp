// A file that begins with a UTF-8 byte-order mark, as some editors and
// exporters write them: its first line is read past the mark by every
// reader (index, pages, cells, lines, filters, exports), and a save keeps
// the mark at the start of the file, whatever happens to the first line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "jsonl/jsonl_index.hpp"
#include "jsonl_command_util.hpp"
#include "jsonl_test_util.hpp"
#include "support/job_test_util.hpp"
#include "support/test_support.hpp"

namespace fw::jsonl {
namespace {

using fw::test::call;
using fw::test::ok;
using J = nlohmann::ordered_json;
using test::channel_events;
using test::filtered_rows;
using test::open_local_file;

// The three bytes are U+FEFF in UTF-8. This constant must stay above kLines, whose initializer
// reads it: constants of one file are initialized in the order they are written.
const std::string kMark = "\xEF\xBB\xBF";
// The first line ends in CR LF and the second in LF alone, so a save or a whole-file export that
// evened out the line ends would fail the byte comparisons below.
const std::string kLines = kMark + "{\"a\":1,\"s\":\"x\"}\r\n{\"a\":2,\"s\":\"y\"}\n";

TEST(JsonlByteOrderMark, TheIndexLooksAtTheFirstLinePastTheMark) {
  const fs::path dir = fw::test::fresh_dir("jsonl-bom-index");
  struct Case {
    std::string bytes;
    std::vector<uint64_t> suspects;
  };
  // A line is expected as suspect when its first byte past the mark is not an opening brace: an
  // array or an empty line after the mark gives {0}. Just one mark is skipped, so with two of them
  // the second counts as the line's own text.
  const Case cases[] = {
      {kLines, {}},
      {kMark + "[1]\n{}\n", {0}},
      {kMark + "\n{}\n", {0}},
      {"{}\n" + kMark + "{}\n", {1}},  // only the file's first bytes are a mark
      {kMark + kMark + "{}\n{}\n", {0}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path p = dir / ("f" + std::to_string(n++) + ".jsonl");
    test::write_file(p, c.bytes);
    auto index = jsonl_index_build(p);
    ASSERT_TRUE(index.ok()) << index.message();
    // n was already raised when the file was named, so a failure that prints 1 is about f0.jsonl,
    // the first case.
    EXPECT_EQ(index->suspect_lines, c.suspects) << n;
    EXPECT_EQ(index->suspect_total, c.suspects.size()) << n;
    EXPECT_EQ(index->num_lines, 2u) << n;
  }
}

TEST(JsonlByteOrderMark, PagesLinesCellsFiltersAndExportsReadTheFirstLine) {
  const fs::path dir = fw::test::fresh_dir("jsonl-bom-read");
  test::write_file(dir / "m.jsonl", kLines);
  const J info = open_local_file(dir / "m.jsonl");
  const J id = info["id"];
  EXPECT_EQ(info["suspectTotal"], 0);
  ASSERT_EQ(info["columns"].size(), 2u);
  // Both lines hold "a"; a count of 1 would mean that the first line was not read as an object
  // because of its mark.
  EXPECT_EQ(info["columns"][0]["present"], 2);

  J page = ok("jsonl_read_window", {{"id", id}, {"start", 0}, {"limit", 10}, {"columns", {0, 1}}});
  EXPECT_EQ(page["columns"][0]["values"], J({"1", "2"}));
  EXPECT_EQ(page["columns"][1]["values"], J({"x", "y"}));
  EXPECT_EQ(page["badRows"], J::array());
  // The text comes back without the mark and without the CR of its line end.
  EXPECT_EQ(ok("jsonl_get_line", {{"id", id}, {"row", 0}}), "{\"a\":1,\"s\":\"x\"}");
  EXPECT_EQ(ok("jsonl_get_cell", {{"id", id}, {"row", 0}, {"column", 1}}), "x");

  const J x_is = {{"combine", "all"},
                  {"predicates", {{{"kind", "text"}, {"column", 1}, {"op", "equals"}, {"value", "x"}}}}};
  EXPECT_EQ(filtered_rows(id, x_is, 1), J::array({0}));
  EXPECT_EQ(filtered_rows(id, {{"combine", "all"}, {"quickSearch", {{"text", "X"}}}}, 2), J::array({0}));
  EXPECT_EQ(filtered_rows(id, {{"combine", "all"}, {"quickSearch", {{"text", "x"}, {"caseSensitive", true}}}}, 3),
            J::array({0}));
  EXPECT_EQ(filtered_rows(id, {{"combine", "all"}, {"badLinesOnly", true}}, 4), J::array());
  // The filter result stays with the open file, and the last one kept no lines, so it is cleared
  // before the exports that expect both lines.
  EXPECT_EQ(call("jsonl_filter_clear", {{"id", id}}).value, nullptr);

  struct Export {
    J options;
    std::string want;
  };
  const Export exports[] = {
      {{{"format", "csv"}, {"header", true}}, "a,s\n1,x\n2,y\n"},
      {{{"format", "jsonl"}, {"rows", {0}}}, "{\"a\":1,\"s\":\"x\"}\n"},
      {{{"format", "jsonl"}, {"columns", {1}}}, "{\"s\":\"x\"}\n{\"s\":\"y\"}\n"},
      {{{"format", "jsonl"}}, kLines},  // the whole file, byte for byte
  };
  // Numbers 10 to 13 keep clear of channels 1 to 4, which the filters used.
  int channel = 10;
  for (const Export& e : exports) {
    J options = e.options;
    options["path"] = (dir / "out").string();
    auto run = call("jsonl_export",
                    {{"id", id}, {"options", options}, {"onEvent", "__CHANNEL__:" + std::to_string(channel++)}});
    ASSERT_TRUE(run.ok) << run.value;
    EXPECT_EQ(fw::test::read_all(dir / "out"), e.want) << e.options;
  }
  call("jsonl_close", {{"id", id}});
}

TEST(JsonlByteOrderMark, ASaveKeepsTheMark) {
  const fs::path dir = fw::test::fresh_dir("jsonl-bom-save");
  struct Case {
    const char* what;
    J edit;  // the command and its arguments, less the id
    std::string want;
  };
  // An edited or replaced first line keeps its CR LF. A deleted one takes its line end with it,
  // and the mark then stands before the former second line. The value "3" is written as a bare
  // number, "z" as a quoted string.
  const Case cases[] = {
      {"a cell of the first line",
       {{"cmd", "jsonl_set_cell"}, {"row", 0}, {"column", 1}, {"value", "z"}},
       kMark + "{\"a\":1,\"s\":\"z\"}\r\n{\"a\":2,\"s\":\"y\"}\n"},
      {"the first line replaced",
       {{"cmd", "jsonl_set_line"}, {"row", 0}, {"text", "{\"b\":true}"}},
       kMark + "{\"b\":true}\r\n{\"a\":2,\"s\":\"y\"}\n"},
      {"the first line deleted", {{"cmd", "jsonl_toggle_delete_line"}, {"line", 0}}, kMark + "{\"a\":2,\"s\":\"y\"}\n"},
      {"another line edited",
       {{"cmd", "jsonl_set_cell"}, {"row", 1}, {"column", 0}, {"value", "3"}},
       kMark + "{\"a\":1,\"s\":\"x\"}\r\n{\"a\":3,\"s\":\"y\"}\n"},
  };
  int channel = 1;
  for (const Case& c : cases) {
    // Each case writes a new file, so no edit reaches the next one. The number is also the save's
    // channel and goes up there.
    const fs::path p = dir / ("f" + std::to_string(channel) + ".jsonl");
    test::write_file(p, kLines);
    const J id = open_local_file(p)["id"];
    J args = c.edit;
    // The name is copied out before the erase, since the remaining members are passed on as the
    // command's arguments.
    const std::string cmd = args["cmd"];
    args.erase("cmd");
    args["id"] = id;
    auto edited = call(cmd, args);
    ASSERT_TRUE(edited.ok) << c.what << ": " << edited.value;
    auto saved = call("jsonl_save", {{"id", id}, {"onEvent", "__CHANNEL__:" + std::to_string(channel++)}});
    ASSERT_TRUE(saved.ok) << c.what << ": " << saved.value;
    // The save tells its outcome through events, so the last one is checked as well as the call's
    // own result.
    EXPECT_EQ(channel_events(saved).back()["type"], "done") << c.what;
    EXPECT_EQ(fw::test::read_all(p), c.want) << c.what;
    // The saved file reads as it did: its first line past the mark.
    EXPECT_EQ(ok("jsonl_read_window", {{"id", id}, {"start", 0}, {"limit", 10}, {"columns", {0}}})["badRows"],
              J::array())
        << c.what;
    call("jsonl_close", {{"id", id}});
  }
}

}  // namespace
}  // namespace fw::jsonl
