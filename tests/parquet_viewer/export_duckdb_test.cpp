// Exports read back by DuckDB: CSV, JSON Lines and Parquet hold the same
// values as the source rows DuckDB reads itself, for the whole file, a
// column subset in another order over a range that crosses row groups and
// chunks, the filter's matches, and the clamped ranges; Parquet output is
// Zstandard throughout; cancel leaves a finished file of the rows so far.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "columnar/display.hpp"
#include "parquet/arrow_reader.hpp"
#include "parquet/byte_source.hpp"
#include "parquet/compare.hpp"
#include "parquet/duckdb_oracle.hpp"
#include "parquet/writer.hpp"
#include "parquet_viewer/parquet_export.hpp"
#include "parquet_viewer/parquet_service.hpp"
#include "remote_support/kill_rounds.hpp"
#include "support/file_size_limit.hpp"
#include "support/test_support.hpp"

namespace fw {
namespace {

using parquet::ExportFormat;
using parquet::ExportOptions;

constexpr int64_t kRows = 40000;
constexpr int64_t kGroupRows = 7000;  // not a divisor of the 16,384-row chunks

// Columns 0..9: id, n, x, s, dec, day, ts, flag, st (struct), lst (list).
// Texts hold what CSV must quote and JSON must escape.
constexpr const char* kSourceRows = R"sql(
SELECT
  i::BIGINT AS id,
  CASE WHEN i % 9 = 0 THEN NULL ELSE (i * 7919) % 100003 - 50000 END::INTEGER AS n,
  CASE WHEN i % 13 = 0 THEN NULL ELSE i::DOUBLE * 0.37 / 3 END AS x,
  CASE WHEN i % 11 = 0 THEN NULL
       ELSE (['plain', 'comma, inside', 'quote "q"', 'line' || chr(10) || 'break', 'ünïcødé ✓',
              'cr' || chr(13) || 'only', 'tab' || chr(9) || 'back\slash'])[i % 7 + 1] || i::VARCHAR
  END AS s,
  (((i * 12345) % 99999999 - 5000000) / 1000.0)::DECIMAL(18, 3) AS dec,
  DATE '2000-01-01' + (i % 9000)::INTEGER AS day,
  make_timestamp(1577836800000000 + i * 1234567891::BIGINT) AS ts,
  CASE WHEN i % 17 = 0 THEN NULL ELSE i % 3 = 0 END AS flag,
  CASE WHEN i % 10 = 0 THEN NULL
       ELSE {'a': CASE WHEN i % 4 = 0 THEN NULL ELSE (i % 100)::INTEGER END, 'b': 'v' || (i % 5)::VARCHAR}
  END AS st,
  CASE WHEN i % 8 = 0 THEN NULL WHEN i % 6 = 0 THEN []::INTEGER[]
       ELSE [(i % 3)::INTEGER, NULL, (i % 5)::INTEGER] END AS lst
FROM range(40000) t(i)
)sql";

const std::vector<std::string> kNames = {"id", "n", "x", "s", "dec", "day", "ts", "flag", "st", "lst"};
// Leaves: id … flag (0–7), st.a (8), st.b (9), the element of lst (10).
constexpr size_t kPlainLeaf = 9;

struct Source {
  std::string path;
  std::shared_ptr<parquet::ParquetFile> file;
  std::map<std::string, std::string> types;  // DuckDB type of each column
};

const Source& source() {
  static Source s = [] {
    Source out;
    test::Duck duck;
    auto batch = duck.query_one(kSourceRows);
    EXPECT_TRUE(batch) << batch.message();
    out.path = (test::fresh_dir("pq-export-src") / "source.parquet").string();
    auto sink = parquet::FileSink::create(out.path);
    EXPECT_TRUE(sink);
    parquet::WriterOptions opts;
    opts.max_rows_per_row_group = kGroupRows;
    opts.data_page_bytes = 16384;
    // st.b, five texts, would pay for a dictionary; its source keeps it plain.
    opts.leaf_dictionary.assign(11, std::nullopt);
    opts.leaf_dictionary[kPlainLeaf] = false;
    auto w = parquet::ParquetWriter::open(**sink, *batch->schema, std::nullopt, opts);
    EXPECT_TRUE(w) << w.message();
    EXPECT_TRUE((*w)->write(*batch));
    EXPECT_TRUE((*w)->close());
    auto file = parquet::parquet_open_local(out.path);
    EXPECT_TRUE(file) << file.message();
    out.file = *file;
    auto described = duck.query_one("DESCRIBE SELECT * FROM read_parquet(" + test::sql_quote(out.path) + ")");
    EXPECT_TRUE(described) << described.message();
    for (int64_t r = 0; r < described->num_rows; ++r)
      out.types[std::string(described->columns[0]->view(r))] = std::string(described->columns[1]->view(r));
    return out;
  }();
  return s;
}

struct Exported {
  Result<parquet::ExportRun> run;
  std::string path;
};

Exported run_export(ExportOptions o, const std::vector<uint64_t>* matches = nullptr,
                    const std::function<void(uint64_t, uint64_t)>& progress = {},
                    const std::atomic<bool>* cancel = nullptr) {
  static std::atomic<bool> never{false};
  const Source& src = source();
  Exported out{fail("not run"), o.path};
  out.run = parquet::parquet_export_run(*src.file, src.path, o, matches, cancel ? *cancel : never, progress);
  return out;
}

std::string out_path(const std::string& name) {
  static auto dir = test::fresh_dir("pq-export-out");
  return (dir / name).string();
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string column_list(const std::vector<std::string>& names) {
  std::string s;
  for (const auto& n : names) s += (s.empty() ? "" : ", ") + n;
  return s;
}

bool is_nested_name(const std::string& n) { return n == "st" || n == "lst"; }

// DuckDB's reader of the exported file, with the source's column types.
std::string read_back_sql(ExportFormat format, const std::string& path, const std::vector<std::string>& names,
                          bool header = true) {
  const Source& src = source();
  if (format == ExportFormat::Parquet) return "SELECT * FROM read_parquet(" + test::sql_quote(path) + ")";
  std::string cols;
  for (const auto& n : names) {
    // CSV holds nested values as their text.
    std::string type = format == ExportFormat::Csv && is_nested_name(n) ? "VARCHAR" : src.types.at(n);
    cols += (cols.empty() ? "" : ", ") + test::sql_quote(n) + ": " + test::sql_quote(type);
  }
  if (format == ExportFormat::Csv)
    return "SELECT * FROM read_csv(" + test::sql_quote(path) +
           ", delim = ',', quote = '\"', escape = '\"', header = " + (header ? "true" : "false") + ", columns = {" +
           cols + "})";
  return "SELECT * FROM read_json(" + test::sql_quote(path) + ", format = 'newline_delimited', columns = {" + cols +
         "})";
}

// The source rows that `where` (over file_row_number) picks, as DuckDB reads them.
Result<columnar::RecordBatch> expected_rows(test::Duck& duck, const std::vector<std::string>& names,
                                            const std::string& where) {
  return duck.query_one("SELECT " + column_list(names) + " FROM read_parquet(" + test::sql_quote(source().path) +
                        ", file_row_number = true) WHERE " + where + " ORDER BY file_row_number");
}

// Drops the nested columns that CSV turns into text.
columnar::RecordBatch without_nested(const columnar::RecordBatch& b, const std::vector<std::string>& names) {
  columnar::RecordBatch out;
  auto schema = std::make_shared<columnar::Schema>();
  out.num_rows = b.num_rows;
  for (size_t c = 0; c < names.size(); ++c) {
    if (is_nested_name(names[c])) continue;
    schema->fields.push_back(b.schema->fields[c]);
    out.columns.push_back(b.columns[c]);
  }
  out.schema = schema;
  return out;
}

const ExportFormat kFormats[] = {ExportFormat::Csv, ExportFormat::Json, ExportFormat::Parquet};
const char* format_name(ExportFormat f) {
  return f == ExportFormat::Csv ? "csv" : f == ExportFormat::Json ? "jsonl" : "parquet";
}

struct Case {
  const char* name;
  std::vector<uint64_t> columns;
  uint64_t row_start = 0;
  std::optional<uint64_t> row_end;
  bool matches_only = false;
  bool with_matches = false;
  std::string where;  // the rows DuckDB picks from the source
};

// Matches: every row with row % 7 == 3, plus row 0 and the last row.
std::vector<uint64_t> sample_matches() {
  std::vector<uint64_t> m{0};
  for (uint64_t r = 3; r < kRows; r += 7) m.push_back(r);
  m.push_back(kRows - 1);
  return m;
}
const char* kMatchesWhere = "(file_row_number % 7 = 3 OR file_row_number IN (0, 39999))";

std::vector<Case> cases() {
  return {
      {"whole file", {}, 0, std::nullopt, false, false, "true"},
      {"subset in another order over a range",
       {9, 3, 0, 8, 6, 4},
       6990,
       30001,
       false,
       false,
       "file_row_number BETWEEN 6990 AND 30001"},
      {"matches in a range",
       {5, 1, 2, 7},
       10,
       35000,
       true,
       true,
       std::string(kMatchesWhere) + " AND file_row_number BETWEEN 10 AND 35000"},
      {"all matches, all columns", {}, 0, std::nullopt, true, true, kMatchesWhere},
      {"matchesOnly without a filter is the range",
       {0, 3},
       39990,
       std::nullopt,
       true,
       false,
       "file_row_number >= 39990"},
      {"start past the end exports the last row", {}, 50000, std::nullopt, false, false, "file_row_number = 39999"},
      {"end before start exports the start row", {3, 0}, 12345, 12, false, false, "file_row_number = 12345"},
      {"indices past the columns are left out",
       {2, 99, 0, 2},
       0,
       100,
       false,
       false,
       "file_row_number BETWEEN 0 AND 100"},
  };
}

TEST(ParquetExport, FilesReadBackByDuckdbHoldTheSourceValues) {
  const auto matches = sample_matches();
  test::Duck duck;
  for (const auto& c : cases()) {
    std::vector<std::string> names;
    for (uint64_t k : parquet::parquet_export_columns(*source().file, c.columns)) names.push_back(kNames[k]);
    if (c.columns.empty()) names = kNames;
    auto expected = expected_rows(duck, names, c.where);
    ASSERT_TRUE(expected) << expected.message();
    for (ExportFormat f : kFormats) {
      SCOPED_TRACE(std::string(c.name) + " as " + format_name(f));
      ExportOptions o;
      o.format = f;
      o.path = out_path(std::string("case.") + format_name(f));
      o.columns = c.columns;
      o.row_start = c.row_start;
      o.row_end = c.row_end;
      o.matches_only = c.matches_only;
      auto ex = run_export(o, c.with_matches ? &matches : nullptr);
      ASSERT_TRUE(ex.run) << ex.run.message();
      EXPECT_EQ(ex.run->rows_written, static_cast<uint64_t>(expected->num_rows));
      EXPECT_FALSE(ex.run->cancelled);
      EXPECT_EQ(parquet::parquet_export_rows_total(*source().file, o, c.with_matches ? &matches : nullptr),
                static_cast<uint64_t>(expected->num_rows));
      auto actual = duck.query_one(read_back_sql(f, o.path, names));
      ASSERT_TRUE(actual) << actual.message();
      ASSERT_EQ(actual->schema->fields.size(), names.size());
      for (size_t k = 0; k < names.size(); ++k) EXPECT_EQ(actual->schema->fields[k]->name, names[k]);
      if (f == ExportFormat::Csv) {
        EXPECT_EQ(test::first_difference(without_nested(*actual, names), without_nested(*expected, names)), "");
      } else {
        EXPECT_EQ(test::first_difference(*actual, *expected), "");
      }
    }
  }
}

TEST(ParquetExport, ParquetOutputIsZstdInEveryColumnChunk) {
  ExportOptions o{ExportFormat::Parquet, out_path("codecs.parquet")};
  auto ex = run_export(o);
  ASSERT_TRUE(ex.run) << ex.run.message();
  test::Duck duck;
  auto codecs = duck.query_one("SELECT DISTINCT compression FROM parquet_metadata(" + test::sql_quote(o.path) + ")");
  ASSERT_TRUE(codecs) << codecs.message();
  ASSERT_EQ(codecs->num_rows, 1);
  EXPECT_EQ(codecs->columns[0]->view(0), "ZSTD");
}

// The column chunks of a Parquet export: those of a Zstandard source whose
// encodings the writer writes itself go over as they are, with their row
// groups and statistics; a row group with any chosen chunk of another codec
// is decoded and encoded again, so that every chunk is Zstandard, in row
// groups no longer than the source's.
TEST(ParquetExport, ParquetOutputCopiesZstdChunksAndReencodesTheRest) {
  test::Duck duck;
  const auto dir = test::fresh_dir("pq-export-copy");
  constexpr const char* kRowsSql = R"sql(SELECT
      i::BIGINT AS id,
      CASE WHEN i % 7 = 0 THEN NULL ELSE 'text ' || (i * 31 % 5000)::VARCHAR END AS s,
      'k' || (i % 9)::VARCHAR AS k,
      CASE WHEN i % 5 = 0 THEN NULL ELSE i / 8.0 END AS x,
      CASE WHEN i % 11 = 0 THEN NULL ELSE {'a': (i % 100)::INTEGER, 'b': 'v' || (i % 4)::VARCHAR} END AS st
    FROM range(30000) t(i))sql";
  auto duck_file = [&](const std::string& name, const std::string& codec) {
    const std::string path = (dir / name).string();
    EXPECT_TRUE(duck.exec(std::string("COPY (") + kRowsSql + ") TO " + test::sql_quote(path) +
                          " (FORMAT parquet, ROW_GROUP_SIZE 8000, COMPRESSION " + codec + ")"));
    return path;
  };
  // Ours, with id and k (leaves 0 and 2) in Snappy and the rest in Zstandard.
  auto mixed_file = [&] {
    const std::string path = (dir / "mixed.parquet").string();
    auto batch = duck.query_one(kRowsSql);
    EXPECT_TRUE(batch) << batch.message();
    auto sink = parquet::FileSink::create(path);
    EXPECT_TRUE(sink);
    parquet::WriterOptions opts;
    opts.max_rows_per_row_group = 7000;
    opts.leaf_codecs.assign(6, std::nullopt);
    opts.leaf_codecs[0] = opts.leaf_codecs[2] = parquet::ColumnCodec{parquet::Codec::SNAPPY, 0};
    auto w = parquet::ParquetWriter::open(**sink, *batch->schema, std::nullopt, opts);
    EXPECT_TRUE(w) << w.message();
    EXPECT_TRUE((*w)->write(*batch));
    EXPECT_TRUE((*w)->close());
    return path;
  };
  const std::string zstd = duck_file("zstd.parquet", "zstd"), snappy = duck_file("snappy.parquet", "snappy"),
                    mixed = mixed_file();
  const std::vector<std::string> names = {"id", "s", "k", "x", "st"};
  struct Case {
    const char* name;
    std::string source;
    std::vector<uint64_t> columns;
    bool copied;
  };
  const Case cases[] = {
      {"zstd, every column", zstd, {}, true},
      {"zstd, a subset in another order", zstd, {4, 0, 2}, true},
      {"snappy", snappy, {}, false},
      {"zstd and snappy columns", mixed, {}, false},
      {"only the zstd columns of a mixed file", mixed, {3, 1, 4}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = parquet::parquet_open_local(c.source);
    ASSERT_TRUE(file) << file.message();
    ExportOptions o{ExportFormat::Parquet, (dir / "out.parquet").string(), c.columns};
    std::atomic<bool> cancel{false};
    auto run = parquet::parquet_export_run(**file, c.source, o, nullptr, cancel, {});
    ASSERT_TRUE(run) << run.message();
    EXPECT_EQ(run->rows_written, 30000u);
    std::vector<std::string> chosen;
    for (uint64_t k : c.columns) chosen.push_back(names[k]);
    if (c.columns.empty()) chosen = names;
    auto expected =
        duck.query_one("SELECT " + column_list(chosen) + " FROM read_parquet(" + test::sql_quote(c.source) + ")");
    ASSERT_TRUE(expected) << expected.message();
    auto actual = duck.query_one("SELECT * FROM read_parquet(" + test::sql_quote(o.path) + ")");
    ASSERT_TRUE(actual) << actual.message();
    EXPECT_EQ(test::first_difference(*actual, *expected), "");

    const std::string out_meta = "parquet_metadata(" + test::sql_quote(o.path) + ")";
    auto codecs = duck.query_one("SELECT DISTINCT compression FROM " + out_meta);
    ASSERT_TRUE(codecs) << codecs.message();
    ASSERT_EQ(codecs->num_rows, 1);
    EXPECT_EQ(codecs->columns[0]->view(0), "ZSTD");
    // A copied chunk keeps its source's size, row group and statistics.
    auto differing = duck.query_one(
        "SELECT (count(*) FILTER (WHERE s.total_compressed_size IS DISTINCT FROM o.total_compressed_size OR "
        "s.row_group_num_rows IS DISTINCT FROM o.row_group_num_rows OR "
        "s.stats_min_value IS DISTINCT FROM o.stats_min_value OR s.stats_max_value IS DISTINCT FROM o.stats_max_value "
        "OR s.stats_null_count IS DISTINCT FROM o.stats_null_count))::VARCHAR FROM " +
        out_meta + " o LEFT JOIN parquet_metadata(" + test::sql_quote(c.source) +
        ") s ON s.row_group_id = o.row_group_id AND s.path_in_schema = o.path_in_schema");
    ASSERT_TRUE(differing) << differing.message();
    if (c.copied)
      EXPECT_EQ(differing->columns[0]->view(0), "0");
    else
      EXPECT_NE(differing->columns[0]->view(0), "0");
    // Rows encoded again are cut into row groups as long as the source's.
    auto longest = duck.query_one("SELECT (SELECT max(row_group_num_rows) FROM " + out_meta +
                                  ")::VARCHAR, (SELECT max(row_group_num_rows) FROM parquet_metadata(" +
                                  test::sql_quote(c.source) + "))::VARCHAR");
    ASSERT_TRUE(longest) << longest.message();
    EXPECT_EQ(longest->columns[0]->view(0), longest->columns[1]->view(0));
  }
}

// A column its source wrote without a dictionary stays plain in a Parquet
// export, one with a dictionary keeps it, also when the chosen columns put
// the leaves at other places.
TEST(ParquetExport, ParquetOutputFollowsTheSourcesDictionaryChoice) {
  test::Duck duck;
  struct Case {
    std::vector<uint64_t> columns;
    size_t st_a, st_b;  // the output leaves of st
  };
  for (const Case& c : {Case{{}, 8, 9}, Case{{8, 0}, 0, 1}, Case{{3, 8, 9}, 1, 2}}) {
    SCOPED_TRACE(::testing::PrintToString(c.columns));
    ExportOptions o{ExportFormat::Parquet, out_path("dictionary.parquet")};
    o.columns = c.columns;
    auto ex = run_export(o);
    ASSERT_TRUE(ex.run) << ex.run.message();
    auto dictionary_chunks = [&](size_t leaf) {
      auto r = duck.query_one("SELECT count(*)::VARCHAR FROM parquet_metadata(" + test::sql_quote(o.path) +
                              ") WHERE column_id = " + std::to_string(leaf) + " AND encodings LIKE '%DICTIONARY%'");
      EXPECT_TRUE(r) << r.message();
      return r ? std::string(r->columns[0]->view(0)) : std::string("?");
    };
    EXPECT_NE(dictionary_chunks(c.st_a), "0");
    EXPECT_EQ(dictionary_chunks(c.st_b), "0");
  }
}

TEST(ParquetExport, NestedColumnsAndQuotingAsText) {
  // Rows 1 to 3: a comma, double quotes and a line break inside s; structs
  // and lists as their display text (a null element shows as nothing).
  ExportOptions csv{ExportFormat::Csv, out_path("nested.csv"), {0, 3, 8, 9}};
  csv.row_start = 1;
  csv.row_end = 3;
  ASSERT_TRUE(run_export(csv).run);
  EXPECT_EQ(file_text(csv.path),
            "id,s,st,lst\n"
            "1,\"comma, inside1\",\"{a: 1, b: v1}\",\"[1, , 1]\"\n"
            "2,\"quote \"\"q\"\"2\",\"{a: 2, b: v2}\",\"[2, , 2]\"\n"
            "3,\"line\nbreak3\",\"{a: 3, b: v3}\",\"[0, , 3]\"\n");

  // A null struct is an empty field and a left-out key; a null member is
  // left out of its object.
  ExportOptions json{ExportFormat::Json, out_path("nested.jsonl"), {8, 0, 3}};
  json.row_start = 19;
  json.row_end = 20;
  ASSERT_TRUE(run_export(json).run);
  EXPECT_EQ(file_text(json.path),
            "{\"st\":{\"a\":19,\"b\":\"v4\"},\"id\":19,\"s\":\"cr\\ronly19\"}\n"
            "{\"id\":20,\"s\":\"tab\\tback\\\\slash20\"}\n");
  json.columns = {8};
  json.row_start = 12;
  json.row_end = 12;
  ASSERT_TRUE(run_export(json).run);
  EXPECT_EQ(file_text(json.path), "{\"st\":{\"b\":\"v2\"}}\n");

  csv.columns = {8, 0};
  csv.row_start = 20;
  csv.row_end = 20;
  csv.header = false;
  ASSERT_TRUE(run_export(csv).run);
  EXPECT_EQ(file_text(csv.path), ",20\n");
}

// Values JSON has no literal for, maps, bytes, dictionaries and decimals,
// in both text formats.
TEST(ParquetExport, SpecialValuesInTextFormats) {
  test::Duck duck;
  const std::string path = (test::fresh_dir("pq-export-special") / "special.parquet").string();
  ASSERT_TRUE(duck.exec(R"sql(COPY (SELECT * FROM (VALUES
      (1, 'NaN'::DOUBLE, MAP {'a': 1, 'b': NULL}, '\xAB\x01'::BLOB, -1.50::DECIMAL(5, 2), 'x'),
      (2, 'inf'::DOUBLE, MAP {}::MAP(VARCHAR, INTEGER), ''::BLOB, 0.05::DECIMAL(5, 2), 'x'),
      (3, -0.25::DOUBLE, NULL, NULL, NULL, 'y')) t(id, x, m, b, dec, k)) TO )sql" +
                        test::sql_quote(path) + " (FORMAT parquet)"));
  auto file = parquet::parquet_open_local(path);
  ASSERT_TRUE(file) << file.message();
  std::atomic<bool> cancel{false};
  ExportOptions json{ExportFormat::Json, out_path("special.jsonl")};
  ASSERT_TRUE(parquet::parquet_export_run(**file, path, json, nullptr, cancel, {}));
  EXPECT_EQ(file_text(json.path),
            "{\"id\":1,\"x\":null,\"m\":{\"a\":1,\"b\":null},\"b\":\"ab01\",\"dec\":-1.50,\"k\":\"x\"}\n"
            "{\"id\":2,\"x\":null,\"m\":{},\"b\":\"\",\"dec\":0.05,\"k\":\"x\"}\n"
            "{\"id\":3,\"x\":-0.25,\"k\":\"y\"}\n");
  ExportOptions csv{ExportFormat::Csv, out_path("special.csv")};
  ASSERT_TRUE(parquet::parquet_export_run(**file, path, csv, nullptr, cancel, {}));
  EXPECT_EQ(file_text(csv.path),
            "id,x,m,b,dec,k\n"
            "1,NaN,\"{a: 1, b: }\",ab01,-1.50,x\n"
            "2,inf,{},\"\",0.05,x\n"
            "3,-0.25,,,,y\n");
}

