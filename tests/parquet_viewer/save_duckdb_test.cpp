// Saved Parquet files read back in DuckDB: the staged values of every
// family of column, deleted rows and subsets give exactly the rows DuckDB's
// own UPDATE and DELETE give, and every column keeps its codec.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "columnar/compute.hpp"
#include "columnar/display.hpp"
#include "parquet/compare.hpp"
#include "parquet/duckdb_oracle.hpp"
#include "parquet/parquet_test_util.hpp"
#include "parquet/writer.hpp"
#include "parquet_viewer/parquet_edits.hpp"
#include "parquet_viewer/parquet_save.hpp"
#include "parquet_viewer/parquet_service.hpp"
#include "support/test_support.hpp"

namespace fw {
namespace {

using fw::test::call;

namespace fs = std::filesystem;
namespace col = fw::columnar;

// A failed open is only recorded as a test failure and answers "", so the caller carries on and
// its first command with that id fails too. The id answered on success is the handle that the
// staging, saving, status and closing commands take.
std::string open_file(const std::string& path) {
  auto out = call("parquet_open", {{"source", {{"kind", "local"}, {"path", path}}}});
  EXPECT_TRUE(out.ok) << out.value;
  return out.ok ? out.value["id"].get<std::string>() : "";
}

// Saves and answers the "done" report, or the failure sentence as a string.
Json save(const std::string& id, const Json& extra) {
  // The keys of `extra` are written after these two, so a test can add "dest" and "rows" or even
  // replace the id.
  Json args = {{"id", id}, {"onEvent", "__CHANNEL__:1"}};
  for (auto it = extra.begin(); it != extra.end(); ++it) args[it.key()] = it.value();
  auto out = call("parquet_save", args, true);
  // A failure comes back as a JSON string and a report as a JSON object. Callers therefore check
  // is_object() first and print the value when the check fails.
  if (!out.ok) return out.value;
  // End markers are passed over before "type" is read, and other events are ignored. The first
  // "done" event decides the answer.
  for (const auto& m : out.messages)
    if (!m.end && m.message["type"] == "done") return m.message["report"];
  // This is a string as well, so a save that succeeds without reporting also fails the callers'
  // is_object() check.
  return "no done event";
}

// The path is quoted as an SQL string, so a temporary directory with an apostrophe in its name
// does not break the query.
std::string rp(const std::string& path) { return "read_parquet(" + test::sql_quote(path) + ")"; }
std::string read_sql(const std::string& path) { return "SELECT * FROM " + rp(path); }

// The codec of every leaf column in the first row group.
std::vector<std::string> codecs_of(test::Duck& duck, const std::string& path) {
  // parquet_metadata gives one row per column chunk. Keeping one row group leaves one row per
  // leaf, and ordering by column_id lets the lists of two files be compared position by position.
  auto b = duck.query_one("SELECT compression FROM parquet_metadata(" + test::sql_quote(path) +
                          ") WHERE row_group_id = 0 ORDER BY column_id");
  EXPECT_TRUE(b) << b.message();
  std::vector<std::string> out;
  // EXPECT does not stop the function, so this return keeps the loop below from using a batch that
  // is not there. The empty list then stands for "unknown", and a caller that compares two such
  // lists must rule out that both are empty.
  if (!b) return out;
  for (int64_t i = 0; i < b->num_rows; ++i) out.push_back(col::value_text(b->columns[0], i).value_or(""));
  return out;
}

// The ids run from 0 to 4999 and equal the row numbers once the table is written in id order,
// which is what lets an edit by row number match an UPDATE by id. Row 7, for example, has flag
// NULL, i8 = 7 - 50 = -43, s = 'text-7' and li = [7, NULL, 8]. The nulls fall at different
// intervals (7, 5 and 6), so the null patterns of flag, s and li differ. A column added here must
// also be added to `columns` in the fixture.
constexpr const char* kTable = R"sql(
CREATE TABLE t AS
SELECT
  i::BIGINT AS id,
  CASE WHEN i % 7 = 0 THEN NULL ELSE (i % 2 = 0) END AS flag,
  (i % 100 - 50)::TINYINT AS i8,
  (i * 104729)::UINTEGER AS u32,
  (i / 8.0)::FLOAT AS f32,
  (i / 3.0)::DOUBLE AS f64,
  (i % 1000 * 1.5)::DECIMAL(9, 3) AS d9,
  (i * -98765.4321)::DECIMAL(38, 5) AS d38,
  CASE WHEN i % 5 = 0 THEN NULL ELSE 'text-' || i END AS s,
  encode('bytes' || i) AS b,
  DATE '2000-01-01' + (i % 9000)::INTEGER AS dt,
  TIME '00:00:00' + INTERVAL (i % 86400) SECOND AS tm,
  TIMESTAMP '2001-02-03 04:05:06' + INTERVAL (i) MINUTE AS ts,
  TIMESTAMPTZ '2021-06-01 12:00:00+00' + INTERVAL (i) HOUR AS tstz,
  CASE WHEN i % 6 = 0 THEN NULL ELSE [i::INTEGER, NULL, i::INTEGER + 1] END AS li,
  {'a': i::INTEGER, 'b': 'n' || i} AS st,
  MAP {'x': i::INTEGER} AS mp
FROM range(0, 5000) r(i)
)sql";

// One staged cell: the typed text and the SQL value of the same thing.
struct CellEdit {
  // Zero-based row of the source file, used as the row number when staging and as the id in the
  // UPDATE.
  uint64_t row;
  const char* column;
  // No value stages a null. An empty string is a real value, as the edit of row 9 shows, and a
  // nested column can also be set to null by the typed text "null", as in row 17.
  std::optional<std::string> text;
  // Pasted into the UPDATE unquoted, so it has to be a complete SQL expression with its own quotes
  // and type prefix.
  const char* sql;
};

// Both sides work through this one list, so a new edit reaches the viewer and DuckDB together.
// Each row appears once. That matters for row 2500, whose id becomes -2500: a later edit of the
// same row would look for id 2500 in DuckDB and change nothing. The typed text may differ in form
// from the SQL value: "6869" is the hex of 'hi', 12:00 at +02:00 is 10:00 UTC, and a struct field
// left out of the JSON becomes NULL.
const std::vector<CellEdit>& cell_edits() {
  static const std::vector<CellEdit> edits = {
      {1, "flag", std::nullopt, "NULL"},
      {2, "flag", "true", "true"},
      {3, "i8", "-128", "-128"},
      {4, "u32", "4000000000", "4000000000"},
      {5, "f32", "1.25", "1.25"},
      {6, "f64", "-3e4", "-30000"},
      {7, "d9", "123456.789", "123456.789"},
      {8, "d38", "-1.5", "-1.5"},
      {9, "s", "", "''"},
      {10, "s", "héllo, \"world\"", "'héllo, \"world\"'"},
      {11, "b", "6869", "'hi'::BLOB"},
      {12, "dt", "2024-02-29", "DATE '2024-02-29'"},
      {13, "tm", "13:14:15.5", "TIME '13:14:15.5'"},
      {14, "ts", "2024-01-31 12:00:00", "TIMESTAMP '2024-01-31 12:00:00'"},
      {15, "tstz", "2024-01-31 12:00:00+02:00", "TIMESTAMPTZ '2024-01-31 10:00:00+00'"},
      {16, "li", "[7, null]", "[7, NULL]"},
      {17, "li", "null", "NULL"},
      {18, "st", R"({"b": "z"})", "{'a': NULL, 'b': 'z'}"},
      {19, "mp", R"({"k": 3, "l": null})", "MAP {'k': 3, 'l': NULL}"},
      // A row that is also deleted: its cell goes with it.
      {40, "s", "gone", "'gone'"},
      // Cells of rows in later row groups.
      {2500, "id", "-2500", "-2500"},
      {4999, "st", R"({"a": 1, "b": null})", "{'a': 1, 'b': NULL}"},
  };
  return edits;
}

// These include the very first row, the one before the last, and row 40, which also has a staged
// cell. Row 4999 is edited but kept, so its new value has to land four places earlier in the saved
// file.
const std::vector<uint64_t> kDeleted = {0, 40, 1999, 4998};

// GoogleTest builds a new fixture for each test, so each one starts with its own DuckDB instance,
// its own table `t` and no edits from another test.
class ParquetSaveDuckDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = duck.exec(kTable);
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on `t`
    // being there.
    ASSERT_TRUE(made) << made.message();
    dir = test::fresh_dir("save-duckdb");
  }

  std::string write_source(const std::string& name, const std::string& codec) {
    std::string path = (dir / name).string();
    // The ORDER BY makes row n of the file hold id n, which stage_all and expect_table both depend
    // on. The codec name goes into the statement as it stands, so it must be one that DuckDB's
    // COPY accepts.
    auto written = duck.exec("COPY (SELECT * FROM t ORDER BY id) TO " + test::sql_quote(path) +
                             " (FORMAT parquet, COMPRESSION " + codec + ", ROW_GROUP_SIZE 2048)");
    EXPECT_TRUE(written) << written.message();
    return path;
  }

  // Stages every cell edit and deletion through the commands.
  void stage_all(const std::string& id) {
    // An ASSERT in this helper leaves only the helper, not the test that called it. After a
    // failure the test goes on with the edits staged so far, and the later comparisons fail as
    // well.
    for (const auto& e : cell_edits()) {
      // The command takes a column by its number, so the name is looked up in `columns`: "li"
      // gives 14, for example. A name that is not in the list leaves -1 and stops at the assertion
      // below.
      int column = -1;
      for (size_t c = 0; c < columns.size(); ++c)
        if (columns[c] == e.column) column = static_cast<int>(c);
      ASSERT_GE(column, 0) << e.column;
      Json args = {{"id", id}, {"row", e.row}, {"column", column}};
      // JSON null stages a null, while an empty string is passed on as text. Merging the two would
      // lose the difference between row 1 and row 9.
      args["value"] = e.text ? Json(*e.text) : Json(nullptr);
      auto out = call("parquet_set_cell", args);
      ASSERT_TRUE(out.ok) << e.column << ": " << out.value;
    }
    // The command answers the row's new state, so `true` means that it is now marked as deleted. A
    // row listed twice in kDeleted would be switched back and fail here.
    for (uint64_t r : kDeleted) ASSERT_EQ(call("parquet_toggle_delete_row", {{"id", id}, {"row", r}}).value, true);
  }

  // The same edits in DuckDB, as the table `expected`.
  void expect_table() {
    // The test over the codecs calls this once per codec, so the table is replaced each time. `t`
    // itself is never changed and stays the source of every file.
    ASSERT_TRUE(duck.exec("CREATE OR REPLACE TABLE expected AS SELECT * FROM t"));
    // The updates run before the deletion, so the edit of row 40 is applied and then removed with
    // its row, as it must be in the saved file.
    for (const auto& e : cell_edits()) {
      auto done = duck.exec("UPDATE expected SET " + std::string(e.column) + " = " + e.sql +
                            " WHERE id = " + std::to_string(e.row));
      ASSERT_TRUE(done) << e.column << ": " << done.message();
    }
    std::string ids;
    // Builds the list "0, 40, 1999, 4998", with a separator before every id but the first.
    for (uint64_t r : kDeleted) ids += (ids.empty() ? "" : ", ") + std::to_string(r);
    ASSERT_TRUE(duck.exec("DELETE FROM expected WHERE id IN (" + ids + ")"));
  }

  test::Duck duck;
  fs::path dir;
  std::string source;
  // Must list the columns of kTable in the order of its SELECT, because the position here is the
  // column number sent to the viewer. A swapped pair would stage values in the wrong columns.
  const std::vector<std::string> columns = {"id", "flag", "i8", "u32", "f32",  "f64", "d9", "d38", "s",
                                            "b",  "dt",   "tm", "ts",  "tstz", "li",  "st", "mp"};
};

