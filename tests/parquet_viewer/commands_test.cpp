// The local Parquet commands through the real dispatcher: open, windows
// (plain, filtered, with staged edits), cells, statistics and close.
#include <gtest/gtest.h>

#include "parquet/writer.hpp"
#include "parquet_viewer/parquet_service.hpp"
#include "parquet_viewer/parquet_state.hpp"
#include "support/open_ids_test_util.hpp"
#include "support/test_support.hpp"

namespace fw {
namespace {

using fw::test::call;

using parquet::Handle;
using parquet::ParquetHandles;

// 10,000 rows in row groups of 3,000: id, a text (300 characters every
// 1000th row, null every 7th), and a list.
std::string sample_file() {
  // The file is built once per test process and its path is kept, so later callers get the same
  // file. Tests that use it must leave it unchanged; filters and edits are put on an opened handle
  // instead.
  static std::string path;
  if (!path.empty()) return path;
  columnar::ArrayBuilder ids(columnar::int64()), texts(columnar::utf8()),
      lists(columnar::list(columnar::field("element", columnar::int32())));
  // Every column is computed from the row number, so an expected value can be worked out without
  // reading the file: the id of row 4000 is 4000.
  for (int64_t i = 0; i < 10000; ++i) {
    ids.append_value(i);
    // The null test comes first and wins where the two rules meet. Row 4000 is a multiple of 1000,
    // but 4000 % 7 is 3, so it is null and not a long text. Rows 1000 and 2000 leave 6 and 5, so
    // they do hold the 300 characters that the cutting tests need.
    if (i % 7 == 3)
      texts.append_null();
    else if (i % 1000 == 0)
      texts.append_string(std::string(300, 'q'));
    else
      texts.append_string("row " + std::to_string(i));
    // A row gets i % 3 items, counting up from i: row 8 holds [8, 9], row 1000 holds [1000] and
    // row 1002 an empty list. The begin and end calls are made even with no items, which makes
    // that row an empty list and keeps the column as long as the others.
    lists.begin_list();
    for (int k = 0; k < i % 3; ++k) lists.child(0).append_value<int32_t>(static_cast<int32_t>(i + k));
    lists.end_list();
  }
  columnar::RecordBatch b;
  auto schema = std::make_shared<columnar::Schema>();
  // Only id is required. The type of nums is taken from the builder, so the schema and the
  // finished column cannot disagree.
  schema->fields = {columnar::field("id", columnar::int64(), false), columnar::field("text", columnar::utf8()),
                    columnar::field("nums", lists.type())};
  b.schema = schema;
  b.num_rows = 10000;
  b.columns = {ids.finish(), texts.finish(), lists.finish()};
  path = (test::fresh_dir("commands") / "sample.parquet").string();
  auto sink = parquet::FileSink::create(path);
  parquet::WriterOptions opts;
  // 10,000 rows at 3,000 per group give four groups of 3,000, 3,000, 3,000 and 1,000 rows. The row
  // group numbers and starts expected further down rest on this limit.
  opts.max_rows_per_row_group = 3000;
  opts.data_page_bytes = 4096;
  auto w = parquet::ParquetWriter::open(**sink, *schema, std::nullopt, opts);
  EXPECT_TRUE((*w)->write(b));
  // A Parquet file ends with its footer, which describes the row groups before it, so the writer
  // has to be closed before the path can be opened by a command.
  EXPECT_TRUE((*w)->close());
  return path;
}

// Gives the arguments as JSON text, the form test::invoke is handed. A caller that uses call()
// parses the text back into JSON first.
std::string open_args(const std::string& path) { return Json{{"source", {{"kind", "local"}, {"path", path}}}}.dump(); }

// Opens the shared file anew for the calling test. As every opening gets its own id, a filter or
// an edit installed by one test does not show in another. It uses EXPECT because gtest's ASSERT
// macros return without a value and so cannot stand in a function that returns one.
std::string open_sample() {
  auto out = test::invoke(test::headless_app(), "parquet_open", open_args(sample_file()));
  EXPECT_TRUE(out.ok) << out.value;
  return out.value["id"].get<std::string>();
}

// Reaches past the dispatcher into the application's state, for tests that install a filter or
// edits directly. The handle is returned as a copy, but its filter and edits are reached through
// pointers, so what is set through the copy is seen by later commands on the same id.
Handle handle_of(const std::string& id) {
  auto h = test::headless_app().state().get<ParquetHandles>().find(id);
  EXPECT_TRUE(h);
  return *h;
}

TEST(ParquetCommands, OpenAnswersTheFileInformation) {
  auto out = test::invoke(test::headless_app(), "parquet_open", open_args(sample_file()));
  ASSERT_TRUE(out.ok) << out.value;
  const Json& info = out.value;
  EXPECT_EQ(info["name"], "sample.parquet");
  EXPECT_EQ(info["numRows"], 10000);
  EXPECT_EQ(info["numRowGroups"], 4);
  // The list has one entry more than there are groups: the last one is the row count, so group g
  // covers the rows from entry g up to, but not including, entry g + 1.
  EXPECT_EQ(info["rowGroupStarts"], Json::array({0, 3000, 6000, 9000, 10000}));
  EXPECT_EQ(info["hasPageIndex"], true);
  EXPECT_EQ(info["gridColumns"][2]["dataType"], "List(Int32)");
  EXPECT_EQ(info["footerCached"], false);
  std::string id = info["id"];
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // that the id has this prefix. The same idiom checks the start of error sentences below.
  EXPECT_EQ(id.rfind("pq-", 0), 0u);
  // Opening a path that is already open makes a second, separate id and does not hand back the
  // first.
  auto second = test::invoke(test::headless_app(), "parquet_open", open_args(sample_file()));
  EXPECT_NE(second.value["id"], info["id"]);
}

// A file of one row whose only value is `n`.
std::string numbered_file(const std::filesystem::path& dir, int64_t n) {
  // The stored value is also the file's number, so reading the single cell through an id tells
  // which file that id really leads to.
  columnar::ArrayBuilder values(columnar::int64());
  values.append_value(n);
  auto schema = std::make_shared<columnar::Schema>();
  schema->fields = {columnar::field("n", columnar::int64(), false)};
  columnar::RecordBatch b;
  b.schema = schema;
  b.num_rows = 1;
  b.columns = {values.finish()};
  const std::string path = (dir / (std::to_string(n) + ".parquet")).string();
  auto sink = parquet::FileSink::create(path);
  auto w = parquet::ParquetWriter::open(**sink, *schema, std::nullopt, parquet::WriterOptions{});
  EXPECT_TRUE((*w)->write(b));
  EXPECT_TRUE((*w)->close());
  return path;
}

TEST(ParquetCommands, OpensOnManyThreadsKeepTheirOwnIds) {
  // The id generator is checked by itself first, then through whole openings, where a wrong
  // pairing of id and file would show as well.
  test::expect_ids_never_repeat(parquet::make_parquet_id);
  const auto dir = test::fresh_dir("commands-many");
  constexpr size_t kFiles = 64;
  std::vector<std::string> files;
  // The files are written before any opening starts, so the callbacks below only read this list.
  for (size_t i = 0; i < kFiles; ++i) files.push_back(numbered_file(dir, static_cast<int64_t>(i)));
  test::expect_opens_keep_apart(
      kFiles,
      [&](size_t i) {
        // Opens file i and answers its id. The second callback turns an id back into a number by
        // reading the cell, and that number has to be i again.
        auto out = call("parquet_open", Json::parse(open_args(files[i])));
        EXPECT_TRUE(out.ok) << out.value;
        return out.value["id"].get<std::string>();
      },
      [](const std::string& id) {
        auto cell = call("parquet_get_cell", {{"id", id}, {"row", 0}, {"column", 0}});
        EXPECT_TRUE(cell.ok) << cell.value;
        // Integer cells are answered as text, so the value is parsed before it can be compared
        // with an index.
        return static_cast<size_t>(std::stoull(cell.value.get<std::string>()));
      });
}

TEST(ParquetCommands, OpenRefusesWithSentences) {
  auto missing = test::invoke(test::headless_app(), "parquet_open", open_args("/nonexistent/x.parquet"));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "Cannot stat '/nonexistent/x.parquet': No such file or directory");
  // This file exists and can be read but is plain text, so the refusal comes from the Parquet
  // reader and not from the file system. Only the start of the sentence is compared, as the rest
  // is the reader's own reason.
  auto text = test::fresh_dir("notparquet") / "a.parquet";
  FILE* f = std::fopen(text.c_str(), "w");
  std::fputs("id,name\n1,x\n", f);
  std::fclose(f);
  auto bad = test::invoke(test::headless_app(), "parquet_open", open_args(text.string()));
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value.get<std::string>().rfind("Not a readable Parquet file: ", 0), 0u) << bad.value;
  auto url = call("parquet_open", {{"source", {{"kind", "url"}, {"url", "https://example.com/a.parquet"}}}});
  EXPECT_FALSE(url.ok);
  // An unknown kind is turned down while the arguments are being read, which is why the sentence
  // names the argument and the command and not a file.
  auto kind = call("parquet_open", {{"source", {{"kind", "text"}, {"text", "x"}}}});
  EXPECT_FALSE(kind.ok);
  EXPECT_EQ(kind.value.get<std::string>().rfind("invalid args `source` for command `parquet_open`", 0), 0u)
      << kind.value;
}