// Row groups of several batches each, exported as text: the batches of a
// row group are read, formatted and written by different threads, so the
// output must still hold every row in file order; and the CSV text must be
// each value's display text, quoted exactly where it must be, whether a
// batch's texts need quotes nowhere (copied as they are) or somewhere.
constexpr int64_t kWideRows = 60000;
constexpr int64_t kWideGroupRows = 25000;  // a batch of 16,384 rows and a shorter one per row group

constexpr const char* kWideRowsSql = R"sql(
SELECT
  i::BIGINT AS id,
  CASE WHEN i BETWEEN 30000 AND 30006 THEN (['a,b', 'q"q', 'l' || chr(10) || 'f', 'c' || chr(13), ',', '"', 'x'])[i - 29999]
       ELSE 'plain ' || i::VARCHAR END AS t,
  CASE WHEN i % 997 = 0 THEN repeat('a', ((i // 997) % 130)::INTEGER) || (['"', ',', chr(10)])[(i % 3) + 1] || repeat('b', 70)
       ELSE repeat('c', (60 + i % 80)::INTEGER) END AS long,
  CASE WHEN i % 5 = 0 THEN '' WHEN i % 5 = 1 THEN NULL ELSE 'e' || i::VARCHAR END AS e,
  CASE i % 1000 WHEN 1 THEN 'nan'::DOUBLE WHEN 2 THEN '-inf'::DOUBLE WHEN 3 THEN NULL ELSE i / 7.0 END AS x,
  CASE WHEN i % 4 = 0 THEN NULL ELSE (i * 37 % 20001 - 10000)::INTEGER END AS n,
  DATE '1970-01-01' + (i * 13 % 100000 - 50000)::INTEGER AS d,
  make_timestamp(1577836800000000 + (i - 30000) * 98765432101::BIGINT) AS ts,
  ((i * 7919 % 200001 - 100000) / 1000.0)::DECIMAL(18, 3) AS dec,
  i % 3 = 0 AS flag,
  CASE WHEN i % 6 = 0 THEN ''::BLOB WHEN i % 6 = 1 THEN NULL ELSE ('\x0' || (i % 10)::VARCHAR)::BLOB END AS b,
  CASE WHEN i % 9 = 0 THEN NULL ELSE [(i % 4)::INTEGER, NULL] END AS lst
FROM range(60000) t(i)
)sql";

const std::string& wide_source() {
  static const std::string path = [] {
    test::Duck duck;
    auto batch = duck.query_one(kWideRowsSql);
    EXPECT_TRUE(batch) << batch.message();
    const std::string out = (test::fresh_dir("pq-export-wide") / "wide.parquet").string();
    auto sink = parquet::FileSink::create(out);
    EXPECT_TRUE(sink);
    parquet::WriterOptions opts;
    opts.max_rows_per_row_group = kWideGroupRows;
    auto w = parquet::ParquetWriter::open(**sink, *batch->schema, std::nullopt, opts);
    EXPECT_TRUE(w) << w.message();
    EXPECT_TRUE((*w)->write(*batch));
    EXPECT_TRUE((*w)->close());
    return out;
  }();
  return path;
}

// The CSV of the whole file the plain way: every value's display text,
// quoted when empty or when it holds a comma, a double quote or a line break.
std::string reference_csv(const parquet::ParquetFile& file, const std::string& path) {
  auto source = parquet::LocalFileSource::open(path);
  EXPECT_TRUE(source) << source.message();
  parquet::ReadOptions ro;
  ro.batch_size = kWideRows;
  auto reader = parquet::BatchReader::make(*source, file.metadata, ro);
  EXPECT_TRUE(reader) << reader.message();
  std::string out;
  for (size_t c = 0; c < (*reader)->schema()->fields.size(); ++c)
    out += (c ? "," : "") + (*reader)->schema()->fields[c]->name;
  out += "\n";
  for (;;) {
    auto b = (*reader)->next();
    EXPECT_TRUE(b) << b.message();
    if (!b || !*b) break;
    for (int64_t r = 0; r < (*b)->num_rows; ++r) {
      for (size_t c = 0; c < (*b)->columns.size(); ++c) {
        if (c) out += ",";
        auto v = columnar::value_text((*b)->columns[c], r);
        if (!v) continue;
        if (!v->empty() && v->find_first_of(",\"\n\r") == std::string::npos) {
          out += *v;
          continue;
        }
        out += "\"";
        for (char ch : *v) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        out += "\"";
      }
      out += "\n";
    }
  }
  return out;
}

TEST(ParquetExport, TextOfRowGroupsOfSeveralBatchesIsInOrderAndQuotedWhereItMustBe) {
  const std::string path = wide_source();
  auto file = parquet::parquet_open_local(path);
  ASSERT_TRUE(file) << file.message();
  ASSERT_EQ((*file)->num_row_groups(), 3u);
  std::atomic<bool> never{false};
  const std::string expected = reference_csv(**file, path);

  ExportOptions csv{ExportFormat::Csv, out_path("wide.csv")};
  auto run = parquet::parquet_export_run(**file, path, csv, nullptr, never, {});
  ASSERT_TRUE(run) << run.message();
  EXPECT_EQ(run->rows_written, static_cast<uint64_t>(kWideRows));
  const std::string text = file_text(csv.path);
  ASSERT_EQ(text.size(), expected.size());
  EXPECT_TRUE(text == expected) << "first difference at byte "
                                << std::mismatch(text.begin(), text.end(), expected.begin()).first - text.begin();

  // JSON Lines: one object per row, in file order.
  ExportOptions json{ExportFormat::Json, out_path("wide.jsonl"), {0, 1}};
  ASSERT_TRUE(parquet::parquet_export_run(**file, path, json, nullptr, never, {}));
  std::istringstream lines(file_text(json.path));
  std::string line;
  int64_t row = 0;
  for (; std::getline(lines, line); ++row) ASSERT_EQ(line.rfind("{\"id\":" + std::to_string(row) + ",", 0), 0u) << line;
  EXPECT_EQ(row, kWideRows);
}

// Cancelled at its first batch, a text export still writes the rest of
// that row group, whose batches other threads are reading and formatting,
// and stops before the next one.
TEST(ParquetExport, CancelEndsATextExportAfterTheRowGroupInHand) {
  const std::string path = wide_source();
  auto file = parquet::parquet_open_local(path);
  ASSERT_TRUE(file) << file.message();
  std::atomic<bool> cancel{false};
  ExportOptions csv{ExportFormat::Csv, out_path("wide-cancel.csv")};
  auto run =
      parquet::parquet_export_run(**file, path, csv, nullptr, cancel, [&](uint64_t, uint64_t) { cancel.store(true); });
  ASSERT_TRUE(run) << run.message();
  EXPECT_TRUE(run->cancelled);
  EXPECT_EQ(run->rows_written, static_cast<uint64_t>(kWideGroupRows));
  // The whole file's text up to the record of the second row group's first row.
  const std::string whole = reference_csv(**file, path);
  const size_t end = whole.find("\n" + std::to_string(kWideGroupRows) + ",");
  ASSERT_NE(end, std::string::npos);
  EXPECT_TRUE(file_text(csv.path) == whole.substr(0, end + 1));
}

// A row group that cannot be read fails a text export with its sentence
// once the rows before it are written, whichever thread met the damage.
TEST(ParquetExport, ADamagedRowGroupFailsATextExportAfterTheRowsBeforeIt) {
  const std::string good = wide_source();
  const std::string path = out_path("wide-damaged.parquet");
  std::filesystem::copy_file(good, path, std::filesystem::copy_options::overwrite_existing);
  int64_t at = 0;
  {
    auto file = parquet::parquet_open_local(path);
    ASSERT_TRUE(file) << file.message();
    const auto& md = *(*file)->metadata->file.row_groups[2].columns[0].meta_data;
    at = md.dictionary_page_offset.value_or(md.data_page_offset);
  }
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    const std::string junk(24, '\xff');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  auto file = parquet::parquet_open_local(path);
  ASSERT_TRUE(file) << file.message();
  std::atomic<bool> never{false};
  for (ExportFormat f : {ExportFormat::Csv, ExportFormat::Json}) {
    SCOPED_TRACE(format_name(f));
    // Into a new file, then over one that is there: the failed export
    // leaves no file, or the file that was there as it was.
    for (bool over_old : {false, true}) {
      ExportOptions o{f, out_path(std::string(over_old ? "wide-damaged-over." : "wide-damaged.") + format_name(f))};
      std::filesystem::remove(o.path);
      const std::string old_bytes(4096, 'Z');
      if (over_old) std::ofstream(o.path, std::ios::binary) << old_bytes;
      uint64_t last = 0;
      auto run =
          parquet::parquet_export_run(**file, path, o, nullptr, never, [&](uint64_t rows, uint64_t) { last = rows; });
      ASSERT_FALSE(run);
      EXPECT_EQ(run.message().rfind("Read failed: ", 0), 0u) << run.message();
      EXPECT_EQ(last, static_cast<uint64_t>(2 * kWideGroupRows));
      if (over_old)
        EXPECT_TRUE(file_text(o.path) == old_bytes);
      else
        EXPECT_FALSE(std::filesystem::exists(o.path));
      EXPECT_EQ(test::hidden_names(std::filesystem::path(o.path).parent_path()), std::vector<std::string>{});
    }
  }
}

// An export to a file that is already there, longer or shorter than the
// export, leaves exactly the bytes of an export to a new file; a target
// that is not a regular file is written as it is.
TEST(ParquetExport, AnExportOverAnExistingFileLeavesOnlyItsOwnBytes) {
  const std::string path = wide_source();
  auto file = parquet::parquet_open_local(path);
  ASSERT_TRUE(file) << file.message();
  std::atomic<bool> never{false};
  for (ExportFormat f : kFormats) {
    SCOPED_TRACE(format_name(f));
    ExportOptions fresh{f, out_path(std::string("over-new.") + format_name(f))};
    std::filesystem::remove(fresh.path);
    auto first = parquet::parquet_export_run(**file, path, fresh, nullptr, never, {});
    ASSERT_TRUE(first) << first.message();
    const std::string expected = file_text(fresh.path);
    ASSERT_FALSE(expected.empty());
    for (size_t before : {expected.size() * 2 + 4096, expected.size() / 3, expected.size()}) {
      SCOPED_TRACE(before);
      ExportOptions o{f, out_path(std::string("over-old.") + format_name(f))};
      std::ofstream(o.path, std::ios::binary | std::ios::trunc) << std::string(before, 'Z');
      auto run = parquet::parquet_export_run(**file, path, o, nullptr, never, {});
      ASSERT_TRUE(run) << run.message();
      const std::string text = file_text(o.path);
      EXPECT_EQ(text.size(), expected.size());
      EXPECT_TRUE(text == expected);
    }
    ExportOptions device{f, "/dev/null"};
    auto run = parquet::parquet_export_run(**file, path, device, nullptr, never, {});
    EXPECT_TRUE(run) << run.message();
  }
}

// A write failing half-way (past a file-size limit, as on a full disk)
// leaves the file the export was to replace as it was, and no copy beside
// it, in every format.
TEST(ParquetExport, AFailedWriteLeavesTheFileItReplacesWhole) {
  const Source& src = source();
  const std::filesystem::path dir = test::fresh_dir("pq-export-full");
  const std::string old_bytes = "kept,whole\n1,2\n";
  std::atomic<bool> never{false};
  for (ExportFormat f : kFormats) {
    SCOPED_TRACE(format_name(f));
    ExportOptions o{f, (dir / (std::string("x.") + format_name(f))).string()};
    std::ofstream(o.path, std::ios::binary) << old_bytes;
    Result<parquet::ExportRun> run = fail("not run");
    {
      test::FileSizeLimit full(32 * 1024);
      run = parquet::parquet_export_run(*src.file, src.path, o, nullptr, never, {});
    }
    ASSERT_FALSE(run);
    EXPECT_EQ(run.message(), std::string(f == ExportFormat::Csv    ? "CSV"
                                         : f == ExportFormat::Json ? "JSON"
                                                                   : "Parquet") +
                                 " write failed: " + test::kFileSizeLimitText);
    EXPECT_TRUE(file_text(o.path) == old_bytes);
    EXPECT_EQ(test::hidden_names(dir), std::vector<std::string>{});
  }
}

// A process exporting over an existing file in a loop, as CSV and as JSON
// Lines by turns, is killed at random points; the file is then always one
// export whole.
TEST(ParquetExport, SurvivesTheExportingProcessBeingKilled) {
  const char* build = std::getenv("FENNOWICK_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  const std::string child = std::string(build) + "/tests/parquet_viewer/parquet_export_child";
  ASSERT_TRUE(std::filesystem::exists(child)) << child;
  const std::filesystem::path dir = test::fresh_dir("pq-export-kill");
  std::filesystem::create_directory(dir / "out");
  const std::string src = (dir / "src.parquet").string();
  test::Duck duck;
  ASSERT_TRUE(
      duck.exec("COPY (SELECT i AS id, 'some text that fills the row ' || i AS note FROM range(200000) t(i)) "
                "TO " +
                test::sql_quote(src) + " (FORMAT parquet, ROW_GROUP_SIZE 20000)"));
  auto file = parquet::parquet_open_local(src);
  ASSERT_TRUE(file) << file.message();
  std::atomic<bool> never{false};
  std::string versions[2];
  for (int v = 0; v < 2; ++v) {
    ExportOptions o{v ? ExportFormat::Json : ExportFormat::Csv, (dir / ("v" + std::to_string(v))).string()};
    auto run = parquet::parquet_export_run(**file, src, o, nullptr, never, {});
    ASSERT_TRUE(run) << run.message();
    versions[v] = file_text(o.path);
  }
  ASSERT_NE(versions[0], versions[1]);
  std::ofstream((dir / "out" / "x.txt").string(), std::ios::binary) << versions[1];
  test::expect_whole_versions_under_kills(child, dir / "out" / "x.txt", versions[0], versions[1], {src});
}

// A null is an empty field and an empty text is "", so a CSV reader that
// keeps quoted empties apart reads both back as they were.
TEST(ParquetExport, CsvKeepsNullsAndEmptyTextsApart) {
  test::Duck duck;
  const std::string path = (test::fresh_dir("pq-export-empty") / "empty.parquet").string();
  ASSERT_TRUE(duck.exec(R"sql(COPY (SELECT * FROM (VALUES
      (1, NULL, NULL), (2, '', ''::BLOB), (3, 'x', 'x'::BLOB), (4, '', NULL), (5, NULL, ''::BLOB)) t(id, s, b)) TO )sql" +
                        test::sql_quote(path) + " (FORMAT parquet)"));
  auto file = parquet::parquet_open_local(path);
  ASSERT_TRUE(file) << file.message();
  std::atomic<bool> cancel{false};
  ExportOptions csv{ExportFormat::Csv, out_path("empty.csv")};
  ASSERT_TRUE(parquet::parquet_export_run(**file, path, csv, nullptr, cancel, {}));
  EXPECT_EQ(file_text(csv.path), "id,s,b\n1,,\n2,\"\",\"\"\n3,x,78\n4,\"\",\n5,,\"\"\n");
  auto back = duck.query_one("SELECT id, s IS NULL, s, b IS NULL FROM read_csv(" + test::sql_quote(csv.path) +
                             ", allow_quoted_nulls = false, all_varchar = true) ORDER BY id");
  ASSERT_TRUE(back) << back.message();
  auto expected = duck.query_one("SELECT id::VARCHAR, s IS NULL, s, b IS NULL FROM read_parquet(" +
                                 test::sql_quote(path) + ") ORDER BY id");
  ASSERT_TRUE(expected) << expected.message();
  EXPECT_EQ(test::first_difference(*back, *expected), "");

  // One column: a null is an empty line, which DuckDB reads as a null row.
  ExportOptions one{ExportFormat::Csv, out_path("empty-one.csv"), {1}};
  ASSERT_TRUE(parquet::parquet_export_run(**file, path, one, nullptr, cancel, {}));
  EXPECT_EQ(file_text(one.path), "s\n\n\"\"\nx\n\"\"\n\n");
  auto counts = duck.query_one("SELECT count(*), count(s), count(*) FILTER (WHERE s = '') FROM read_csv(" +
                               test::sql_quote(one.path) + ", allow_quoted_nulls = false, all_varchar = true)");
  ASSERT_TRUE(counts) << counts.message();
  EXPECT_EQ(counts->columns[0]->values<int64_t>()[0], 5);
  EXPECT_EQ(counts->columns[1]->values<int64_t>()[0], 3);
  EXPECT_EQ(counts->columns[2]->values<int64_t>()[0], 2);
}

