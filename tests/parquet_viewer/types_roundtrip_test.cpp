// Every physical and logical type DuckDB writes, through a save and a
// Parquet export: DuckDB describes the new file exactly as the source
// (TIME and TIMESTAMP units and UTC flags, UUID, ENUM, decimals of every
// width, intervals, bytes, nested lists, maps and structs with null
// elements), and reads back every value that was not edited unchanged.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>

#include "parquet/compare.hpp"
#include "parquet/duckdb_oracle.hpp"
#include "parquet_viewer/parquet_edits.hpp"
#include "parquet_viewer/parquet_export.hpp"
#include "parquet_viewer/parquet_save.hpp"
#include "parquet_viewer/parquet_service.hpp"
#include "support/test_support.hpp"

namespace fw {
namespace {

namespace col = fw::columnar;

// Builds a wide table in DuckDB, writes it to Parquet and checks that the application's save and
// export code gives back the same types and values. types_select supplies the query, make_source
// runs it through COPY and opens the result, and describe and test::first_difference do the
// comparing, so DuckDB reads both sides. The first test saves with one deleted row and one edited
// cell, the second exports all or some of the columns, and the third exports and saves the fixture
// files on disk. Outputs go to paths other than their source, because the source is read again for
// the expected rows.
std::string types_select() {
  std::string decimals;
  // Precisions 1 to 38 cross 9 and 18 digits, the widest decimals that a 32-bit and a 64-bit
  // integer can hold in full, so narrow, medium and wide decimals all occur.
  for (int p = 1; p <= 38; ++p) {
    // The scale grows with the precision: p = 5 gives s = 1 and a factor of 10^3, so the largest
    // value is 999 / 1000 * 9 * 1000 = 8991, which fits DECIMAL(5, 1). For p = 1 it is 8.991,
    // which fits one digit even when rounded up to 9.
    const int s = p / 3;
    // Values up to the column's width: below 10^(p - s) in magnitude.
    decimals += ", CASE WHEN i % 11 = 3 THEN NULL ELSE CAST(((i * 7919) % 1999 - 999) / 1000.0 * 9 * (10 ^ " +
                std::to_string(p - s - 1) + ") AS DECIMAL(" + std::to_string(p) + ", " + std::to_string(s) +
                ")) END AS d" + std::to_string(p);
  }
  // Rows 1 and 2 carry the limits of several integer types: i = 1 gives the smallest BIGINT, i = 2
  // the largest BIGINT, UINTEGER and UBIGINT. NULLs come at different periods, such as every 7th
  // row for flag, every 5th for s and every 6th for li, so they seldom fall together. li goes
  // through NULL, an empty list and a list with a NULL inside, three states that Parquet tells
  // apart by definition levels.
  return R"sql(SELECT
    i::INTEGER AS id,
    CASE WHEN i % 7 = 0 THEN NULL ELSE i % 2 = 0 END AS flag,
    (i % 256 - 128)::TINYINT AS i8,
    (i * 37 % 65536 - 32768)::SMALLINT AS i16,
    (i * 104729 % 4294967296 - 2147483648)::INTEGER AS i32,
    CASE WHEN i = 1 THEN -9223372036854775808 WHEN i = 2 THEN 9223372036854775807 ELSE i * 1000003 END::BIGINT AS i64,
    (i % 256)::UTINYINT AS u8,
    (i * 13 % 65536)::USMALLINT AS u16,
    CASE WHEN i = 2 THEN 4294967295 ELSE i * 104729 END::UINTEGER AS u32,
    CASE WHEN i = 2 THEN 18446744073709551615 ELSE i::UBIGINT * 1000000007 END::UBIGINT AS u64,
    CASE WHEN i % 9 = 0 THEN 'NaN'::FLOAT ELSE (i / 7.0)::FLOAT END AS f32,
    CASE WHEN i % 13 = 0 THEN '-inf'::DOUBLE ELSE i / 3.0 END AS f64,
    CASE WHEN i % 5 = 0 THEN NULL WHEN i % 5 = 1 THEN '' ELSE 'text-' || i || repeat('é', i % 4) END AS s,
    CASE WHEN i % 6 = 0 THEN NULL ELSE unhex(printf('%02x00ff', i % 256)) END AS b,
    (['red', 'green', 'blue'])[1 + i % 3]::ENUM('red', 'green', 'blue') AS colour,
    md5(i::VARCHAR)::UUID AS u,
    DATE '2000-01-01' + (i * 37 % 20000)::INTEGER - 10000 AS dt,
    TIME '00:00:00' + INTERVAL (i * 7919 % 86400) SECOND + INTERVAL (i % 1000) MICROSECOND AS tm,
    ('12:00:00+0' || (i % 10)::VARCHAR)::TIMETZ AS tmtz,
    TIMESTAMP '1899-12-31 23:59:59.123456' + INTERVAL (i * 86399) SECOND AS ts,
    (TIMESTAMP '2020-01-01' + INTERVAL (i) MINUTE)::TIMESTAMP_MS AS ts_ms,
    (TIMESTAMP '2020-01-01' + INTERVAL (i) SECOND)::TIMESTAMP_S AS ts_s,
    (TIMESTAMP '2020-01-01 00:00:00.123456789' + INTERVAL (i) MICROSECOND)::TIMESTAMP_NS AS ts_ns,
    TIMESTAMPTZ '2021-06-01 12:00:00+00' + INTERVAL (i) HOUR AS tstz,
    INTERVAL (i % 40) DAY + INTERVAL (i % 7) MONTH + INTERVAL (i % 1000) MILLISECOND AS iv,
    CASE WHEN i % 6 = 0 THEN NULL WHEN i % 6 = 1 THEN [] ELSE [i, NULL, i + 1] END AS li,
    [[i], [], NULL, [NULL, i * 2]] AS lli,
    CASE WHEN i % 4 = 0 THEN NULL ELSE ['a' || i, NULL] END AS ls,
    {'a': i, 'b': CASE WHEN i % 3 = 0 THEN NULL ELSE 'n' || i END, 'c': [i::DOUBLE, NULL]} AS st,
    CASE WHEN i % 9 = 0 THEN NULL WHEN i % 9 = 1 THEN MAP {}::MAP(VARCHAR, INTEGER)
         ELSE MAP {'x': i, 'y': NULL} END AS mp,
    [{'k': i, 'v': 'v' || i}, NULL, {'k': NULL, 'v': NULL}] AS los)sql" +
         decimals + " FROM range(0, 3000) r(i)";
}

// Quotes the path as an SQL literal, so that a file can stand as a table in a FROM clause.
std::string rp(const std::string& path) { return "read_parquet(" + test::sql_quote(path) + ")"; }

// Column name → DuckDB's type of it.
std::map<std::string, std::string> describe(test::Duck& duck, const std::string& path) {
  // A map sorts by name, so two descriptions compare equal whatever the order of the columns.
  std::map<std::string, std::string> out;
  auto d = duck.query_one("DESCRIBE SELECT * FROM " + rp(path));
  EXPECT_TRUE(d) << d.message();
  // A failed query has already been reported above; testing d here keeps the loop from reading a
  // result that is not there, and the caller gets an empty map.
  for (int64_t r = 0; d && r < d->num_rows; ++r)
    out[std::string(d->columns[0]->view(r))] = std::string(d->columns[1]->view(r));
  return out;
}

// file stays null when the source could not be opened, so a test checks it before use. path is
// kept because save, export and DuckDB take it as well.
struct Source {
  std::string path;
  std::shared_ptr<parquet::ParquetFile> file;
};

// Failures are recorded with EXPECT because gtest's ASSERT macros return without a value and
// cannot stand in a function that returns a Source. The caller stops instead, by asserting that
// file is set. The group size of 1024 is below the query's 3000 rows, which asks for more than one
// row group.
Source make_source(test::Duck& duck, const std::string& codec) {
  Source s;
  s.path = (test::fresh_dir("pq-types") / ("types-" + codec + ".parquet")).string();
  auto st = duck.exec("COPY (" + types_select() + ") TO " + test::sql_quote(s.path) + " (FORMAT parquet, COMPRESSION " +
                      codec + ", ROW_GROUP_SIZE 1024)");
  EXPECT_TRUE(st) << st.message();
  auto file = parquet::parquet_open_local(s.path);
  EXPECT_TRUE(file) << file.message();
  if (file) s.file = *file;
  return s;
}

TEST(ParquetTypes, SaveKeepsEveryTypeAndEveryUntouchedValue) {
  test::Duck duck;
  for (const char* codec : {"snappy", "zstd"}) {
    SCOPED_TRACE(codec);
    Source src = make_source(duck, codec);
    ASSERT_TRUE(src.file);
    // A deleted row and one edited cell: everything else must come back as it was.
    parquet::EditState edits;
    // Rows are named by their position in the source, which equals id because the query counts i
    // up from 0. This is the row that the expected query leaves out with id <> 5.
    edits.deleted.insert(5);
    const auto& fields = src.file->arrow_schema->fields;
    const int s_column = src.file->arrow_schema->field_index("s");
    // Parsing against the schema's field turns the text into a value for that column's type.
    auto value = parquet::parse_parquet_cell(*fields[static_cast<size_t>(s_column)], std::string("edited"));
    ASSERT_TRUE(value) << value.message();
    // The key is the source row and the column index. Row 9 keeps its number although row 5 is
    // deleted: it lands at position 8 of the saved file, and the expected query finds it by id =
    // 9.
    edits.staged[{9, static_cast<uint64_t>(s_column)}] = *value;
    std::atomic<bool> cancel{false};
    const std::string saved = (test::fresh_dir("pq-types-saved") / "saved.parquet").string();
    auto report = parquet::parquet_save_run(*src.file, src.path, saved, edits, {}, cancel, {});
    ASSERT_TRUE(report) << report.message();

    EXPECT_EQ(describe(duck, saved), describe(duck, src.path));
    // REPLACE swaps the value and leaves s at its place in the column list, so the two results
    // line up column by column. Neither query has an ORDER BY, so the comparison also relies on
    // the save keeping the row order.
    auto expected = duck.query_one("SELECT * REPLACE (CASE WHEN id = 9 THEN 'edited' ELSE s END AS s) FROM " +
                                   rp(src.path) + " WHERE id <> 5");
    ASSERT_TRUE(expected) << expected.message();
    auto actual = duck.query_one("SELECT * FROM " + rp(saved));
    ASSERT_TRUE(actual) << actual.message();
    EXPECT_EQ(test::first_difference(*actual, *expected), "");
  }
}

TEST(ParquetTypes, ParquetExportKeepsEveryTypeWholeAndInASubset) {
  test::Duck duck;
  Source src = make_source(duck, "snappy");
  ASSERT_TRUE(src.file);
  const auto source_types = describe(duck, src.path);
  std::atomic<bool> cancel{false};
  // An empty columns list stands for the whole file.
  struct Case {
    const char* name;
    std::vector<uint64_t> columns;
  };
  const auto n = static_cast<uint64_t>(src.file->arrow_schema->fields.size());
  std::vector<uint64_t> reversed;
  // Counts down from n and stores c - 1, because an unsigned c tested with c >= 0 would never end
  // the loop. The list runs from the last column, d38, to column 0, id.
  for (uint64_t c = n; c > 0; --c) reversed.push_back(c - 1);
  // The third case takes tm, id, u and los, counted from 0 in the query: not adjacent, not in
  // ascending order, and one of them nested.
  for (const Case& c : {Case{"all", {}}, Case{"reversed", reversed}, Case{"a few", {17, 0, 15, 30}}}) {
    SCOPED_TRACE(c.name);
    parquet::ExportOptions o{parquet::ExportFormat::Parquet,
                             (test::fresh_dir("pq-types-export") / "export.parquet").string(), c.columns};
    auto run = parquet::parquet_export_run(*src.file, src.path, o, nullptr, cancel, {});
    ASSERT_TRUE(run) << run.message();
    auto types = describe(duck, o.path);
    // The names come in the map's sorted order and go into both queries below, so values are
    // compared by name however the export ordered its columns. The third case gives id, los, tm,
    // u.
    std::string names;
    for (const auto& [name, type] : types) {
      // at throws for a name the source does not have, which fails the test as well.
      EXPECT_EQ(type, source_types.at(name)) << name;
      names += (names.empty() ? "\"" : ", \"") + name + "\"";
    }
    // The loop above looks only at columns that are there; the count is what notices a dropped
    // one.
    EXPECT_EQ(types.size(), c.columns.empty() ? n : c.columns.size());
    auto expected = duck.query_one("SELECT " + names + " FROM " + rp(src.path));
    ASSERT_TRUE(expected) << expected.message();
    auto actual = duck.query_one("SELECT " + names + " FROM " + rp(o.path));
    ASSERT_TRUE(actual) << actual.message();
    EXPECT_EQ(test::first_difference(*actual, *expected), "");
  }
}

// The files of independent writers (INT96, FLOAT16, legacy lists, unknown
// logical types, every codec): a save and a Parquet export read back in
// DuckDB with the same types and values as the source.
TEST(ParquetTypes, FilesOfOtherWritersSurviveSaveAndExport) {
  namespace fs = std::filesystem;
  const auto dir = test::fixtures_dir() / "parquet-testing" / "data";
  const auto out = test::fresh_dir("pq-types-fixtures");
  test::Duck duck;
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".parquet") continue;
    const std::string path = entry.path().string();
    SCOPED_TRACE(entry.path().filename().string());
    auto expected = duck.query_one("SELECT * FROM " + rp(path));
    if (!expected) continue;  // nothing to compare with
    auto file = parquet::parquet_open_local(path);
    ASSERT_TRUE(file) << file.message();
    // Deleting the last row further down needs at least one row, so files without rows are left
    // out and not counted.
    if ((*file)->num_rows() == 0) continue;
    const auto types = describe(duck, path);
    std::atomic<bool> cancel{false};