// Every codec goes through the full round: DuckDB writes the source, the viewer stages and saves,
// and DuckDB reads the result back. Values, column types and codecs are checked apart from each
// other, since rows can match while a type or a codec has changed.
TEST_F(ParquetSaveDuckDb, EveryFamilyOfStagedValueReadsBackWithTheSourceCodecs) {
  // The row staged as id -2500 keeps its place in file order: compare by
  // position, with DuckDB's table in the original id order.
  for (const char* codec : {"snappy", "zstd", "gzip", "uncompressed", "brotli", "lz4"}) {
    SCOPED_TRACE(codec);
    source = write_source(std::string("src-") + codec + ".parquet", codec);
    const std::string id = open_file(source);
    stage_all(id);
    const std::string dest = (dir / (std::string("out-") + codec + ".parquet")).string();
    Json report = save(id, {{"dest", dest}});
    ASSERT_TRUE(report.is_object()) << report;
    // Four of the 5000 rows are deleted, which leaves 4996.
    EXPECT_EQ(report["rows"], 5000 - kDeleted.size());
    // The report counts every staged cell, including the one in deleted row 40 that does not reach
    // the file.
    EXPECT_EQ(report["cells"], cell_edits().size());
    EXPECT_EQ(report["deleted"], kDeleted.size());
    // The destination has a new name for each codec, so there is no earlier file to replace and no
    // earlier size to report.
    EXPECT_EQ(report["overwrote"], false);
    EXPECT_EQ(report["previousBytes"], 0);
    EXPECT_EQ(report["bytes"], fs::file_size(dest));

    expect_table();
    // A plain ORDER BY id would move -2500 to the front. Sorting it as 2500 puts it back between
    // 2499 and 2501, where the saved file has it.
    auto ordered = duck.query_one("SELECT * FROM expected ORDER BY CASE WHEN id = -2500 THEN 2500 ELSE id END");
    ASSERT_TRUE(ordered) << ordered.message();
    // There is no ORDER BY here, so the rows are compared in the order they are read from the
    // file, and a row written in the wrong place shows up as a difference.
    auto saved = duck.query_one(read_sql(dest));
    ASSERT_TRUE(saved) << saved.message();
    EXPECT_EQ(test::first_difference(*saved, *ordered), "");
    // The EXCEPT leaves the name and type pairs of the saved file that the source does not have,
    // so a column whose type changed gives one row and an exact copy gives none.
    auto types = duck.query_one("SELECT column_name, column_type FROM (DESCRIBE " + read_sql(dest) +
                                ") EXCEPT SELECT column_name, column_type FROM (DESCRIBE " + read_sql(source) + ")");
    ASSERT_TRUE(types);
    EXPECT_EQ(types->num_rows, 0) << "the saved file's column types differ";
    auto want = codecs_of(duck, source);
    // A source whose codec is reported as LZ4 is saved as LZ4_RAW, so the expected list is changed
    // to match. The other codecs must come back under the same name.
    for (auto& c : want)
      if (c == "LZ4") c = "LZ4_RAW";
    EXPECT_EQ(codecs_of(duck, dest), want);
    // A save to another file keeps the edits staged.
    auto status = call("parquet_edit_status", {{"id", id}});
    EXPECT_EQ(status.value["cells"], cell_edits().size());
    call("parquet_close", {{"id", id}});
  }
}