TEST(ParquetExport, NothingToWriteGivesAnEmptyButValidFile) {
  const std::vector<uint64_t> none;
  test::Duck duck;
  for (ExportFormat f : kFormats) {
    SCOPED_TRACE(format_name(f));
    ExportOptions o{f, out_path(std::string("empty.") + format_name(f)), {3, 0}};
    o.matches_only = true;
    auto ex = run_export(o, &none);
    ASSERT_TRUE(ex.run) << ex.run.message();
    EXPECT_EQ(ex.run->rows_written, 0u);
    if (f == ExportFormat::Parquet) {
      auto back = duck.query_one("SELECT * FROM read_parquet(" + test::sql_quote(o.path) + ")");
      ASSERT_TRUE(back) << back.message();
      EXPECT_EQ(back->num_rows, 0);
      ASSERT_EQ(back->schema->fields.size(), 2u);
      EXPECT_EQ(back->schema->fields[0]->name, "s");
    } else {
      EXPECT_EQ(file_text(o.path), "");  // no header without a batch
    }
  }

  // A file without rows.
  auto empty_path = (test::fresh_dir("pq-export-norows") / "norows.parquet").string();
  ASSERT_TRUE(duck.exec("COPY (SELECT 1::INTEGER AS a, 'x' AS b WHERE false) TO " + test::sql_quote(empty_path) +
                        " (FORMAT parquet)"));
  auto file = parquet::parquet_open_local(empty_path);
  ASSERT_TRUE(file) << file.message();
  std::atomic<bool> cancel{false};
  ExportOptions o{ExportFormat::Parquet, out_path("norows-out.parquet")};
  EXPECT_EQ(parquet::parquet_export_rows_total(**file, o, nullptr), 0u);
  auto run = parquet::parquet_export_run(**file, empty_path, o, nullptr, cancel, {});
  ASSERT_TRUE(run) << run.message();
  EXPECT_EQ(run->rows_written, 0u);
  auto back = duck.query_one("SELECT count(*) FROM read_parquet(" + test::sql_quote(o.path) + ")");
  ASSERT_TRUE(back) << back.message();
  EXPECT_EQ(back->columns[0]->values<int64_t>()[0], 0);
}