    // Each fixture writes files of its own name: a reader that keeps what it
    // read of a path must never be handed an earlier fixture's file.
    const std::string stem = entry.path().stem().string();
    parquet::ExportOptions o{parquet::ExportFormat::Parquet, (out / (stem + "-export.parquet")).string()};
    auto run = parquet::parquet_export_run(**file, path, o, nullptr, cancel, {});
    ASSERT_TRUE(run) << run.message();
    EXPECT_EQ(describe(duck, o.path), types);
    auto exported = duck.query_one("SELECT * FROM " + rp(o.path));
    ASSERT_TRUE(exported) << exported.message();
    EXPECT_EQ(test::first_difference(*exported, *expected), "");

    // Saving with the last row deleted keeps every other row as it was.
    parquet::EditState edits;
    edits.deleted.insert((*file)->num_rows() - 1);
    const std::string saved = (out / (stem + "-saved.parquet")).string();
    auto report = parquet::parquet_save_run(**file, path, saved, edits, {}, cancel, {});
    ASSERT_TRUE(report) << report.message();
    EXPECT_EQ(describe(duck, saved), types);
    // Because the deleted row is the last, LIMIT gives the expected rows without an id column,
    // which these files need not have. A file of one row gives LIMIT 0: no values are left to
    // compare, but the types were compared above.
    auto kept = duck.query_one("SELECT * FROM " + rp(path) + " LIMIT " + std::to_string((*file)->num_rows() - 1));
    ASSERT_TRUE(kept) << kept.message();
    auto back = duck.query_one("SELECT * FROM " + rp(saved));
    ASSERT_TRUE(back) << back.message();
    EXPECT_EQ(test::first_difference(*back, *kept), "");
    // Reached only by a file that was exported, saved and read back both times; the skips above
    // pass this by, and a failed ASSERT leaves the whole test.
    ++checked;
  }
  // Files that DuckDB cannot read are skipped, so without a lower bound the test would pass even
  // if it had compared nothing.
  EXPECT_GT(checked, 40);
}

}  // namespace
}  // namespace fw