// The codec is a property of each column chunk, so a save has to carry over four different ones
// and not apply a single codec to the whole file.
TEST_F(ParquetSaveDuckDb, PerColumnCodecsAndKeyValueMetadataSurvive) {
  auto batch = duck.query_one("SELECT id, s, f64, li FROM t ORDER BY id");
  ASSERT_TRUE(batch) << batch.message();
  source = (dir / "mixed.parquet").string();
  {
    // The inner block ends the lives of the writer and the sink before the viewer opens the same
    // path.
    auto sink = parquet::FileSink::create(source);
    ASSERT_TRUE(sink);
    parquet::WriterOptions opts;
    opts.codec = {parquet::Codec::SNAPPY, 0};
    // One entry per leaf column, in the order id, s, f64, li. An entry without a value falls back
    // to opts.codec, which is why id is expected as SNAPPY below.
    opts.leaf_codecs = {std::nullopt, parquet::ColumnCodec{parquet::Codec::GZIP, 0},
                        parquet::ColumnCodec{parquet::Codec::UNCOMPRESSED, 0},
                        parquet::ColumnCodec{parquet::Codec::ZSTD, 3}};
    opts.max_rows_per_row_group = 1000;
    // The entries are neither sorted nor all filled in, so the check below can tell that their
    // order is kept and that a key without a value survives. The stale "ARROW:schema" entry must
    // not come through as a user key.
    opts.key_value_metadata = {{"zeta", "1"}, {"ARROW:schema", "stale"}, {"alpha", std::nullopt}, {"mid", "x"}};
    auto w = parquet::ParquetWriter::open(**sink, *batch->schema, std::nullopt, opts);
    ASSERT_TRUE(w) << w.message();
    ASSERT_TRUE((*w)->write(*batch));
    // The footer comes last in a Parquet file, so the file can be read only after the writer has
    // been closed.
    ASSERT_TRUE((*w)->close());
  }
  const std::string id = open_file(source);
  // Column 1 is `s` in this four-column file. The fixture's `columns` list does not apply here.
  ASSERT_TRUE(call("parquet_set_cell", {{"id", id}, {"row", 3}, {"column", 1}, {"value", "changed"}}).ok);
  const std::string dest = (dir / "mixed-out.parquet").string();
  Json report = save(id, {{"dest", dest}});
  ASSERT_TRUE(report.is_object()) << report;
  EXPECT_EQ(codecs_of(duck, dest), (std::vector<std::string>{"SNAPPY", "GZIP", "UNCOMPRESSED", "ZSTD"}));
  auto saved = parquet::parquet_open_local(dest);
  ASSERT_TRUE(saved) << saved.message();
  // A reference into the opened file's metadata, valid only as long as `saved` lives.
  const auto& kv = (*saved)->metadata->file.key_value_metadata;
  ASSERT_TRUE(kv);
  std::vector<std::string> keys;
  for (const auto& e : *kv) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "mid"}));
  auto row = duck.query_one("SELECT s FROM " + rp(dest) + " WHERE id = 3");
  ASSERT_TRUE(row);
  EXPECT_EQ(col::value_text(row->columns[0], 0), "changed");
}