TEST(ParquetExport, CancelClosesAReadableFileOfTheRowsSoFar) {
  test::Duck duck;
  for (ExportFormat f : {ExportFormat::Parquet, ExportFormat::Csv}) {
    SCOPED_TRACE(format_name(f));
    for (bool whole : {true, false}) {
      ExportOptions o{f, out_path(std::string("cancel.") + format_name(f)), {0, 3}};
      if (!whole) o.row_start = 1;  // a range: chunks of 16,384 rows
      // The rows so far take the place of the file that was there.
      std::ofstream(o.path, std::ios::binary | std::ios::trunc) << std::string(1 << 20, 'Z');
      std::atomic<bool> cancel{false};
      uint64_t calls = 0, last_total = 0;
      auto ex = run_export(
          o, nullptr,
          [&](uint64_t, uint64_t total) {
            ++calls;
            last_total = total;
            cancel.store(true);
          },
          &cancel);
      ASSERT_TRUE(ex.run) << ex.run.message();
      EXPECT_TRUE(ex.run->cancelled);
      // The flag is seen before the next row group (whole file) or chunk.
      const uint64_t first_part = whole ? kGroupRows : 16384;
      EXPECT_EQ(ex.run->rows_written, first_part);
      EXPECT_GE(calls, 1u);
      EXPECT_EQ(last_total, whole ? kRows : kRows - 1);
      std::string sql = f == ExportFormat::Parquet
                            ? "SELECT count(*), max(id) FROM read_parquet(" + test::sql_quote(o.path) + ")"
                            : "SELECT count(*), max(id) FROM (" + read_back_sql(f, o.path, {"id", "s"}) + ")";
      auto back = duck.query_one(sql);
      ASSERT_TRUE(back) << back.message();
      EXPECT_EQ(back->columns[0]->values<int64_t>()[0], static_cast<int64_t>(first_part));
      EXPECT_EQ(back->columns[1]->values<int64_t>()[0], static_cast<int64_t>(first_part) - (whole ? 1 : 0));
    }
  }
}

