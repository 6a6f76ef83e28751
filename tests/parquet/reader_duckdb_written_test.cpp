// Files written by DuckDB's COPY with every codec, both data page versions,
// nested and temporal types, small row groups and pages: our reader holds
// the same values as DuckDB reading them back.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "compare.hpp"
#include "duckdb_oracle.hpp"
#include "parquet/writer.hpp"
#include "parquet_test_util.hpp"
#include "support/test_support.hpp"

namespace fw {
namespace {

// A table of every type DuckDB writes, with nulls, empty and nested values.
constexpr const char* kTable = R"sql(
CREATE TABLE t AS
SELECT
  i::INTEGER AS id,
  (i % 3 = 0) AS flag,
  (i % 120 - 60)::TINYINT AS i8,
  (i * 7 % 30000)::SMALLINT AS i16,
  CASE WHEN i % 11 = 0 THEN NULL ELSE i * 1000003 END::BIGINT AS i64,
  (i % 250)::UTINYINT AS u8,
  (i * 13 % 60000)::USMALLINT AS u16,
  (i * 104729)::UINTEGER AS u32,
  (i::UBIGINT * 1000000007) AS u64,
  (i / 7.0)::FLOAT AS f32,
  CASE WHEN i % 13 = 0 THEN NULL ELSE i / 3.0 END::DOUBLE AS f64,
  (i % 80 * 1.25)::DECIMAL(4, 2) AS d4,
  (i % 1000 * 12.345)::DECIMAL(9, 3) AS d9,
  (i * 123456.789)::DECIMAL(18, 3) AS d18,
  (i * 98765432109876.54321)::DECIMAL(38, 5) AS d38,
  CASE WHEN i % 5 = 0 THEN NULL ELSE 'text-' || i || repeat('x', i % 17) END AS s,
  CASE WHEN i % 4 = 0 THEN '' ELSE 'k' || (i % 10) END AS low_card,
  encode('bytes' || i) AS b,
  DATE '2000-01-01' + (i * 37 % 20000)::INTEGER AS dt,
  TIME '00:00:00' + INTERVAL (i * 7919 % 86400) SECOND AS tm,
  TIMESTAMP '1999-12-31 23:59:59.123456' + INTERVAL (i * 86399) SECOND AS ts,
  (TIMESTAMP '2020-01-01' + INTERVAL (i) MINUTE)::TIMESTAMP_MS AS ts_ms,
  (TIMESTAMP '2020-01-01' + INTERVAL (i) SECOND)::TIMESTAMP_S AS ts_s,
  (TIMESTAMP '2020-01-01 00:00:00.123456789' + INTERVAL (i) MICROSECOND)::TIMESTAMP_NS AS ts_ns,
  (TIMESTAMPTZ '2021-06-01 12:00:00+00' + INTERVAL (i) HOUR) AS tstz,
  INTERVAL (i % 40) DAY + INTERVAL (i % 7) MONTH + INTERVAL (i % 1000) MILLISECOND AS iv,
  md5(i::VARCHAR)::UUID AS id_uuid,
  CASE WHEN i % 6 = 0 THEN NULL WHEN i % 6 = 1 THEN [] ELSE [i, NULL, i + 1] END AS li,
  [[i], [], NULL, [i, i * 2]] AS lli,
  {'a': i, 'b': 'n' || i, 'c': CASE WHEN i % 2 = 0 THEN NULL ELSE [i::DOUBLE] END} AS st,
  CASE WHEN i % 9 = 0 THEN NULL ELSE MAP {'x': i, 'y': i + 1} END AS mp,
  [{'k': i, 'v': 'v' || i}, {'k': NULL, 'v': NULL}] AS los,
  (['red', 'green', 'blue'])[1 + i % 3]::ENUM('red', 'green', 'blue') AS colour
FROM range(0, 5000) r(i)
)sql";

// The table is built once and written 14 times, seven codecs by two page versions. Each file is
// then read by both readers and compared.
TEST(ParquetDuckDbWritten, EveryCodecAndPageVersionReadsTheSameValues) {
  test::Duck duck;
  auto made = duck.exec(kTable);
  ASSERT_TRUE(made) << made.message();
  auto dir = test::fresh_dir("duckdb-written");
  const char* codecs[] = {"uncompressed", "snappy", "gzip", "zstd", "brotli", "lz4", "lz4_raw"};
  const char* versions[] = {"V1", "V2"};
  for (const char* codec : codecs) {
    for (const char* version : versions) {
      std::string name = std::string(codec) + "-" + version;
      SCOPED_TRACE(name);
      std::string path = (dir / (name + ".parquet")).string();
      // Only the path needs quoting; codec and version come from the fixed lists above.
      auto written = duck.exec("COPY t TO " + test::sql_quote(path) + " (FORMAT parquet, COMPRESSION " + codec +
                               ", ROW_GROUP_SIZE 1500, PARQUET_VERSION " + version + ")");
      ASSERT_TRUE(written) << written.message();
      auto ours = test::read_parquet_file(path);
      ASSERT_TRUE(ours) << ours.message();
      // DuckDB reads the file back instead of table t, so whatever the format changes in a type or
      // value is the same on both sides.
      auto theirs = duck.query_one("SELECT * FROM read_parquet(" + test::sql_quote(path) + ")");
      ASSERT_TRUE(theirs) << theirs.message();
      EXPECT_EQ(test::first_difference(*ours, *theirs), "");
    }
  }
}

// Dictionaries of more than 256 values in long runs: the indices are RLE
// runs wider than a byte (10 to 13 bits), with nulls between runs, in both
// page versions and read in batches that end inside runs.
TEST(ParquetDuckDbWritten, WideDictionaryIndicesInLongRunsReadTheSameValues) {
  test::Duck duck;
  auto dir = test::fresh_dir("duckdb-wide-dictionary");
  for (const char* version : {"V1", "V2"}) {
    SCOPED_TRACE(version);
    const std::string path = (dir / (std::string("runs-") + version + ".parquet")).string();
    // Over 300000 rows, k600 has 600 values in runs of 500 (10-bit indices). k5000 has 8109 runs
    // of up to 37 rows, and since 7919 shares no factor with 5000 the first 5000 runs give
    // distinct values (13 bits). knull drops every third of its 1000 runs and keeps 666 values,
    // and k300 has 300. The row group size asks for a single group, so one dictionary can cover a
    // whole column.
    ASSERT_TRUE(duck.exec(std::string(R"sql(COPY (SELECT
        'v' || (i // 500) AS k600,
        ((i // 37) * 7919 % 5000)::INTEGER AS k5000,
        CASE WHEN (i // 300) % 3 = 0 THEN NULL ELSE 'n' || (i // 300) END AS knull,
        (i // 1000)::BIGINT AS k300
      FROM range(300000) t(i)) TO )sql") +
                          test::sql_quote(path) + " (FORMAT parquet, ROW_GROUP_SIZE 300000, PARQUET_VERSION " +
                          version + ")"));
    // The premise: every column is dictionary-encoded with more than 256 entries.
    auto enc = duck.query_one("SELECT count(*) FROM parquet_metadata(" + test::sql_quote(path) +
                              ") WHERE encodings LIKE '%DICTIONARY%'");
    ASSERT_TRUE(enc) << enc.message();
    // parquet_metadata has one row per column and row group, so 4 means four dictionary-encoded
    // columns in one group; two such groups would give 8.
    EXPECT_EQ(enc->columns[0]->values<int64_t>()[0], 4);
    auto theirs = duck.query_one("SELECT * FROM read_parquet(" + test::sql_quote(path) + ")");
    ASSERT_TRUE(theirs) << theirs.message();
    // The first size asks for all rows at once. With 777, a first full batch ends after row 776,
    // inside the k600 run of rows 500 to 999, so the decoder has to resume a run it left half
    // read.
    for (int64_t batch_size : {int64_t{300000}, int64_t{777}}) {
      parquet::ReadOptions opts;
      opts.batch_size = batch_size;
      auto ours = test::read_parquet_file(path, opts);
      ASSERT_TRUE(ours) << ours.message();
      EXPECT_EQ(test::first_difference(*ours, *theirs), "") << "batches of " << batch_size;
    }
  }
}

// Levels that are all defined for pages on end and then not: a read that
// began with no nulls learns of them pages later. Written by our writer in
// pages of 4 KiB, read whole and in batches that end inside pages; DuckDB
// reads the same file as the oracle.
TEST(ParquetDuckDbWritten, NullsAfterPagesWithoutThemReadTheSameValues) {
  // In "late" the first null is row 20006, the first multiple of 7 from 20000 on; in "last_only"
  // it is the very last row, 29999.
  const int64_t rows = 30000;
  columnar::ArrayBuilder late(columnar::int64()), last_only(columnar::utf8());
  for (int64_t i = 0; i < rows; ++i) {
    if (i >= 20000 && i % 7 == 0)
      late.append_null();
    else
      late.append_value(i);
    if (i == rows - 1)
      last_only.append_null();
    else
      last_only.append_string("v" + std::to_string(i % 50));
  }
  auto schema = std::make_shared<columnar::Schema>();
  schema->fields = {columnar::field("late", columnar::int64()), columnar::field("last_only", columnar::utf8())};
  columnar::RecordBatch batch;
  batch.schema = schema;
  // The row count is set by hand and has to equal the length of both columns.
  batch.num_rows = rows;
  batch.columns = {late.finish(), last_only.finish()};
  const std::string path = (test::fresh_dir("late-nulls") / "late.parquet").string();
  {
    // This block ends the lives of writer and sink before the file is opened for reading. The
    // writer goes first, as it was opened on the sink.
    auto sink = parquet::FileSink::create(path);
    ASSERT_TRUE(sink) << sink.message();
    parquet::WriterOptions opts;
    opts.data_page_bytes = 4096;
    auto w = parquet::ParquetWriter::open(**sink, *schema, std::nullopt, opts);
    ASSERT_TRUE(w) << w.message();
    ASSERT_TRUE((*w)->write(batch));
    // The footer of a Parquet file comes last, so the file can be read only after a successful
    // close.
    ASSERT_TRUE((*w)->close());
  }
  test::Duck duck;
  auto theirs = duck.query_one("SELECT * FROM read_parquet(" + test::sql_quote(path) + ")");
  ASSERT_TRUE(theirs) << theirs.message();
  // Counted in full batches, the first null of "late" falls in the only batch, in the fifth of
  // 4096 (rows 16384 to 20479), or in the 26th of 777 (rows 19425 to 20201). The later sizes thus
  // have whole batches without nulls before it.
  for (int64_t batch_size : {rows, int64_t{4096}, int64_t{777}}) {
    parquet::ReadOptions opts;
    opts.batch_size = batch_size;
    auto ours = test::read_parquet_file(path, opts);
    ASSERT_TRUE(ours) << ours.message();
    EXPECT_EQ(test::first_difference(*ours, *theirs), "") << "batches of " << batch_size;
  }
}

// A writer bug seen in the wild: the footer says 0 rows while its row
// groups hold rows. DuckDB reads the rows; so do we.
TEST(ParquetDuckDbWritten, RowGroupsCountWhenTheFooterTotalSaysNone) {
  test::Duck duck;
  const auto dir = test::fresh_dir("duckdb-zero-total");
  const std::string good = (dir / "good.parquet").string();
  ASSERT_TRUE(duck.exec("COPY (SELECT i::INTEGER AS id, 'v' || i AS s FROM range(5000) t(i)) TO " +
                        test::sql_quote(good) + " (FORMAT parquet, ROW_GROUP_SIZE 2048)"));
  std::string bytes;
  {
    std::ifstream in(good, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Two 4-byte magics and the footer length already take 12 bytes; this also keeps the
  // subtractions from the size below from wrapping.
  ASSERT_GT(bytes.size(), 12u);
  uint32_t footer_len;
  std::memcpy(&footer_len, bytes.data() + bytes.size() - 8, 4);
  // The file ends with the footer, its 4-byte length and the magic. In a file of 10000 bytes with
  // a 1200-byte footer, the footer starts at 10000 - 8 - 1200 = 8792.
  const size_t footer_at = bytes.size() - 8 - footer_len;
  auto meta = parquet::decode_file_metadata(reinterpret_cast<const uint8_t*>(bytes.data()) + footer_at, footer_len);
  ASSERT_TRUE(meta) << meta.message();
  // With several row groups the right total can only come from adding them up, not from reading
  // one.
  ASSERT_GT(meta->row_groups.size(), 1u);
  meta->num_rows = 0;
  // Only the total changes. The new footer may differ in length, so its length is taken afresh,
  // while the bytes before it stay in place and the column offsets in the metadata still hold.
  std::string footer = parquet::encode_file_metadata(*meta);
  const uint32_t len = static_cast<uint32_t>(footer.size());
  const std::string broken_path = (dir / "zero-total.parquet").string();
  {
    std::ofstream out(broken_path, std::ios::binary);
    out << bytes.substr(0, footer_at) << footer;
    out.write(reinterpret_cast<const char*>(&len), 4);
    out << "PAR1";
  }
  auto source = parquet::LocalFileSource::open(broken_path);
  ASSERT_TRUE(source);
  auto read = parquet::read_metadata(**source);
  ASSERT_TRUE(read) << read.message();
  // The file's own field says 0, so 5000 shows that the count was taken from the row groups.
  EXPECT_EQ((*read)->num_rows(), 5000);
  auto ours = test::read_parquet_file(broken_path);
  ASSERT_TRUE(ours) << ours.message();
  auto theirs = duck.query_one("SELECT * FROM read_parquet(" + test::sql_quote(broken_path) + ")");
  ASSERT_TRUE(theirs) << theirs.message();
  // Pins the oracle itself: if both readers returned no rows, the comparison below would pass
  // without proving anything.
  EXPECT_EQ(theirs->num_rows, 5000);
  EXPECT_EQ(test::first_difference(*ours, *theirs), "");
}

// Each case pairs reader options with a query meant to give the same rows and columns. Ids run
// from 0 to 4999 in row order, so an id in the SQL doubles as a row position in the file.
TEST(ParquetDuckDbWritten, ProjectionsSelectionsAndBatchesAgreeWithDuckDB) {
  test::Duck duck;
  auto made = duck.exec(kTable);
  ASSERT_TRUE(made) << made.message();
  auto dir = test::fresh_dir("duckdb-selection");
  std::string path = (dir / "t.parquet").string();
  ASSERT_TRUE(duck.exec("COPY t TO " + test::sql_quote(path) + " (FORMAT parquet, ROW_GROUP_SIZE 1000)"));
  struct Case {
    const char* what;
    // Positions in the select list of kTable: 0 is id, 15 is s, 27 is li. A column added before
    // these shifts the numbers.
    std::vector<int> columns;
    parquet::RowSelection selection;
    std::vector<int> row_groups;
    int64_t batch;
    std::string sql;  // the same rows and columns in DuckDB
  };
  // A selection is a list of runs, each a row count and whether to skip it. In the third case,
  // skip 5 and take 3 gives rows 5 to 7, skip 1500 and take 2 gives 1508 and 1509, skip 10 and
  // take 700 gives 1520 to 2219. Rows after the last run are not expected.
  std::vector<Case> cases = {
      {"two columns, tiny batches", {0, 15}, {}, {}, 7, "SELECT id, s FROM t ORDER BY id"},
      {"nested columns", {27, 28, 29, 30, 31}, {}, {}, 333, "SELECT li, lli, st, mp, los FROM t ORDER BY id"},
      {"runs across row groups",
       {0, 15, 27},
       {{5, true}, {3, false}, {1500, true}, {2, false}, {10, true}, {700, false}},
       {},
       4096,
       "SELECT id, s, li FROM t WHERE id BETWEEN 5 AND 7 OR id BETWEEN 1508 AND 1509 OR id BETWEEN 1520 AND 2219 "
       "ORDER BY id"},
  };
  // The rows of row groups 0 and 2, wherever DuckDB cut them.
  auto source = parquet::LocalFileSource::open(path);
  ASSERT_TRUE(source);
  auto meta = parquet::read_metadata(**source);
  ASSERT_TRUE(meta) << meta.message();
  ASSERT_GE((*meta)->file.row_groups.size(), 3u);
  // Running totals of the group sizes, with one more entry than there are groups. Groups of 2048,
  // 2048 and 904 rows would give 0, 2048, 4096 and 5000, so group 2 holds ids 4096 to 4999.
  // BETWEEN includes both ends, hence the minus 1 below.
  std::vector<int64_t> starts{0};
  for (const auto& g : (*meta)->file.row_groups) starts.push_back(starts.back() + g.num_rows);
  auto between = [&](int g) {
    return "id BETWEEN " + std::to_string(starts[g]) + " AND " + std::to_string(starts[g + 1] - 1);
  };
  cases.push_back({"chosen row groups",
                   {0, 30},
                   {},
                   {0, 2},
                   1000,
                   "SELECT id, mp FROM t WHERE " + between(0) + " OR " + between(2) + " ORDER BY id"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    parquet::ReadOptions opts;
    opts.columns = c.columns;
    // An empty list in a case means no selection, so the option keeps its default.
    if (!c.selection.empty()) opts.selection = c.selection;
    opts.row_groups = c.row_groups;
    opts.batch_size = c.batch;
    auto ours = test::read_parquet_file(path, opts);
    ASSERT_TRUE(ours) << ours.message();
    // The expected rows come from table t, not from the file. ORDER BY id fixes their order,
    // because the comparison goes row by row against the file's order.
    auto theirs = duck.query_one(c.sql);
    ASSERT_TRUE(theirs) << theirs.message();
    EXPECT_EQ(test::first_difference(*ours, *theirs), "");
  }
}

}  // namespace
}  // namespace fw
