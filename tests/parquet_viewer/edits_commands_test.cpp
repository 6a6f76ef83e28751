// The nine edit commands through the real dispatcher: what each checks and
// in which order, what it answers, and how staged values show in windows,
// cells and the editors.
#include <gtest/gtest.h>

#include "parquet/writer.hpp"
#include "support/test_support.hpp"

namespace fw {
namespace {

using fw::test::call;

namespace col = fw::columnar;

// 12 rows in row groups of 5: id (required), a text, a list of integers.
std::string write_file(const std::string& name, int64_t rows) {
  // Row i holds the id i, the text "t" followed by i, and a list whose single item is i, so row 8
  // reads 8, "t8" and [8]. The caller picks the number of rows.
  col::ArrayBuilder ids(col::int64()), texts(col::utf8()), lists(col::list(col::field("element", col::int32())));
  for (int64_t i = 0; i < rows; ++i) {
    ids.append_value(i);
    texts.append_string("t" + std::to_string(i));
    lists.begin_list();
    lists.child(0).append_value<int32_t>(static_cast<int32_t>(i));
    lists.end_list();
  }
  auto schema = std::make_shared<col::Schema>();
  schema->fields = {col::field("id", col::int64(), false), col::field("text", col::utf8()),
                    col::field("nums", lists.type())};
  col::RecordBatch b{schema, rows, {ids.finish(), texts.finish(), lists.finish()}};
  std::string path = (test::fresh_dir("edit-commands") / name).string();
  auto sink = parquet::FileSink::create(path);
  parquet::WriterOptions opts;
  // Twelve rows make groups of 5, 5 and 2, so the rows used by the tests are spread over several
  // groups.
  opts.max_rows_per_row_group = 5;
  auto w = parquet::ParquetWriter::open(**sink, *schema, std::nullopt, opts);
  EXPECT_TRUE(w) << w.message();
  // With no rows the batch is left out, but the writer is still closed. That gives a file that
  // opens normally, with the three columns and 0 rows.
  if (rows > 0) {
    EXPECT_TRUE((*w)->write(b));
  }
  EXPECT_TRUE((*w)->close());
  return path;
}

std::string open_file(const std::string& path) {
  auto out = call("parquet_open", {{"source", {{"kind", "local"}, {"path", path}}}});
  EXPECT_TRUE(out.ok) << out.value;
  // On failure the value is an error sentence and has no id to look up, so an empty id is returned
  // after the failed expectation has been recorded.
  return out.ok ? out.value["id"].get<std::string>() : "";
}

// Returns the answer whether or not the command succeeded: an object with row, column and value
// when the cell was staged, otherwise the error sentence as a string. Callers tell the two apart
// with is_object or by comparing the whole answer.
Json set_cell(const std::string& id, uint64_t row, uint64_t column, const Json& value) {
  auto out = call("parquet_set_cell", {{"id", id}, {"row", row}, {"column", column}, {"value", value}});
  return out.value;
}

TEST(ParquetEditCommands, SetCellAndToggleCheckRowsThenColumnsThenValues) {
  const std::string id = open_file(write_file("twelve.parquet", 12));
  const std::string empty = open_file(write_file("empty.parquet", 0));
  struct Case {
    std::string id;
    uint64_t row, column;
    Json value;
    Json answer;
  };
  // Row 11 is the last valid one. Row 12 with column 9 is wrong twice and gets the sentence about
  // the row, so rows are checked before columns. Row 3 with column 9 passes the first check and
  // fails the second. Only a cell that exists has its value looked at: 3.5 is refused for an
  // integer column and not rounded.
  const std::vector<Case> cases = {
      {id, 11, 1, "new", {{"row", 11}, {"column", 1}, {"value", "new"}}},
      {id, 12, 1, "x", "Row 12 is past the end of this file (12 rows)."},
      {id, 12, 9, "x", "Row 12 is past the end of this file (12 rows)."},
      {id, 3, 9, "x", "This file has no column 9."},
      {id, 3, 0, nullptr, "Column 'id' is required and cannot be set to null."},
      {id, 3, 0, "3.5",
       "'3.5' is not a valid Int64 for column 'id'. Enter a whole number within the column's range, "
       "with no separators."},
      {id, 4, 1, nullptr, {{"row", 4}, {"column", 1}, {"value", nullptr}}},
      {id, 5, 2, "[1, 2]", {{"row", 5}, {"column", 2}, {"value", "[1, 2]"}}},
      {empty, 0, 0, "1", "Row 0 is past the end of this file (0 rows)."},
      {"pq-none", 0, 0, "1", "No open Parquet file with id 'pq-none'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    EXPECT_EQ(set_cell(c.id, c.row, c.column, c.value), c.answer);
  }
  EXPECT_EQ(call("parquet_toggle_delete_row", {{"id", empty}, {"row", 0}}).value,
            "Row 0 is past the end of this file.");
  EXPECT_EQ(call("parquet_toggle_delete_row", {{"id", id}, {"row", 12}}).value, "Row 12 is past the end of this file.");
  // The answer is the state after the toggle: true when the row is now marked as deleted, false
  // once a second call has taken the mark away.
  EXPECT_EQ(call("parquet_toggle_delete_row", {{"id", id}, {"row", 11}}).value, true);
  EXPECT_EQ(call("parquet_toggle_delete_row", {{"id", id}, {"row", 11}}).value, false);
}

TEST(ParquetEditCommands, ListsStatusRevertAndDiscard) {
  const std::string id = open_file(write_file("lists.parquet", 12));
  // The cells are staged out of order on purpose of the listing below, which comes back sorted by
  // row and then by column. "[9]" is valid in both columns: plain text in column 1, a list in
  // column 2.
  for (auto [row, column] : {std::pair{3, 1}, {1, 2}, {1, 1}})
    ASSERT_TRUE(set_cell(id, row, column, "[9]").is_object());
  ASSERT_TRUE(set_cell(id, 1, 1, "again").is_object());  // one cell staged twice stays one
  for (int row : {9, 2, 5, 3}) ASSERT_EQ(call("parquet_toggle_delete_row", {{"id", id}, {"row", row}}).value, true);

  EXPECT_EQ(call("parquet_deleted_rows", {{"id", id}}).value, Json::array({2, 3, 5, 9}));
  EXPECT_EQ(call("parquet_edited_cells", {{"id", id}}).value,
            Json::parse(R"([{"row":1,"column":1,"value":"again"},{"row":1,"column":2,"value":"[9]"},)"
                        R"({"row":3,"column":1,"value":"[9]"}])"));
  // Three cells are staged on two rows, 1 and 3, so rows counts distinct rows with staged cells.
  // The four deletion marks are counted apart, even though row 3 has both a mark and a cell.
  Json status = call("parquet_edit_status", {{"id", id}}).value;
  EXPECT_EQ(status["cells"], 3);
  EXPECT_EQ(status["rows"], 2);
  EXPECT_EQ(status["deleted"], 4);
  EXPECT_EQ(status["readOnly"], false);
  EXPECT_GT(status["bytes"].get<uint64_t>(), 0u);

  // Reverting a cell never staged answers the same status.
  EXPECT_EQ(call("parquet_revert_cell", {{"id", id}, {"row", 7}, {"column", 1}}).value, status);
  Json after = call("parquet_revert_cell", {{"id", id}, {"row", 3}, {"column", 1}}).value;
  // Taking back the cell of row 3 leaves (1, 1) and (1, 2), hence two cells on one row.
  EXPECT_EQ(after["cells"], 2);
  EXPECT_EQ(after["rows"], 1);
  EXPECT_EQ(after["deleted"], 4) << "reverting a cell of a deleted row keeps the mark";
  // Discarding clears the deletion marks along with the staged cells, and the byte count returns
  // to zero.
  EXPECT_EQ(call("parquet_discard_edits", {{"id", id}}).value,
            Json::parse(R"({"cells":0,"rows":0,"deleted":0,"bytes":0,"readOnly":false})"));
  EXPECT_EQ(call("parquet_deleted_rows", {{"id", id}}).value, Json::array());
}

TEST(ParquetEditCommands, StagedValuesShowInWindowsCellsAndEditors) {
  const std::string id = open_file(write_file("show.parquet", 12));
  const std::string long_text(250, 'L');
  ASSERT_TRUE(set_cell(id, 6, 1, long_text).is_object());
  ASSERT_TRUE(set_cell(id, 7, 1, nullptr).is_object());
  ASSERT_TRUE(set_cell(id, 8, 2, "[4, 5]").is_object());

  // The window covers rows 5 to 8, so offsets 1, 2 and 3 are the staged rows 6, 7 and 8. Offset 0
  // is left alone and still shows the stored text.
  auto window = call("parquet_read_window", {{"id", id}, {"start", 5}, {"limit", 4}, {"columns", {1, 2}}});
  ASSERT_TRUE(window.ok) << window.value;
  const Json& text = window.value["columns"][0];
  EXPECT_EQ(text["values"][0], "t5");
  EXPECT_EQ(text["values"][1].get<std::string>().size() < long_text.size(), true);
  EXPECT_EQ(text["truncated"], Json::array({1}));
  EXPECT_EQ(text["values"][2], nullptr);
  EXPECT_EQ(window.value["columns"][1]["values"][3], "[4, 5]");
  // The window gave a cut version of this text; the cell command has to return all 250 characters
  // as staged.
  EXPECT_EQ(call("parquet_get_cell", {{"id", id}, {"row", 6}, {"column", 1}}).value, long_text);

  auto editor = call("parquet_cell_editor", {{"id", id}, {"row", 8}, {"column", 2}});
  ASSERT_TRUE(editor.ok) << editor.value;
  // The staged text comes back exactly as typed, while the stored list is written as JSON indented
  // by two spaces. The two can therefore differ in layout as well as in content.
  EXPECT_EQ(editor.value["value"], "[4, 5]");
  EXPECT_EQ(editor.value["original"], "[\n  8\n]");
  EXPECT_EQ(editor.value["staged"], true);
  EXPECT_EQ(editor.value["nested"], true);
  EXPECT_EQ(call("parquet_cell_editor", {{"id", id}, {"row", 8}, {"column", 3}}).value, "This file has no column 3.");

  auto row = call("parquet_row_editor", {{"id", id}, {"row", 7}});
  ASSERT_TRUE(row.ok) << row.value;
  // The record's keys are sorted, so nums comes before text although the file has them the other
  // way round. The fields array keeps the file's order, which is why text is at index 1 there. The
  // staged null shows in both.
  EXPECT_EQ(row.value["json"], "{\n  \"id\": 7,\n  \"nums\": [\n    7\n  ],\n  \"text\": null\n}");
  EXPECT_EQ(row.value["fields"][1]["original"], "t7");
  EXPECT_EQ(row.value["fields"][1]["value"], nullptr);

  // Past the end: records with null values rather than an error.
  auto past_cell = call("parquet_cell_editor", {{"id", id}, {"row", 40}, {"column", 1}});
  ASSERT_TRUE(past_cell.ok) << past_cell.value;
  EXPECT_EQ(past_cell.value["original"], nullptr);
  EXPECT_EQ(past_cell.value["value"], nullptr);
  // Past the end there is no record to show, so the JSON is an empty object. The fields are still
  // listed, one for each of the three columns.
  auto past_row = call("parquet_row_editor", {{"id", id}, {"row", 40}});
  ASSERT_TRUE(past_row.ok) << past_row.value;
  EXPECT_EQ(past_row.value["json"], "{}");
  EXPECT_EQ(past_row.value["fields"].size(), 3u);
}

}  // namespace
}  // namespace fw