// The source has 5000 rows, so 135 groups are full and a last one holds 5 rows. Rows 2400 and 2401
// both lie in group 64, which covers rows 2368 to 2404. Once 2401 is gone, the new group 64 takes
// row 2405 from the next source group to reach 37 rows, and so on to the end.
TEST_F(ParquetSaveDuckDb, ManySmallRowGroupsFinishingOutOfOrderAreWrittenInOrder) {
  // 135 row groups of 37 rows, encoded at the same time; the groups after
  // the staged rows are heavier (long texts), so later groups often finish
  // before earlier ones. One deletion in the middle shifts every later
  // group's rows by one.
  auto batch = duck.query_one(
      "SELECT *, CASE WHEN id >= 2500 THEN repeat('long ', 200 + (id % 50)::INTEGER) ELSE 's' || id END AS pad "
      "FROM t ORDER BY id");
  ASSERT_TRUE(batch) << batch.message();
  source = (dir / "small-groups.parquet").string();
  {
    auto sink = parquet::FileSink::create(source);
    ASSERT_TRUE(sink);
    parquet::WriterOptions opts;
    opts.codec = {parquet::Codec::SNAPPY, 0};
    opts.max_rows_per_row_group = 37;
    auto w = parquet::ParquetWriter::open(**sink, *batch->schema, std::nullopt, opts);
    ASSERT_TRUE(w) << w.message();
    ASSERT_TRUE((*w)->write(*batch));
    ASSERT_TRUE((*w)->close());
  }
  const std::string id = open_file(source);
  // Column 8 is `s`, as in the fixture's list. `pad` is added after the last of those columns, so
  // it moves none of them.
  ASSERT_TRUE(call("parquet_set_cell", {{"id", id}, {"row", 2400}, {"column", 8}, {"value", "middle"}}).ok);
  ASSERT_EQ(call("parquet_toggle_delete_row", {{"id", id}, {"row", 2401}}).value, true);
  const std::string dest = (dir / "small-groups-out.parquet").string();
  Json report = save(id, {{"dest", dest}});
  ASSERT_TRUE(report.is_object()) << report;
  EXPECT_EQ(report["rows"], 4999);

  // Taken from the source file and not from `t`, because `t` has no `pad` column.
  ASSERT_TRUE(duck.exec("CREATE OR REPLACE TABLE expected AS SELECT * FROM " + rp(source)));
  ASSERT_TRUE(duck.exec("UPDATE expected SET s = 'middle' WHERE id = 2400"));
  ASSERT_TRUE(duck.exec("DELETE FROM expected WHERE id = 2401"));
  auto want = duck.query_one("SELECT * FROM expected ORDER BY id");
  ASSERT_TRUE(want) << want.message();
  auto saved = duck.query_one(read_sql(dest));
  ASSERT_TRUE(saved) << saved.message();
  EXPECT_EQ(test::first_difference(*saved, *want), "");
  // The new row groups are filled to the source's 37 rows, in file order.
  auto groups = duck.query_one(
      "SELECT count(*), min(row_group_num_rows), max(row_group_num_rows) FROM (SELECT DISTINCT "
      "row_group_id, row_group_num_rows FROM parquet_metadata(" +
      test::sql_quote(dest) + ") WHERE row_group_id < 135)");
  // The 4999 rows left make 135 full groups and a last one of 4 rows. The filter on row_group_id
  // leaves that short group out, so the smallest and the largest size must both be 37. DISTINCT is
  // needed because the metadata has one row per column chunk, not per group.
  ASSERT_TRUE(groups) << groups.message();
  EXPECT_EQ(groups->columns[0]->values<int64_t>()[0], 135);
  EXPECT_EQ(groups->columns[1]->values<int64_t>()[0], 37);
  EXPECT_EQ(groups->columns[2]->values<int64_t>()[0], 37);
  call("parquet_close", {{"id", id}});
}

