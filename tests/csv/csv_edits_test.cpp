// The edit buffer: splicing a cell into a record, the line-break check, the
// capacity rule, the eight commands through the dispatcher, refusals on
// read-only files and during a save, and concurrent cell edits of one row.
#include "csv/csv_edits.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "csv_job_util.hpp"
#include "csv_test_util.hpp"
#include "support/test_support.hpp"

namespace fw::csv {
namespace {

using fw::test::err;
using fw::test::ok;

namespace fs = std::filesystem;
using testing::write_file;

// Replaces one field of a raw record and leaves the bytes of the other fields alone. The new value
// is quoted only if it needs to be under the given dialect. A column past the last field is
// reached by adding empty fields: in "a,b", column 3 needs an empty column 2 first, which gives
// "a,b,,x".
TEST(CsvEdits, SetCellRecord) {
  struct Case {
    std::string record;
    uint64_t column;
    std::string value;
    char d, q;
    std::string expected;
  };
  const Case cases[] = {
      {"a,\"b,c\",d", 1, "x\"y", ',', '"', "a,\"x\"\"y\",d"},          // quoted with the quote doubled
      {"a,\"b,c\",d", 1, "plain", ',', '"', "a,plain,d"},              // bare, old quotes gone
      {"\"q\"\"1\",b,\"c\"", 1, "z", ',', '"', "\"q\"\"1\",z,\"c\""},  // other fields keep their bytes
      {"a,b", 3, "x", ',', '"', "a,b,,x"},
      {"a,b", 4, "x", ',', '"', "a,b,,,x"},
      {"", 0, "v", ',', '"', "v"},
      {"", 0, "a,b", ',', '"', "\"a,b\""},
      {"a;'b;c'", 1, "it's", ';', '\'', "a;'it''s'"},
      {"a\tb", 0, "line\nbreak", '\t', '"', "\"line\nbreak\"\tb"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(csv_set_cell_record(c.record, c.column, c.value, c.d, c.q), c.expected) << c.record;
}

// One line end at the end of the text is dropped before the check, whether LF, CR LF or CR alone.
// What is left must be a single record: a CR in the middle is kept as data, a line feed passes
// only inside quotes, and a quote left open is refused with its own sentence.
TEST(CsvEdits, LineBreakCheck) {
  const std::string split =
      "This value contains a line break outside a quoted field, which would split it into two rows. Put the value in "
      "quotes, or remove the break.";
  const std::string open =
      "This value leaves a quoted field open, which would join it with the rows after it. Close the quote, or remove "
      "it.";
  struct Case {
    std::string text;
    std::optional<std::string> stored;
    std::string refusal;
  };
  const Case cases[] = {
      {"abc\n", "abc", ""},
      {"abc\r\n", "abc", ""},
      {"abc\r", "abc", ""},
      {"", "", ""},
      {"a\rb", "a\rb", ""},
      {"\"a\nb\",c", "\"a\nb\",c", ""},
      {"a\"b", "a\"b", ""},  // a quote in mid-field opens nothing
      {"a\nb", std::nullopt, split},
      {"a,b\r\nc,d\r\n", std::nullopt, split},
      {"x,\"open", std::nullopt, open},
  };
  for (const auto& c : cases) {
    auto got = csv_check_line_breaks(c.text, ',', '"');
    // The two results must agree before either is read, so a case that wrongly succeeds or fails
    // stops here instead of reading an absent value.
    ASSERT_EQ(got.ok(), c.stored.has_value()) << c.text;
    if (got.ok()) {
      EXPECT_EQ(*got, *c.stored);
    } else {
      EXPECT_EQ(got.message(), c.refusal);
    }
  }
}

// Opens the file in the shared headless app, so its id works for later commands and for lookups in
// that app's CsvFiles state.
Json open_file(const fs::path& p) {
  return ok("csv_open", {{"source", {{"kind", "local"}, {"path", p.string()}}}})["id"];
}

// Follows one file through the edit commands. The steps build on each other: the byte counts and
// row lists expected later come from the edits left in place earlier, so moving a step changes the
// numbers after it.
TEST(CsvEdits, CommandsEndToEnd) {
  const fs::path dir = fw::test::fresh_dir("edits");
  write_file(dir / "e.csv", "h1,h2,h3\na,\"b,1\",c\nd,e,f\ng,h,i\n");
  const Json id = open_file(dir / "e.csv");

  // Row 0 is record 1; the second cell edit builds on the first.
  EXPECT_EQ(ok("csv_set_cell", {{"id", id}, {"row", 0}, {"column", 1}, {"value", "x"}}).dump(),
            R"({"editedRows":1,"deletedRows":0,"bytes":5,"full":false})");
  // The stored record is now "say ""hi""",x,c, which takes 16 bytes; before this edit it was a,x,c
  // with 5. Only the current text of a row counts towards the total.
  ok("csv_set_cell", {{"id", id}, {"row", 0}, {"column", 0}, {"value", "say \"hi\""}});
  EXPECT_EQ(ok("csv_get_record", {{"id", id}, {"row", 0}}), "\"say \"\"hi\"\"\",x,c");
  EXPECT_EQ(ok("csv_get_cell", {{"id", id}, {"row", 0}, {"column", 0}}), "say \"hi\"");
  // The columns come back in ascending order although column 1 was edited first.
  EXPECT_EQ(ok("csv_edited_rows", {{"id", id}}).dump(), R"([{"row":0,"columns":[0,1]}])");

  // A whole record: its line end is dropped; a break outside quotes refused.
  ok("csv_set_record", {{"id", id}, {"row", 2}, {"text", "p,q,r\r\n"}});
  EXPECT_EQ(ok("csv_get_record", {{"id", id}, {"row", 2}}), "p,q,r");
  EXPECT_EQ(err("csv_set_record", {{"id", id}, {"row", 2}, {"text", "p\nq"}}),
            "This value contains a line break outside a quoted field, which would split it into two rows. Put the "
            "value in quotes, or remove the break.");
  EXPECT_EQ(ok("csv_get_record", {{"id", id}, {"row", 2}}), "p,q,r");
  // A row set as a whole record lists no columns, since no single cell was edited.
  EXPECT_EQ(ok("csv_edited_rows", {{"id", id}}).dump(), R"([{"row":0,"columns":[0,1]},{"row":2,"columns":[]}])");

  // The answer is the new state: true when the row is now marked deleted, false when the mark was
  // taken off. Row 1 is toggled twice, so only row 2 stays marked.
  EXPECT_EQ(ok("csv_toggle_delete_row", {{"id", id}, {"row", 2}}), true);
  EXPECT_EQ(ok("csv_toggle_delete_row", {{"id", id}, {"row", 1}}), true);
  EXPECT_EQ(ok("csv_toggle_delete_row", {{"id", id}, {"row", 1}}), false);
  EXPECT_EQ(ok("csv_deleted_rows", {{"id", id}}), Json({2}));
  // 21 bytes are the 16 of row 0 and the 5 of "p,q,r". The deletion mark adds none.
  EXPECT_EQ(ok("csv_edit_status", {{"id", id}}).dump(), R"({"editedRows":2,"deletedRows":1,"bytes":21,"full":false})");

  // A revert lowers the bytes and keeps the deletion mark.
  EXPECT_EQ(ok("csv_revert_row", {{"id", id}, {"row", 2}}).dump(),
            R"({"editedRows":1,"deletedRows":1,"bytes":16,"full":false})");
  // Reverting a row that has no edit succeeds and changes nothing.
  EXPECT_EQ(ok("csv_revert_row", {{"id", id}, {"row", 2}})["bytes"], 16);
  EXPECT_EQ(ok("csv_deleted_rows", {{"id", id}}), Json({2}));
  EXPECT_EQ(ok("csv_discard_edits", {{"id", id}}).dump(), R"({"editedRows":0,"deletedRows":0,"bytes":0,"full":false})");
  EXPECT_EQ(ok("csv_get_record", {{"id", id}, {"row", 0}}), "a,\"b,1\",c");

  const std::string no_row = "There is no row 3 in this file.";
  EXPECT_EQ(err("csv_set_cell", {{"id", id}, {"row", 3}, {"column", 0}, {"value", "v"}}), no_row);
  EXPECT_EQ(err("csv_set_record", {{"id", id}, {"row", 3}, {"text", "v"}}), no_row);
  EXPECT_EQ(err("csv_toggle_delete_row", {{"id", id}, {"row", 3}}), no_row);
  for (const char* name : {"csv_edit_status", "csv_deleted_rows", "csv_edited_rows", "csv_discard_edits"})
    EXPECT_EQ(err(name, {{"id", "gone"}}), "That file is no longer open");

  // A file whose index counts only the header has no row 0.
  write_file(dir / "h.csv", "h1,h2\n");
  // The header is record 0 and row 0 would be record 1, which this file lacks. Both an edit and a
  // deletion must notice that.
  const Json hid = open_file(dir / "h.csv");
  EXPECT_EQ(err("csv_set_cell", {{"id", hid}, {"row", 0}, {"column", 0}, {"value", "v"}}),
            "There is no row 0 in this file.");
  EXPECT_EQ(err("csv_toggle_delete_row", {{"id", hid}, {"row", 0}}), "There is no row 0 in this file.");
}

// The edit touches column 1 only, yet the stray byte 0xFF in column 0 comes back as U+FFFD (EF BF
// BD), because the stored record is text for the whole row.
TEST(CsvEdits, InvalidUtf8IsReplacedInTheWholeRecord) {
  const fs::path dir = fw::test::fresh_dir("edits-utf8");
  write_file(dir / "u.csv", "a,b\nx\xFF,y\n");
  const Json id = open_file(dir / "u.csv");
  ok("csv_set_cell", {{"id", id}, {"row", 0}, {"column", 1}, {"value", "z"}});
  EXPECT_EQ(ok("csv_get_record", {{"id", id}, {"row", 0}}), "x\xEF\xBF\xBD,z");
}

// The two flags are set directly on the open file, under the mutex that guards it, so the refusals
// can be checked without a real read-only source or a save that has to be caught midway.
TEST(CsvEdits, RefusedOnReadOnlyFilesAndWhileSaving) {
  const fs::path dir = fw::test::fresh_dir("edits-refused");
  write_file(dir / "r.csv", "a,b\n1,2\n");
  const Json id = open_file(dir / "r.csv");
  auto file = fw::test::headless_app().state().get<CsvFiles>().find(id.get<std::string>());
  ASSERT_TRUE(file);
  // Stored while editing is still allowed, so that the revert below has an edit to remove.
  ok("csv_set_record", {{"id", id}, {"row", 0}, {"text", "3,4"}});
  {
    std::lock_guard lock(fw::test::headless_app().state().get<CsvFiles>().mutex);
    file->read_only = true;
  }
  const std::string read_only = "This file is read-only. Save a local copy before editing it.";
  EXPECT_EQ(err("csv_set_cell", {{"id", id}, {"row", 0}, {"column", 0}, {"value", "v"}}), read_only);
  EXPECT_EQ(err("csv_set_record", {{"id", id}, {"row", 0}, {"text", "v"}}), read_only);
  EXPECT_EQ(err("csv_toggle_delete_row", {{"id", id}, {"row", 0}}), read_only);
  // A read-only file still lets an edit be dropped; only adding edits or deletion marks is
  // refused.
  EXPECT_EQ(ok("csv_revert_row", {{"id", id}, {"row", 0}})["editedRows"], 0);
  {
    std::lock_guard lock(fw::test::headless_app().state().get<CsvFiles>().mutex);
    file->read_only = false;
    file->saving = true;
  }
  // Reading the status goes on working during a save, while the five commands that change the
  // buffer, revert and discard included, are refused.
  ok("csv_edit_status", {{"id", id}});
  const std::string saving = "This file is being saved. Wait for the save to finish, then edit again.";
  EXPECT_EQ(err("csv_set_cell", {{"id", id}, {"row", 0}, {"column", 0}, {"value", "v"}}), saving);
  EXPECT_EQ(err("csv_set_record", {{"id", id}, {"row", 0}, {"text", "v"}}), saving);
  EXPECT_EQ(err("csv_toggle_delete_row", {{"id", id}, {"row", 0}}), saving);
  EXPECT_EQ(err("csv_revert_row", {{"id", id}, {"row", 0}}), saving);
  EXPECT_EQ(err("csv_discard_edits", {{"id", id}}), saving);
}

// Eight threads each set a different column of the same row. Each edit builds on the stored
// record, so if reading and storing were not one step under the lock, a thread could overwrite a
// neighbour's cell with the old 0. Twenty rounds, each on a fresh row, give the race repeated
// chances.
TEST(CsvEdits, ConcurrentCellEditsOfOneRowAllLand) {
  const fs::path dir = fw::test::fresh_dir("edits-race");
  std::string text = "c0,c1,c2,c3,c4,c5,c6,c7\n";
  for (int r = 0; r < 50; ++r) text += "0,0,0,0,0,0,0,0\n";
  write_file(dir / "race.csv", text);
  CsvFiles files;
  const std::string id = testing::open_in(files, dir / "race.csv");
  for (int round = 0; round < 20; ++round) {
    std::vector<std::jthread> threads;
    for (uint64_t c = 0; c < 8; ++c) {
      threads.emplace_back([&, c] { ASSERT_TRUE(csv_set_cell(files, id, round, c, "v" + std::to_string(c)).ok()); });
    }
    // Destroying the jthreads joins them, so all eight edits have finished before the row is read.
    threads.clear();
    auto file = files.find(id);
    std::lock_guard lock(files.mutex);
    auto record = csv_read_row_text(*file, round);
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(record->value_or(""), "v0,v1,v2,v3,v4,v5,v6,v7") << "row " << round;
  }
}

}  // namespace
}  // namespace fw::csv