TEST(ParquetCommands, WindowsPageAnywhere) {
  std::string id = open_sample();
  struct Case {
    uint64_t start;
    uint32_t limit;
    // The columns to ask for. An empty array is not a request for nothing: the answer still has
    // columns, the first of them id.
    Json columns;
    uint32_t len;
    uint64_t first_id;
    Json groups;
  };
  // In order: a limit of 0 is raised to one row; rows 2990 to 3009 cross the border at 3000 and
  // touch groups 0 and 1; a limit of 10000 is cut to 4096, so rows 5000 to 9095 touch groups 1, 2
  // and 3; and from row 9999 just one row is left, whatever the limit.
  const Case cases[] = {
      {0, 0, Json::array(), 1, 0, {0}},
      {2990, 20, Json::array(), 20, 2990, {0, 1}},
      {5000, 10000, Json::array({0}), 4096, 5000, {1, 2, 3}},
      {9999, 10, Json::array({0, 1}), 1, 9999, {3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    auto out =
        call("parquet_read_window", {{"id", id}, {"start", c.start}, {"limit", c.limit}, {"columns", c.columns}});
    ASSERT_TRUE(out.ok) << out.value;
    EXPECT_EQ(out.value["len"], c.len);
    EXPECT_EQ(out.value["columns"][0]["values"][0], std::to_string(c.first_id));
    EXPECT_EQ(out.value["columns"][0]["values"].size(), c.len);
    EXPECT_EQ(out.value["rowGroupsTouched"], c.groups);
    // File row numbers are given only when a filter picks the rows; in a plain window they follow
    // from start, so the field is null.
    EXPECT_TRUE(out.value["rowIndices"].is_null());
    EXPECT_EQ(out.value["columnIndices"], c.columns);
  }
  // A start past the end is pulled back to the row count, 10000, and answers an empty window, not
  // an error. Nothing is read for it, hence zero bytes and no groups.
  auto past = call("parquet_read_window", {{"id", id}, {"start", 20000}, {"limit", 5}, {"columns", Json::array()}});
  ASSERT_TRUE(past.ok);
  EXPECT_EQ(past.value["start"], 10000);
  EXPECT_EQ(past.value["len"], 0);
  EXPECT_TRUE(past.value["columns"].empty());
  EXPECT_TRUE(past.value["rowGroupsTouched"].empty());
  EXPECT_EQ(past.value["bytesRead"], 0);
  // Columns asked as [2, 1] come back in file order.
  auto two = call("parquet_read_window", {{"id", id}, {"start", 1000}, {"limit", 3}, {"columns", {2, 1}}});
  ASSERT_TRUE(two.ok) << two.value;
  // columnIndices repeats the request as it was sent, here [2, 1], so it does not describe the
  // order of the columns in the answer: columns[0] is the text and columns[1] the list.
  EXPECT_EQ(two.value["columnIndices"], Json::array({2, 1}));
  // Row 1000 stores 300 characters and the window gives 200. The truncated list holds offsets
  // within the window, so row 1000 appears as 0.
  EXPECT_EQ(two.value["columns"][0]["values"][0].get<std::string>().size(), 200u);
  EXPECT_EQ(two.value["columns"][0]["truncated"], Json::array({0}));
  EXPECT_EQ(two.value["columns"][1]["values"][1], "[1001, 1002]");
  EXPECT_EQ(two.value["columns"][1]["values"][2], "[]");
  auto nulls = call("parquet_read_window", {{"id", id}, {"start", 3}, {"limit", 1}, {"columns", {1}}});
  EXPECT_TRUE(nulls.value["columns"][0]["values"][0].is_null());
  // One unknown column refuses the whole window; the valid part of a request is not answered by
  // itself.
  auto bad = call("parquet_read_window", {{"id", id}, {"start", 0}, {"limit", 1}, {"columns", {9}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, "This file has no column 9.");
  // 4294967296 is one more than a 32-bit unsigned number can hold. It is refused while the
  // arguments are read, unlike limits that fit the type but exceed 4096, which are quietly capped.
  auto too_big =
      call("parquet_read_window", {{"id", id}, {"start", 0}, {"limit", 4294967296ull}, {"columns", Json::array()}});
  EXPECT_FALSE(too_big.ok);
  EXPECT_EQ(too_big.value.get<std::string>().rfind("invalid args `limit` for command `parquet_read_window`", 0), 0u);
}

TEST(ParquetCommands, CellsAreWholeAndRowsPastTheEndAreNull) {
  std::string id = open_sample();
  // Row 2000 holds one of the long texts. A window would cut it to 200 characters, while the cell
  // command gives all 300.
  auto cell = call("parquet_get_cell", {{"id", id}, {"row", 2000}, {"column", 1}});
  ASSERT_TRUE(cell.ok) << cell.value;
  EXPECT_EQ(cell.value, std::string(300, 'q'));
  // Row 10000 is the first one past the end. Its value is null just like that of row 10, whose
  // stored text is null because 10 % 7 is 3, so the value alone does not tell the two apart.
  EXPECT_TRUE(call("parquet_get_cell", {{"id", id}, {"row", 10000}, {"column", 1}}).value.is_null());
  EXPECT_TRUE(call("parquet_get_cell", {{"id", id}, {"row", 10}, {"column", 1}}).value.is_null());
  EXPECT_EQ(call("parquet_get_cell", {{"id", id}, {"row", 8}, {"column", 2}}).value, "[8, 9]");
}

TEST(ParquetCommands, FilteredWindowsPageThroughTheMatches) {
  std::string id = open_sample();
  Handle h = handle_of(id);
  // Puts a finished result straight into the handle, so no filter has to run. The matches are file
  // row numbers in ascending order, and the pointer is swapped while holding the filter's mutex,
  // because the commands read the same slot.
  auto install = [&](std::vector<uint64_t> rows) {
    auto r = std::make_shared<parquet::FilterResult>();
    r->matches = std::move(rows);
    std::lock_guard lock(h.filter->mutex);
    h.filter->value = r;
  };
  install({17, 4000, 9998});
  // With a filter in place, start counts matches and not file rows. Starting at 1 skips row 17 and
  // leaves 4000 and 9998, which lie in groups 1 and 3; group 2 has no match and is not touched.
  auto page = call("parquet_read_window", {{"id", id}, {"start", 1}, {"limit", 10}, {"columns", {0}}});
  ASSERT_TRUE(page.ok) << page.value;
  EXPECT_EQ(page.value["start"], 1);
  EXPECT_EQ(page.value["len"], 2);
  EXPECT_EQ(page.value["rowIndices"], Json::array({4000, 9998}));
  EXPECT_EQ(page.value["columns"][0]["values"], Json::array({"4000", "9998"}));
  EXPECT_EQ(page.value["rowGroupsTouched"], Json::array({1, 3}));
  // There are three matches, so start 5 is past the last one. The window is empty and rowIndices
  // is null, not an empty array.
  auto empty = call("parquet_read_window", {{"id", id}, {"start", 5}, {"limit", 10}, {"columns", {0}}});
  EXPECT_EQ(empty.value["len"], 0);
  EXPECT_TRUE(empty.value["rowIndices"].is_null());
  // A filtered window is capped like any other.
  std::vector<uint64_t> many;
  // The even rows make 5,000 matches, more than the cap of 4,096. The last value on the page is
  // match 4095, which is row 2 * 4095 = 8190.
  for (uint64_t r = 0; r < 10000; r += 2) many.push_back(r);
  install(many);
  auto big = call("parquet_read_window", {{"id", id}, {"start", 0}, {"limit", 5000}, {"columns", {0}}});
  ASSERT_TRUE(big.ok);
  EXPECT_EQ(big.value["len"], 4096);
  EXPECT_EQ(big.value["columns"][0]["values"][4095], "8190");
}

TEST(ParquetCommands, StagedValuesShowInWindowsAndCells) {
  std::string id = open_sample();
  Handle h = handle_of(id);
  // The state is filled by hand and not through the edit commands, so this test covers only how
  // staged values are shown. Keys are pairs of file row and column.
  auto state = std::make_shared<parquet::EditState>();
  parquet::StagedValue text;
  text.text = "new";
  text.display = "new";
  text.full = "new";
  state->staged[{1000, 1}] = text;  // replaces a cut value
  parquet::StagedValue list;
  list.text = "[5]";
  list.display = "[5]";
  list.full = "[5]";
  state->staged[{1001, 2}] = list;
  // A staged value without text or display stands for null. Row 1002 stores a text (1002 % 7 is
  // 1), so a null in the answer can only come from this entry.
  state->staged[{1002, 1}] = parquet::StagedValue{};  // staged null
  {
    // The handle holds a pointer to the edit state. The finished state is put in place under the
    // mutex, after its last change.
    std::lock_guard lock(h.edits->mutex);
    h.edits->value = state;
  }
  auto page = call("parquet_read_window", {{"id", id}, {"start", 1000}, {"limit", 3}, {"columns", {2, 1}}});
  ASSERT_TRUE(page.ok) << page.value;
  EXPECT_EQ(page.value["columns"][0]["values"], Json::array({"new", "row 1001", nullptr}));
  // The stored text of row 1000 was listed as cut in the plain window. The staged text replaces it
  // and is short, so that mark has to go as well.
  EXPECT_TRUE(page.value["columns"][0]["truncated"].empty());
  EXPECT_EQ(page.value["columns"][1]["values"][1], "[5]");
  // The staged list is marked at offset 1, row 1001, although its text is only three characters
  // long and no flag was set on it above. The short staged text in the other column gets no such
  // mark.
  EXPECT_EQ(page.value["columns"][1]["truncated"], Json::array({1}));
  EXPECT_EQ(call("parquet_get_cell", {{"id", id}, {"row", 1000}, {"column", 1}}).value, "new");
  EXPECT_TRUE(call("parquet_get_cell", {{"id", id}, {"row", 1002}, {"column", 1}}).value.is_null());
}

TEST(ParquetCommands, StatisticsAndClose) {
  std::string id = open_sample();
  auto stats = call("parquet_column_stats", {{"id", id}});
  ASSERT_TRUE(stats.ok) << stats.value;
  ASSERT_EQ(stats.value.size(), 3u);
  EXPECT_EQ(stats.value[0]["min"], "0");
  EXPECT_EQ(stats.value[0]["max"], "9999");
  // The nulls are rows 3, 10, 17 and so on up to 9999, that is (9999 - 3) / 7 + 1 = 1429.
  EXPECT_EQ(stats.value[1]["nullCount"], 1429);
  auto groups = call("parquet_row_group_stats", {{"id", id}, {"leafIndex", 0}});
  ASSERT_TRUE(groups.ok);
  EXPECT_EQ(groups.value.size(), 4u);
  // The last group holds what three full groups leave over: 10000 - 9000 = 1000 rows.
  EXPECT_EQ(groups.value[3]["numRows"], 1000);
  // A leaf index the file lacks gives an empty list, whereas an unknown column in a window is an
  // error.
  EXPECT_TRUE(call("parquet_row_group_stats", {{"id", id}, {"leafIndex", 7}}).value.empty());
  EXPECT_TRUE(call("parquet_close", {{"id", id}}).value.is_null());
  // Closing an id that is already closed answers null again, so a caller may close twice. Reading
  // through that id afterwards is an error.
  EXPECT_TRUE(call("parquet_close", {{"id", id}}).value.is_null());
  auto gone = call("parquet_read_window", {{"id", id}, {"start", 0}, {"limit", 1}, {"columns", Json::array()}});
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.value, "No open Parquet file with id '" + id + "'");
}

}  // namespace
}  // namespace fw