TEST_F(ParquetSaveDuckDb, DeprecatedLz4IsWrittenAsLz4Raw) {
  const fs::path fixture = test::fixtures_dir() / "parquet-testing" / "data" / "hadoop_lz4_compressed.parquet";
  ASSERT_TRUE(fs::exists(fixture));
  const std::string id = open_file(fixture.string());
  // The deletion gives the save something to change. The expected rows below leave out the same
  // row 1.
  ASSERT_TRUE(call("parquet_toggle_delete_row", {{"id", id}, {"row", 1}}).ok);
  const std::string dest = (dir / "lz4.parquet").string();
  Json report = save(id, {{"dest", dest}});
  ASSERT_TRUE(report.is_object()) << report;
  auto want = codecs_of(duck, fixture.string());
  // Two failed codec queries would both give empty lists and compare as equal, so an empty list is
  // ruled out first.
  ASSERT_FALSE(want.empty());
  // Each source codec is checked to be the deprecated LZ4 before it is replaced with the name
  // expected in the saved file, so a fixture with another codec would not pass unnoticed.
  for (auto& c : want) {
    EXPECT_EQ(c, "LZ4");
    c = "LZ4_RAW";
  }
  EXPECT_EQ(codecs_of(duck, dest), want);
  // DuckDB refuses the old framing itself, so the source rows come from our
  // reader: all but row 1.
  auto source_rows = test::read_parquet_file(fixture.string());
  ASSERT_TRUE(source_rows) << source_rows.message();
  // The slices take a start and a length. With 4 rows they are row 0 and rows 2 to 3, which joins
  // to the file without row 1.
  const col::RecordBatch parts[] = {source_rows->slice(0, 1), source_rows->slice(2, source_rows->num_rows - 2)};
  auto expected = col::concatenate_batches(parts);
  ASSERT_TRUE(expected) << expected.message();
  auto saved = duck.query_one(read_sql(dest));
  ASSERT_TRUE(saved) << saved.message();
  EXPECT_EQ(saved->num_rows, source_rows->num_rows - 1);
  EXPECT_EQ(test::first_difference(*expected, *saved), "");
}