TEST(ParquetExport, RefusesToWriteOverItsOwnSource) {
  const Source& src = source();
  const auto size_before = std::filesystem::file_size(src.path);
  auto link = out_path("link-to-source.parquet");
  std::filesystem::remove(link);
  std::filesystem::create_symlink(src.path, link);
  for (const std::string& target : {src.path, link}) {
    ExportOptions o{ExportFormat::Csv, target};
    auto ex = run_export(o);
    ASSERT_FALSE(ex.run);
    EXPECT_EQ(ex.run.message(),
              "The export cannot be written over the file it reads from. Choose another name or folder.");
  }
  EXPECT_EQ(std::filesystem::file_size(src.path), size_before);
}

TEST(ParquetExport, FailuresAreSentences) {
  ExportOptions o{ExportFormat::Json, "/nonexistent-folder/out.jsonl"};
  auto ex = run_export(o);
  ASSERT_FALSE(ex.run);
  EXPECT_EQ(ex.run.message(), "Cannot create '/nonexistent-folder/out.jsonl': No such file or directory");

  o.path = out_path("none.jsonl");
  o.columns = {10, 42};
  ex = run_export(o);
  ASSERT_FALSE(ex.run);
  EXPECT_EQ(ex.run.message(), "None of the chosen columns is in this file. Choose at least one of its columns.");
}

}  // namespace
}  // namespace fw