// The rows each selection writes, from a file of 30 rows in row groups of
// 10 whose ids equal their row numbers; row 3 and row 12 carry a staged
// value, rows 5 and 12 are deleted.
TEST_F(ParquetSaveDuckDb, SubsetsWriteTheChosenRowsInFileOrder) {
  // All the saves below share one open file and one set of edits. Each goes to a different
  // destination, which leaves the edits staged, so the order of the cases does not matter.
  source = (dir / "thirty.parquet").string();
  ASSERT_TRUE(duck.exec("COPY (SELECT i::BIGINT AS id, 'v' || i AS v FROM range(30) r(i)) TO " +
                        test::sql_quote(source) + " (FORMAT parquet, ROW_GROUP_SIZE 10)"));
  const std::string id = open_file(source);
  ASSERT_TRUE(call("parquet_set_cell", {{"id", id}, {"row", 3}, {"column", 1}, {"value", "staged3"}}).ok);
  ASSERT_TRUE(call("parquet_set_cell", {{"id", id}, {"row", 12}, {"column", 1}, {"value", "staged12"}}).ok);
  ASSERT_TRUE(call("parquet_toggle_delete_row", {{"id", id}, {"row", 5}}).ok);
  // Row 12 is now both edited and deleted, which separates "updated" from "updatedAndDeleted".
  ASSERT_TRUE(call("parquet_toggle_delete_row", {{"id", id}, {"row", 12}}).ok);
  struct Case {
    const char* label;
    // A JSON null here means that the "rows" key is left out of the command altogether.
    Json rows;
    std::string ids;  // the ids written, in order
  };
  std::string all;
  for (int i = 0; i < 30; ++i)
    if (i != 5 && i != 12) all += (all.empty() ? "" : ",") + std::to_string(i);
  // The end of a range is included: 4 to 13 covers ten rows, and without 5 and 12 eight are left.
  // A backwards range still writes a file, with no rows. In a list of rows, repeats count once,
  // 100 lies past the end, 5 is deleted, and the rest come out in file order. The array form gives
  // the kind first and then its fields by position.
  const std::vector<Case> cases = {
      {"all", {{"kind", "all"}}, all},
      {"absent means all", nullptr, all},
      {"updated", {{"kind", "updated"}}, "3"},
      {"updated and deleted", {{"kind", "updatedAndDeleted"}}, "3,5,12"},
      {"range", {{"kind", "range"}, {"start", 4}, {"end", 13}}, "4,6,7,8,9,10,11,13"},
      {"range without end", {{"kind", "range"}, {"start", 25}}, "25,26,27,28,29"},
      {"range with null end", {{"kind", "range"}, {"start", 27}, {"end", nullptr}}, "27,28,29"},
      {"range past the end", {{"kind", "range"}, {"start", 28}, {"end", 1000}}, "28,29"},
      {"range backwards", {{"kind", "range"}, {"start", 9}, {"end", 2}}, ""},
      {"rows unsorted with repeats", {{"kind", "rows"}, {"rows", {29, 3, 3, 5, 100, 0}}}, "0,3,29"},
      {"array form", Json::array({"range", 0, 2}), "0,1,2"},
      {"extra keys are ignored", {{"kind", "updated"}, {"start", 4}}, "3"},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    const auto& c = cases[k];
    SCOPED_TRACE(c.label);
    const std::string dest = (dir / ("subset-" + std::to_string(k) + ".parquet")).string();
    Json extra = {{"dest", dest}};
    if (!c.rows.is_null()) extra["rows"] = c.rows;
    Json report = save(id, extra);
    ASSERT_TRUE(report.is_object()) << report;
    // row_number() numbers the rows as they are read and string_agg joins them by that number, so
    // the text shows the order in the file and not the order of the ids. string_agg over no rows
    // gives NULL, which coalesce turns into the empty text expected for the backwards range.
    auto got = duck.query_one(
        "SELECT coalesce(string_agg(id::VARCHAR, ',' ORDER BY n), '') FROM (SELECT id, "
        "row_number() OVER () AS n FROM " +
        rp(dest) + ")");
    ASSERT_TRUE(got) << got.message();
    EXPECT_EQ(col::value_text(got->columns[0], 0), c.ids);
    // There is one id more than there are commas: "0,3,29" has two commas and three ids. The empty
    // text has no comma either, so it needs its own case to count as 0.
    const size_t count = c.ids.empty() ? 0 : std::count(c.ids.begin(), c.ids.end(), ',') + 1;
    EXPECT_EQ(report["rows"], count);
  }
  // The deleted row written by "updatedAndDeleted" carries its staged value.
  const std::string dest = (dir / "with-deleted.parquet").string();
  ASSERT_TRUE(save(id, {{"dest", dest}, {"rows", {{"kind", "updatedAndDeleted"}}}}).is_object());
  auto v = duck.query_one("SELECT string_agg(v, ',' ORDER BY id) FROM " + rp(dest));
  ASSERT_TRUE(v);
  // Row 5 has no staged value and keeps its original 'v5', while row 12 is written with its edit
  // although it is marked as deleted.
  EXPECT_EQ(col::value_text(v->columns[0], 0), "staged3,v5,staged12");

  // Malformed selections are argument errors naming the problem.
  const std::vector<std::pair<Json, std::string>> bad = {
      {{{"kind", "some"}}, "unknown variant `some`"}, {{{"kind", "range"}}, "missing field `start`"},
      {{{"kind", "rows"}, {"rows", {-1}}}, "-1"},     {{{"start", 1}}, "missing field `kind`"},
      {Json::array({"range", 1}), "invalid length"},
  };
  for (const auto& [rows, part] : bad) {
    SCOPED_TRACE(rows.dump());
    // An argument error comes before the channel is taken: no end marker.
    auto out =
        call("parquet_save",
             {{"id", id}, {"onEvent", "__CHANNEL__:1"}, {"dest", (dir / "bad.parquet").string()}, {"rows", rows}});
    ASSERT_FALSE(out.ok);
    EXPECT_NE(out.value.get<std::string>().find(part), std::string::npos) << out.value;
  }
  // The bad calls all name this one destination, so a single check shows that none of them created
  // it.
  EXPECT_FALSE(fs::exists(dir / "bad.parquet"));
}

// A rewrite with the source's codec is about the source's size: columns the
// source kept plain stay plain (a dictionary of distinct values costs them
// twice), and bit-packed dictionary indices compress as well as the
// source's.
TEST(ParquetSaveSize, ARewriteStaysWithinAFewPercentOfItsSnappySource) {
  test::Duck duck;
  const auto dir = test::fresh_dir("save-size");
  const std::string source = (dir / "source.parquet").string();
  // The columns mix values that never repeat (unique_id, unique_double, digest) with ones that
  // repeat often, such as 977 cities and 12 months. A wrong choice of encoding for either kind
  // would show in the size. With 400000 rows, the data far outweighs the footer.
  ASSERT_TRUE(duck.exec(R"sql(COPY (SELECT
      i::BIGINT AS unique_id,
      i / 3.0 AS unique_double,
      'city-' || (i % 977) AS city,
      (i % 86400)::INTEGER AS second_of_day,
      md5(i::VARCHAR) AS digest,
      CASE WHEN i % 5 = 0 THEN NULL ELSE i * 7 END AS sparse,
      (i % 12)::INTEGER AS month
    FROM range(400000) t(i)) TO )sql" +
                        test::sql_quote(source) + " (FORMAT parquet, COMPRESSION snappy, ROW_GROUP_SIZE 100000)"));
  auto file = parquet::parquet_open_local(source);
  ASSERT_TRUE(file) << file.message();
  parquet::EditState edits;
  // Row 7 holds unique_id 7, so the saved file should lack exactly that id.
  edits.deleted.insert(7);
  std::atomic<bool> cancel{false};
  const std::string saved = (dir / "saved.parquet").string();
  // Calls the save directly, without the command layer, and so passes its own edit state and
  // cancel flag. The flag stays false for the whole run.
  auto report = parquet::parquet_save_run(**file, source, saved, edits, {}, cancel, {});
  ASSERT_TRUE(report) << report.message();
  // For a source of 10 MB, the saved file has to be between 8 and 10.5 MB. The lower bound catches
  // a file that is suspiciously small.
  const double ratio = static_cast<double>(fs::file_size(saved)) / static_cast<double>(fs::file_size(source));
  EXPECT_LT(ratio, 1.05);
  EXPECT_GT(ratio, 0.8);
  // Describes a file as one text with "name:dict " or "name:plain " for each column, in name
  // order. A column counts as "dict" as soon as one of its row groups lists a dictionary encoding,
  // so a column that falls back to plain in some groups still reads as "dict".
  auto dictionary_use = [&](const std::string& path) {
    auto b = duck.query_one("SELECT path_in_schema, bool_or(encodings LIKE '%DICTIONARY%') FROM parquet_metadata(" +
                            test::sql_quote(path) + ") GROUP BY 1 ORDER BY 1");
    EXPECT_TRUE(b) << b.message();
    std::string out;
    // The condition tests `b` first, because the EXPECT above does not stop the lambda after a
    // failed query.
    for (int64_t i = 0; b && i < b->num_rows; ++i)
      out += std::string(b->columns[0]->view(i)) + (b->columns[1]->bool_value(i) ? ":dict " : ":plain ");
    return out;
  };
  EXPECT_EQ(dictionary_use(saved), dictionary_use(source));
  auto same = duck.query_one("SELECT (SELECT count(*) FROM (SELECT * FROM " + rp(source) +
                             " WHERE unique_id <> 7 EXCEPT ALL SELECT * FROM " + rp(saved) +
                             ")) + (SELECT count(*) FROM " + rp(saved) + ") - 399999");
  ASSERT_TRUE(same) << same.message();
  EXPECT_EQ(same->columns[0]->values<int64_t>()[0], 0);
}

}  // namespace
}  // namespace fw
