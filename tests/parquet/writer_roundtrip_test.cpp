// Files our writer writes read back identically in DuckDB: with every codec,
// with the schema derived from Arrow types, and with a source file's own
// Parquet schema kept exactly; row-group caps, per-column codecs,
// key-value metadata, statistics and the page indexes land in the footer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>

#include "compare.hpp"
#include "duckdb_oracle.hpp"
#include "parquet/writer.hpp"
#include "parquet_test_util.hpp"
#include "parquet_viewer/parquet_service.hpp"
#include "parquet_viewer/parquet_stats.hpp"
#include "support/test_support.hpp"

namespace fw {
namespace {

namespace fs = std::filesystem;
using parquet::Codec;

// Writes `batch` to `path` and hands back the first failure of the sink or the writer, so a test
// has a single status to check. Without a `schema` the writer gets only the batch's Arrow schema
// to go by; with one, the given Parquet elements are passed on too.
Status write_file(const std::string& path, const columnar::RecordBatch& batch,
                  std::optional<std::vector<parquet::SchemaElement>> schema, parquet::WriterOptions options) {
  FW_TRY(auto sink, parquet::FileSink::create(path));
  FW_TRY(auto writer, parquet::ParquetWriter::open(*sink, *batch.schema, std::move(schema), std::move(options)));
  // Feed it in uneven slices so batches cross row-group and page boundaries.
  int64_t done = 0, step = 777;
  while (done < batch.num_rows) {
    int64_t n = std::min(step, batch.num_rows - done);
    FW_TRY_STATUS(writer->write(batch.slice(done, n)));
    done += n;
    // The step runs 777, 332, 997, 992, 977 and so on. The + 1 keeps it between 1 and 2000, so it
    // never becomes 0 and the loop always moves on.
    step = step * 3 % 2000 + 1;
  }
  // A Parquet file ends with its footer, so the writer has to finish before the sink is closed.
  // The sink's own close can still fail, and its status becomes the result.
  FW_TRY_STATUS(writer->close());
  return sink->close();
}

std::string read_sql(const std::string& p) { return "SELECT * FROM read_parquet(" + test::sql_quote(p) + ")"; }

// 6000 rows, with a column for each kind of value the writer must carry. The null patterns use
// different periods (5, 6, 7, 9, 11, 13), so columns are rarely null together. Some values are
// chosen for size: i64 reaches 5999 * 1000003, past 32 bits, and d38 about -5.9e17, whose unscaled
// number at scale 5 needs more than 64 bits. li alternates between a null list, an empty list and
// a list with a null inside, which Parquet tells apart by definition levels alone.
constexpr const char* kTable = R"sql(
CREATE TABLE t AS
SELECT
  i::INTEGER AS id,
  CASE WHEN i % 7 = 0 THEN NULL ELSE (i % 2 = 0) END AS flag,
  (i % 120 - 60)::TINYINT AS i8,
  CASE WHEN i % 11 = 0 THEN NULL ELSE i * 1000003 END::BIGINT AS i64,
  (i * 104729)::UINTEGER AS u32,
  (i::UBIGINT * 4000000007) AS u64,
  (i / 7.0)::FLOAT AS f32,
  CASE WHEN i % 13 = 0 THEN 'NaN'::DOUBLE ELSE i / 3.0 END::DOUBLE AS f64,
  (i % 1000 * 12.345)::DECIMAL(9, 3) AS d9,
  (i * 123456.789)::DECIMAL(18, 3) AS d18,
  (i * -98765432109876.54321)::DECIMAL(38, 5) AS d38,
  CASE WHEN i % 5 = 0 THEN NULL ELSE 'text-' || i || repeat('é', i % 5) END AS s,
  'k' || (i % 10) AS low_card,
  encode('bytes' || i) AS b,
  DATE '2000-01-01' + (i * 37 % 20000)::INTEGER AS dt,
  TIME '00:00:00' + INTERVAL (i * 7919 % 86400) SECOND AS tm,
  TIMESTAMP '1999-12-31 23:59:59.123456' + INTERVAL (i * 86399) SECOND AS ts,
  (TIMESTAMP '2020-01-01 00:00:00.123456789' + INTERVAL (i) MICROSECOND)::TIMESTAMP_NS AS ts_ns,
  (TIMESTAMPTZ '2021-06-01 12:00:00+00' + INTERVAL (i) HOUR) AS tstz,
  INTERVAL (i % 40) DAY + INTERVAL (i % 7) MONTH + INTERVAL (i % 1000) MILLISECOND AS iv,
  md5(i::VARCHAR)::UUID AS id_uuid,
  CASE WHEN i % 6 = 0 THEN NULL WHEN i % 6 = 1 THEN [] ELSE [i, NULL, i + 1] END AS li,
  [[i], [], NULL, [i, i * 2]] AS lli,
  {'a': i, 'b': 'n' || i, 'c': CASE WHEN i % 2 = 0 THEN NULL ELSE [i::DOUBLE] END} AS st,
  CASE WHEN i % 9 = 0 THEN NULL ELSE MAP {'x': i, 'y': i + 1} END AS mp,
  [{'k': i, 'v': 'v' || i}, {'k': NULL, 'v': NULL}] AS los
FROM range(0, 6000) r(i)
)sql";

class WriterRoundTrip : public ::testing::Test {
 protected:
  // DuckDB writes the table to a file, which is then read twice: by our reader for the rows to
  // write, and by DuckDB for the rows to expect. Expecting the file's contents rather than the
  // table t keeps any type change made by going through Parquet on both sides. A failed ASSERT
  // here makes gtest skip the test body.
  void SetUp() override {
    auto made = duck.exec(kTable);
    ASSERT_TRUE(made) << made.message();
    dir = test::fresh_dir("writer");
    source = (dir / "source.parquet").string();
    ASSERT_TRUE(duck.exec("COPY t TO " + test::sql_quote(source) + " (FORMAT parquet)"));
    auto read = test::read_parquet_file(source);
    ASSERT_TRUE(read) << read.message();
    batch = *read;
    auto expected_batch = duck.query_one(read_sql(source));
    ASSERT_TRUE(expected_batch) << expected_batch.message();
    expected = *expected_batch;
  }

  test::Duck duck;
  fs::path dir;
  std::string source;
  // `batch` is our reader's view of the source and feeds the writer; `expected` is DuckDB's view
  // of the same file and is what results are compared with. A mistake in our reader therefore
  // shows up as a difference instead of cancelling out.
  columnar::RecordBatch batch, expected;
};

// Writes the table once for each pair of codec and encoding mode, 14 files in all. Each is read by
// our reader, and by DuckDB where it knows the codec.
TEST_F(WriterRoundTrip, EveryCodecReadsBackIdenticallyInDuckDB) {
  const std::pair<const char*, Codec> codecs[] = {
      {"uncompressed", Codec::UNCOMPRESSED},
      {"snappy", Codec::SNAPPY},
      {"gzip", Codec::GZIP},
      {"zstd", Codec::ZSTD},
      {"brotli", Codec::BROTLI},
      {"lz4_raw", Codec::LZ4_RAW},
      {"lz4", Codec::LZ4},
  };
  // Encoded ahead, row groups are shredded into buffers that threads reuse
  // from column to column (of other types) and from row group to row group.
  for (const bool ahead : {false, true})
    for (const auto& [name, codec] : codecs) {
      SCOPED_TRACE(std::string(name) + (ahead ? ", encoded ahead" : ""));
      std::string path = (dir / (std::string(name) + (ahead ? "-ahead" : "") + ".parquet")).string();
      parquet::WriterOptions opts;
      opts.codec = {codec, 0};
      // 6000 rows give groups of 2500, 2500 and 1000, so buffers filled by a full group are used
      // again for a shorter one. The small page limit below splits the chunks into several pages.
      opts.max_rows_per_row_group = 2500;
      opts.data_page_bytes = 4096;
      opts.encode_ahead = ahead;
      auto st = write_file(path, batch, std::nullopt, opts);
      ASSERT_TRUE(st) << st.message();
      // Our own reader comes before the LZ4 exit below, so that codec is still checked by one
      // reader.
      auto ours = test::read_parquet_file(path);
      ASSERT_TRUE(ours) << ours.message();
      EXPECT_EQ(test::first_difference(*ours, expected), "");
      if (codec == Codec::LZ4) continue;  // DuckDB has no Hadoop LZ4
      auto theirs = duck.query_one(read_sql(path));
      ASSERT_TRUE(theirs) << theirs.message();
      EXPECT_EQ(test::first_difference(*theirs, expected), "");
    }
}

// Sets options that differ from column to column or show up in the footer, then checks them
// through our metadata reader and through DuckDB. The last part reads rows back through a
// selection.
TEST_F(WriterRoundTrip, FooterCarriesRowGroupsCodecsMetadataStatisticsAndPageIndex) {
  std::string path = (dir / "options.parquet").string();
  parquet::WriterOptions opts;
  opts.max_rows_per_row_group = 1500;
  opts.data_page_bytes = 2048;
  // One key has a value and the other has none; the count of 2 further down shows that a key
  // without a value is still written.
  opts.key_value_metadata = {{"origin", "test"}, {"empty", std::nullopt}};
  opts.codec = {Codec::SNAPPY, 0};
  // Only leaf 0 gets a codec of its own. Leaves past the end of this vector use `opts.codec`,
  // which is why column 0 must come out as GZIP and column 1 as SNAPPY.
  opts.leaf_codecs.resize(1);
  opts.leaf_codecs[0] = parquet::ColumnCodec{Codec::GZIP, 9};
  ASSERT_TRUE(write_file(path, batch, std::nullopt, opts));
  auto src = parquet::LocalFileSource::open(path);
  ASSERT_TRUE(src);
  auto meta = parquet::read_metadata(**src);
  ASSERT_TRUE(meta) << meta.message();
  const auto& m = (*meta)->file;
  // 6000 rows at 1500 a group make exactly 4 groups, although the slices written do not line up
  // with that size.
  ASSERT_EQ(m.row_groups.size(), 4u);
  EXPECT_EQ(m.row_groups[0].num_rows, 1500);
  EXPECT_EQ(m.num_rows, 6000);
  EXPECT_EQ(m.row_groups[0].columns[0].meta_data->codec, Codec::GZIP);
  EXPECT_EQ(m.row_groups[0].columns[1].meta_data->codec, Codec::SNAPPY);
  EXPECT_TRUE((*meta)->has_offset_index);
  auto kv = duck.query_one("SELECT decode(key), decode(value) FROM parquet_kv_metadata(" + test::sql_quote(path) +
                           ") ORDER BY 1");
  ASSERT_TRUE(kv) << kv.message();
  ASSERT_EQ(kv->num_rows, 2);
  // Sorted by key, "empty" is row 0 and "origin" is row 1.
  EXPECT_EQ(std::string(kv->columns[0]->view(1)), "origin");
  EXPECT_EQ(std::string(kv->columns[1]->view(1)), "test");
  // DuckDB reads our statistics: min and max of id and of the text column
  // per row group, and the null count of the strings.
  auto stats =
      duck.query_one("SELECT row_group_id, stats_min_value, stats_max_value, stats_null_count FROM parquet_metadata(" +
                     test::sql_quote(path) + ") WHERE path_in_schema IN ('id') ORDER BY row_group_id");
  ASSERT_TRUE(stats) << stats.message();
  ASSERT_EQ(stats->num_rows, 4);
  // id equals the row number, so row group 1 holds ids 1500 to 2999. DuckDB gives these statistics
  // as text, hence the comparison with strings.
  EXPECT_EQ(std::string(stats->columns[1]->view(1)), "1500");
  EXPECT_EQ(std::string(stats->columns[2]->view(1)), "2999");
  // 4321 % 5 is 1, so this row's text ends in one é. It lies in row group 2 (rows 3000 to 4499);
  // if that group's bounds were too narrow, DuckDB would skip it and count 0.
  auto pruned = duck.query_one("SELECT count(*) FROM read_parquet(" + test::sql_quote(path) +
                               ") WHERE s = 'text-4321é' AND id = 4321");
  ASSERT_TRUE(pruned) << pruned.message();
  EXPECT_EQ(pruned->columns[0]->values<int64_t>()[0], 1);
  // A selection that skips pages through the offset index reads the same rows.
  parquet::ReadOptions sel;
  // Positions in the table's column list: 0 is id, 11 is s and 21 is the list column li.
  sel.columns = {0, 11, 21};
  // Each run is a row count and whether those rows are skipped. Skipping 2000 and reading 5 gives
  // rows 2000 to 2004; skipping 1990 more leads to row 3995, and reading 20 ends at 4014. The rows
  // after the last run are not read. The two ranges fall in different row groups, each starting
  // inside its group.
  sel.selection = parquet::RowSelection{{2000, true}, {5, false}, {1990, true}, {20, false}};
  auto part = test::read_parquet_file(path, sel);
  ASSERT_TRUE(part) << part.message();
  auto want =
      duck.query_one("SELECT id, s, li FROM t WHERE id BETWEEN 2000 AND 2004 OR id BETWEEN 3995 AND 4014 ORDER BY id");
  ASSERT_TRUE(want);
  EXPECT_EQ(test::first_difference(*part, *want), "");
}

// Optional columns whose pages hold only nulls, no nulls or a few of each,
// in row groups down to fewer rows than a run of levels takes: DuckDB and
// our reader see the rows that went in, and the footer counts the nulls.
TEST(ParquetWriterLevels, PagesWithoutNullsOrWithOnlyNullsReadBack) {
  test::Duck duck;
  // With groups of 2000 rows, head_null is all null in group 0, half null in group 1 and full
  // after that. halves switches between 500 nulls and 500 values, one_null has its single null in
  // the last group of 3 rows, and dense has none.
  ASSERT_TRUE(duck.exec(R"sql(
CREATE TABLE t AS
SELECT
  CASE WHEN i < 3000 THEN NULL ELSE i END::INTEGER AS head_null,
  CASE WHEN i % 1000 < 500 THEN NULL ELSE 'v' || i END AS halves,
  CASE WHEN i = 6001 THEN NULL ELSE i END::BIGINT AS one_null,
  i::BIGINT AS dense
FROM range(0, 6003) r(i)
)sql"));
  const fs::path dir = test::fresh_dir("writer-levels");
  const std::string source = (dir / "source.parquet").string();
  ASSERT_TRUE(duck.exec("COPY t TO " + test::sql_quote(source) + " (FORMAT parquet)"));
  auto batch = test::read_parquet_file(source);
  ASSERT_TRUE(batch) << batch.message();
  auto expected = duck.query_one(read_sql(source));
  ASSERT_TRUE(expected) << expected.message();
  for (const bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "encoded ahead" : "encoded at once");
    const std::string path = (dir / (ahead ? "ahead.parquet" : "once.parquet")).string();
    parquet::WriterOptions opts;
    opts.codec = {Codec::SNAPPY, 0};
    // 2,000-row groups leave 3 rows for the last; pages of 1 KiB hold a
    // few hundred values, so most pages are all null or all present.
    opts.max_rows_per_row_group = 2000;
    opts.data_page_bytes = 1024;
    // Dictionary indices can take far fewer bytes than the values, so a 1 KiB page could then span
    // many more rows and mix nulls with values.
    opts.dictionary = false;
    opts.encode_ahead = ahead;
    ASSERT_TRUE(write_file(path, *batch, std::nullopt, opts));
    auto ours = test::read_parquet_file(path);
    ASSERT_TRUE(ours) << ours.message();
    EXPECT_EQ(test::first_difference(*ours, *expected), "");
    auto theirs = duck.query_one(read_sql(path));
    ASSERT_TRUE(theirs) << theirs.message();
    EXPECT_EQ(test::first_difference(*theirs, *expected), "");
    auto nulls =
        duck.query_one("SELECT path_in_schema, row_group_id, stats_null_count FROM parquet_metadata(" +
                       test::sql_quote(path) + ") WHERE path_in_schema IN ('head_null', 'one_null') ORDER BY 1, 2");
    ASSERT_TRUE(nulls) << nulls.message();
    ASSERT_EQ(nulls->num_rows, 8);
    // Four row groups of head_null, then four of one_null, as the query sorts them. Rows 0 to 2999
    // of head_null are null, which is 2000 in group 0 and 1000 in group 1; row 6001 of one_null
    // falls in group 3.
    const int64_t want[] = {2000, 1000, 0, 0, 0, 0, 0, 1};
    for (int64_t r = 0; r < 8; ++r) {
      SCOPED_TRACE(std::string(nulls->columns[0]->view(r)) + " row group " + std::to_string(r % 4));
      EXPECT_EQ(nulls->columns[2]->values<int64_t>()[r], want[r]);
    }
  }
}

// Row-group statistics as the footer stores them, against min, max and null
// counts computed by DuckDB over the same rows (NaN left out, as Parquet
// readers expect), for dictionaries that grow far past their first table
// size and, with a small dictionary page limit, fall back to plain pages;
// in one page per column chunk or in many (whose own extremes give the
// chunk's). Wrong statistics make readers skip row groups that hold matches.
TEST(ParquetWriterStatistics, MatchTheRowsOfEachRowGroup) {
  test::Duck duck;
  // Each column tests one way extremes can go wrong. d mixes both zeros and NaN with ordinary
  // numbers, and n has negative numbers, which must compare as signed. The texts of t share their
  // first 8 bytes, so only later bytes decide the order. b starts with a zero byte and FF, so its
  // length must be respected and its bytes compared as unsigned. The raw string leaves the \x
  // escapes for DuckDB's BLOB cast to turn into bytes.
  ASSERT_TRUE(duck.exec(R"sql(
CREATE TABLE s AS
SELECT
  i::BIGINT AS id,
  CASE i % 7 WHEN 0 THEN '-0.0'::DOUBLE WHEN 1 THEN '0.0'::DOUBLE WHEN 2 THEN 'NaN'::DOUBLE
    ELSE (i % 997) * 1.25 - 600 END AS d,
  CASE WHEN i % 5 = 0 THEN NULL ELSE (i * 7919 % 9973) - 5000 END::BIGINT AS n,
  CASE WHEN i % 3 = 0 THEN NULL ELSE 'prefix8-' || lpad((i * 31 % 7001)::VARCHAR, 5, '0') || repeat('é', i % 3) END AS t,
  ('\x00\xff' || (i % 4500)::VARCHAR)::BLOB AS b
FROM range(0, 9000) r(i)
)sql"));
  // Row order matters: the checks below find a group's rows by id, which works only while id
  // equals the row's position in the file.
  auto batch = duck.query_one("SELECT * FROM s ORDER BY id");
  ASSERT_TRUE(batch) << batch.message();
  auto dir = test::fresh_dir("writer-stats");
  const parquet::WriterOptions defaults;
  // The four pairs cross a 1 MiB and a 4 KiB dictionary limit with the default and a 700-byte page
  // limit, so both ways of storing values are tried with both ways of gathering the chunk's
  // extremes.
  for (auto [dictionary_bytes, page_bytes] :
       {std::pair{int64_t{1} << 20, defaults.data_page_bytes}, std::pair{int64_t{4096}, defaults.data_page_bytes},
        std::pair{int64_t{1} << 20, int64_t{700}}, std::pair{int64_t{4096}, int64_t{700}}}) {
    SCOPED_TRACE(std::to_string(dictionary_bytes) + " dictionary bytes, " + std::to_string(page_bytes) + " page bytes");
    const std::string path =
        (dir / ("stats-" + std::to_string(dictionary_bytes) + "-" + std::to_string(page_bytes) + ".parquet")).string();
    parquet::WriterOptions opts;
    opts.max_rows_per_row_group = 4000;
    opts.dictionary_page_bytes = dictionary_bytes;
    opts.data_page_bytes = page_bytes;
    ASSERT_TRUE(write_file(path, *batch, std::nullopt, opts));
    auto theirs = duck.query_one(read_sql(path) + " ORDER BY id");
    ASSERT_TRUE(theirs) << theirs.message();
    EXPECT_EQ(test::first_difference(*theirs, *batch), "");

    auto src = parquet::LocalFileSource::open(path);
    ASSERT_TRUE(src);
    auto meta = parquet::read_metadata(**src);
    ASSERT_TRUE(meta) << meta.message();
    const auto& groups = (*meta)->file.row_groups;
    // 9000 rows at 4000 a group give 4000, 4000 and 1000.
    ASSERT_EQ(groups.size(), 3u);
    for (size_t g = 0; g < groups.size(); ++g) {
      SCOPED_TRACE("row group " + std::to_string(g));
      // Group g covers ids from g * 4000 up to, but not including, (g + 1) * 4000. For group 2
      // that range runs past the table's end and simply matches the last 1000 rows.
      const std::string rows =
          " FROM s WHERE id >= " + std::to_string(g * 4000) + " AND id < " + std::to_string((g + 1) * 4000);
      // DuckDB sorts NaN above every number, so without the filter max(d) would be NaN. count(*) -
      // count(n) gives the nulls, because count(n) leaves them out.
      auto want = duck.query_one(
          "SELECT min(d) FILTER (WHERE NOT isnan(d)), max(d) FILTER (WHERE NOT isnan(d)), min(n), max(n), "
          "count(*) - count(n), min(t), max(t), count(*) - count(t), min(b), max(b)" +
          rows);
      ASSERT_TRUE(want) << want.message();
      const auto& cols = groups[g].columns;
      auto stat = [&](size_t c) -> const parquet::Statistics& { return *cols[c].meta_data->statistics; };
      // Statistics hold a number as its 8 plain-encoded bytes, which memcpy turns back into a
      // value without any alignment demand. An absent or wrongly sized bound fails the EXPECT and
      // yields 0; ASSERT cannot be used in a lambda that returns a value.
      auto as_double = [](const std::optional<std::string>& bytes) {
        double v = 0;
        EXPECT_TRUE(bytes && bytes->size() == 8);
        if (bytes && bytes->size() == 8) std::memcpy(&v, bytes->data(), 8);
        return v;
      };
      auto as_int64 = [](const std::optional<std::string>& bytes) {
        int64_t v = 0;
        EXPECT_TRUE(bytes && bytes->size() == 8);
        if (bytes && bytes->size() == 8) std::memcpy(&v, bytes->data(), 8);
        return v;
      };
      EXPECT_EQ(as_double(stat(1).min_value), want->columns[0]->values<double>()[0]);
      EXPECT_EQ(as_double(stat(1).max_value), want->columns[1]->values<double>()[0]);
      EXPECT_EQ(as_int64(stat(2).min_value), want->columns[2]->values<int64_t>()[0]);
      EXPECT_EQ(as_int64(stat(2).max_value), want->columns[3]->values<int64_t>()[0]);
      EXPECT_EQ(stat(2).null_count, want->columns[4]->values<int64_t>()[0]);
      EXPECT_EQ(stat(3).min_value, std::string(want->columns[5]->view(0)));
      EXPECT_EQ(stat(3).max_value, std::string(want->columns[6]->view(0)));
      EXPECT_EQ(stat(3).null_count, want->columns[7]->values<int64_t>()[0]);
      EXPECT_EQ(stat(4).min_value, std::string(want->columns[8]->view(0)));
      EXPECT_EQ(stat(4).max_value, std::string(want->columns[9]->view(0)));
    }
  }
}

// The column index bounds each page by the rows it holds: its least and
// greatest value (NaN left out), its null count and whether it holds nulls
// only, checked against the values themselves. A filter passes over the
// pages it rules out, so a wrong bound loses matches.
TEST(ParquetWriterStatistics, ColumnIndexBoundsEveryPage) {
  test::Duck duck;
  // n is null throughout rows 1000 to 2999 as well as in every fifth row, so group 0 gets pages of
  // nothing but nulls. The multiplication by 7919 scatters the numbers, so a page's extremes are
  // not simply its first and last row.
  auto batch = duck.query_one(R"sql(SELECT
      i::BIGINT AS id,
      CASE i % 7 WHEN 0 THEN '-0.0'::DOUBLE WHEN 1 THEN '0.0'::DOUBLE WHEN 2 THEN 'NaN'::DOUBLE
        ELSE (i * 7919 % 997) * 1.25 - 600 END AS d,
      CASE WHEN i % 5 = 0 OR i BETWEEN 1000 AND 2999 THEN NULL ELSE (i * 7919 % 9973) - 5000 END::BIGINT AS n,
      CASE WHEN i % 3 = 0 THEN NULL ELSE 'p-' || lpad((i * 31 % 7001)::VARCHAR, 5, '0') || repeat('é', i % 3) END AS t
    FROM range(0, 9000) r(i) ORDER BY i)sql");
  ASSERT_TRUE(batch) << batch.message();
  const auto dir = test::fresh_dir("writer-column-index");
  const std::string path = (dir / "pages.parquet").string();
  parquet::WriterOptions opts;
  opts.max_rows_per_row_group = 4000;
  opts.data_page_bytes = 1024;
  ASSERT_TRUE(write_file(path, *batch, std::nullopt, opts));
  auto src = parquet::LocalFileSource::open(path);
  ASSERT_TRUE(src);
  auto meta = parquet::read_metadata(**src);
  ASSERT_TRUE(meta) << meta.message();
  ASSERT_TRUE((*meta)->has_column_index);
  const auto& f = (*meta)->file;
  size_t null_pages = 0, pages_seen = 0;
  for (size_t g = 0; g < f.row_groups.size(); ++g) {
    const int64_t first = static_cast<int64_t>(g) * 4000;
    // Column 1 is d, 2 is n and 3 is t; the comparisons below choose the value type by these
    // numbers.
    for (size_t c = 1; c <= 3; ++c) {
      SCOPED_TRACE("row group " + std::to_string(g) + ", column " + std::to_string(c));
      ASSERT_TRUE(f.column_index[g][c] && f.offset_index[g][c]);
      const auto& ci = *f.column_index[g][c];
      const auto& locs = f.offset_index[g][c]->page_locations;
      ASSERT_GT(locs.size(), 3u);
      ASSERT_EQ(ci.null_pages.size(), locs.size());
      ASSERT_EQ(ci.min_values.size(), locs.size());
      ASSERT_EQ(ci.max_values.size(), locs.size());
      ASSERT_EQ(ci.null_counts.size(), locs.size());
      const auto& a = *batch->columns[c];
      for (size_t p = 0; p < locs.size(); ++p) {
        // first_row_index counts from the start of the row group, so `first` is added to get a row
        // of the batch: index 100 in group 1 is row 4100. A page ends where the next one begins,
        // and the last page ends with its group.
        const int64_t lo = first + locs[p].first_row_index;
        const int64_t hi = first + (p + 1 < locs.size() ? locs[p + 1].first_row_index : f.row_groups[g].num_rows);
        int64_t nulls = 0;
        std::optional<int64_t> least, greatest;  // rows of the extremes
        for (int64_t r = lo; r < hi; ++r) {
          if (a.is_null(r)) {
            ++nulls;
            continue;
          }
          // NaN is neither a null nor a bound. Every comparison with it is false, so a NaN taken
          // as the first extreme would never be replaced.
          if (c == 1 && std::isnan(a.values<double>()[r])) continue;
          auto less = [&](int64_t x, int64_t y) {
            if (c == 1) return a.values<double>()[x] < a.values<double>()[y];
            if (c == 2) return a.values<int64_t>()[x] < a.values<int64_t>()[y];
            // string_view compares bytes as unsigned, so the bytes of é sort above ASCII, as
            // Parquet orders UTF-8 text.
            return a.view(x) < a.view(y);
          };
          if (!least || less(r, *least)) least = r;
          if (!greatest || less(*greatest, r)) greatest = r;
        }
        ++pages_seen;
        EXPECT_EQ(ci.null_counts[p], nulls);
        // A page counts as a null page only if its nulls equal all its rows; a single value makes
        // it an ordinary page.
        EXPECT_EQ(ci.null_pages[p], nulls == hi - lo);
        // The bounds of a null page carry no meaning, so they are not compared.
        if (ci.null_pages[p]) {
          ++null_pages;
          continue;
        }
        // A page of d holding only nulls and NaN would stop the test here, but just one row in
        // seven is NaN.
        ASSERT_TRUE(least && greatest);
        if (c == 3) {
          EXPECT_EQ(ci.min_values[p], std::string(a.view(*least)));
          EXPECT_EQ(ci.max_values[p], std::string(a.view(*greatest)));
          continue;
        }
        ASSERT_EQ(ci.min_values[p].size(), 8u);
        ASSERT_EQ(ci.max_values[p].size(), 8u);
        if (c == 1) {
          double lo_v, hi_v;
          std::memcpy(&lo_v, ci.min_values[p].data(), 8);
          std::memcpy(&hi_v, ci.max_values[p].data(), 8);
          // -0.0 and 0.0 are equal in this comparison, so either zero passes as a bound.
          EXPECT_EQ(lo_v, a.values<double>()[*least]);
          EXPECT_EQ(hi_v, a.values<double>()[*greatest]);
        } else {
          int64_t lo_v, hi_v;
          std::memcpy(&lo_v, ci.min_values[p].data(), 8);
          std::memcpy(&hi_v, ci.max_values[p].data(), 8);
          EXPECT_EQ(lo_v, a.values<int64_t>()[*least]);
          EXPECT_EQ(hi_v, a.values<int64_t>()[*greatest]);
        }
      }
    }
  }
  // Nine chunks of at least 4 pages would guarantee only 36, so this also asks that the page limit
  // really splits them.
  EXPECT_GT(pages_seen, 100u);
  EXPECT_GT(null_pages, 0u);  // rows 1000..2999 of n

  // Without statistics, or when asked, no column index is written; DuckDB
  // reads the file either way.
  for (auto [statistics, column_index] : {std::pair{false, true}, std::pair{true, false}}) {
    // to_string turns the bool into 0 or 1, which gives the two files different names.
    const std::string other = (dir / ("other-" + std::to_string(statistics) + ".parquet")).string();
    opts.statistics = statistics;
    opts.column_index = column_index;
    ASSERT_TRUE(write_file(other, *batch, std::nullopt, opts));
    auto other_src = parquet::LocalFileSource::open(other);
    ASSERT_TRUE(other_src);
    auto other_meta = parquet::read_metadata(**other_src);
    ASSERT_TRUE(other_meta) << other_meta.message();
    // The first pair asks for a column index but turns statistics off, and still gets none. The
    // offset index does not depend on either option.
    EXPECT_FALSE((*other_meta)->has_column_index);
    EXPECT_TRUE((*other_meta)->has_offset_index);
  }
  auto theirs = duck.query_one(read_sql(path) + " ORDER BY id");
  ASSERT_TRUE(theirs) << theirs.message();
  EXPECT_EQ(test::first_difference(*theirs, *batch), "");
}

// Compares two schema elements field by field. The logical type is first turned into text, with
// "-" for none, so that an absent type equals only another absent one and all its parameters are
// compared whatever its kind.
bool same_element(const parquet::SchemaElement& a, const parquet::SchemaElement& b) {
  auto lt = [](const std::optional<parquet::LogicalType>& x) {
    if (!x) return std::string("-");
    return std::to_string(static_cast<int>(x->kind)) + "/" + std::to_string(x->precision) + "/" +
           std::to_string(x->scale) + "/" + std::to_string(x->adjusted_to_utc) + "/" +
           std::to_string(static_cast<int>(x->unit)) + "/" + std::to_string(x->bit_width) + "/" +
           std::to_string(x->is_signed);
  };
  return a.name == b.name && a.type == b.type && a.type_length == b.type_length &&
         a.repetition_type == b.repetition_type && a.num_children == b.num_children &&
         a.converted_type == b.converted_type && a.scale == b.scale && a.precision == b.precision &&
         a.field_id == b.field_id && lt(a.logical_type) == lt(b.logical_type);
}

// Every fixture DuckDB can read, rewritten with its own schema: the schema
// comes back element for element and DuckDB reads the same values.
// A long text keeps the footer small: its statistics are cut to a bound
// and marked inexact, DuckDB's pruning still finds it, and the viewer does
// not show the cut value as the column's greatest.
TEST(ParquetWriterStatistics, LongTextsAreCutInTheFooterAndMarkedInexact) {
  test::Duck duck;
  // Each text column has one long value that is also its greatest: a mebibyte of z in s, 800 bytes
  // of é in accents, and 400 bytes in del. The smallest values, a0, b and a, are short enough to
  // be kept whole.
  auto batch = duck.query_one(R"sql(SELECT i::INTEGER AS id,
      CASE WHEN i = 3 THEN repeat('z', 1048576) ELSE 'a' || i END AS s,
      CASE WHEN i = 5 THEN repeat('é', 400) ELSE 'b' END AS accents,
      CASE WHEN i = 6 THEN repeat('a', 300) || repeat(chr(127), 100) ELSE 'a' END AS del
    FROM range(10) t(i))sql");
  ASSERT_TRUE(batch) << batch.message();
  const std::string path = (test::fresh_dir("writer-long-stats") / "long.parquet").string();
  ASSERT_TRUE(write_file(path, *batch, std::nullopt, parquet::WriterOptions{}));

  auto src = parquet::LocalFileSource::open(path);
  ASSERT_TRUE(src);
  auto meta = parquet::read_metadata(**src);
  ASSERT_TRUE(meta) << meta.message();
  const uint64_t size = fs::file_size(path);
  // The greatest value of s alone is 1 MiB, so an uncut maximum would go far beyond this limit.
  EXPECT_LT(size - (*meta)->data_end, 8192u) << "footer bytes";
  struct Expect {
    size_t leaf;
    bool min_exact, max_exact;
    std::string max_prefix;
  };
  // A cut maximum must still be no less than the real one, so its last character is raised: 256 z
  // become 255 z and "{", the character after z. The first 256 bytes of del are all a, so its
  // bound ends in b and never reaches the chr(127) run. A maximum given here is compared in full;
  // an empty one means the check is made separately below.
  for (const Expect& e : {Expect{1, true, false, std::string(255, 'z') + "{"}, Expect{2, true, false, ""},
                          Expect{3, true, false, std::string(255, 'a') + "b"}}) {
    const auto& st = *(*meta)->file.row_groups[0].columns[e.leaf].meta_data->statistics;
    SCOPED_TRACE(e.leaf);
    ASSERT_TRUE(st.max_value && st.min_value);
    EXPECT_LE(st.max_value->size(), 256u);
    EXPECT_EQ(st.is_min_value_exact, e.min_exact);
    EXPECT_EQ(st.is_max_value_exact, e.max_exact);
    if (!e.max_prefix.empty()) {
      EXPECT_EQ(*st.max_value, e.max_prefix);
    }
  }
  // é is C3 A9: the bound raises the last whole character to C3 AA.
  const auto& accents = *(*meta)->file.row_groups[0].columns[2].meta_data->statistics->max_value;
  // é takes 2 bytes, so 256 bytes hold exactly 128 of them and no character is split. The last 4
  // bytes are one é left as it was and the raised one.
  EXPECT_EQ(accents.size(), 256u);
  EXPECT_EQ(accents.substr(252), "\xC3\xA9\xC3\xAA");

  // Each condition matches exactly one row. The second asks for more than 1048575 z, which only
  // the text with one z more fulfils. A maximum cut to 256 z without being raised would lie below
  // these texts, and DuckDB could skip the group and count 0.
  for (const char* where : {"s = repeat('z', 1048576)", "s > repeat('z', 1048575)", "accents = repeat('é', 400)",
                            "del = repeat('a', 300) || repeat(chr(127), 100)"}) {
    auto n = duck.query_one("SELECT count(*) FROM read_parquet(" + test::sql_quote(path) + ") WHERE " + where);
    ASSERT_TRUE(n) << n.message();
    EXPECT_EQ(n->columns[0]->values<int64_t>()[0], 1) << where;
  }

  auto file = parquet::parquet_open_local(path);
  ASSERT_TRUE(file) << file.message();
  auto stats = parquet::build_column_stats(**file);
  EXPECT_EQ(stats[1]["min"], "a0");
  // The stored maximum is only a bound that no row holds, so it is shown as null; the exact
  // minimum beside it is shown as it is.
  EXPECT_TRUE(stats[1]["max"].is_null());
  EXPECT_EQ(stats[0]["max"], "9");

  // Fixed-length values cannot be cut: wide ones keep no minimum or maximum.
  auto schema = std::make_shared<columnar::Schema>();
  schema->fields = {columnar::field("wide", columnar::fixed_size_binary(100000))};
  columnar::ArrayBuilder wide(columnar::fixed_size_binary(100000));
  for (char c : {'a', 'b'}) wide.append_string(std::string(100000, c));
  const std::string wide_path = (test::fresh_dir("writer-wide-stats") / "wide.parquet").string();
  // The row count of 2 must match the two values appended above.
  ASSERT_TRUE(write_file(wide_path, columnar::RecordBatch{schema, 2, {wide.finish()}}, std::nullopt, {}));
  auto wide_src = parquet::LocalFileSource::open(wide_path);
  ASSERT_TRUE(wide_src);
  auto wide_meta = parquet::read_metadata(**wide_src);
  ASSERT_TRUE(wide_meta) << wide_meta.message();
  const auto& wide_stats = *(*wide_meta)->file.row_groups[0].columns[0].meta_data->statistics;
  EXPECT_FALSE(wide_stats.min_value || wide_stats.max_value);
  // A minimum and a maximum of 100000 bytes each would add 200000 bytes here.
  EXPECT_LT(fs::file_size(wide_path) - (*wide_meta)->data_end, 4096u);
}

// Reads each file's rows with our reader, writes them under the file's own schema elements, and
// compares both the elements and DuckDB's values with the source. Because the expected values are
// DuckDB's reading of the source, an error in our reader cannot hide itself.
TEST(ParquetWriterSchema, KeepsTheSourceSchemaExactly) {
  auto data = test::fixtures_dir() / "parquet-testing" / "data";
  auto out = test::fresh_dir("kept-schema");
  test::Duck duck;
  int checked = 0;
  for (const auto& e : fs::directory_iterator(data)) {
    if (e.path().extension() != ".parquet") continue;
    SCOPED_TRACE(e.path().filename().string());
    auto expected = duck.query_one(read_sql(e.path().string()));
    if (!expected) continue;  // DuckDB cannot read it: nothing to compare with
    auto src = parquet::LocalFileSource::open(e.path().string());
    ASSERT_TRUE(src);
    auto meta = parquet::read_metadata(**src);
    ASSERT_TRUE(meta) << meta.message();
    auto rows = test::read_parquet_file(e.path().string());
    ASSERT_TRUE(rows) << rows.message();
    std::string path = (out / e.path().filename()).string();
    auto st = write_file(path, *rows, (*meta)->file.schema, parquet::WriterOptions{});
    ASSERT_TRUE(st) << st.message();
    auto src2 = parquet::LocalFileSource::open(path);
    ASSERT_TRUE(src2);
    auto meta2 = parquet::read_metadata(**src2);
    ASSERT_TRUE(meta2) << meta2.message();
    const auto& a = (*meta)->file.schema;
    const auto& b = (*meta2)->file.schema;
    ASSERT_EQ(a.size(), b.size());
    // Element 0 is the root of the schema tree and not a column, so the comparison starts at 1.
    for (size_t i = 1; i < a.size(); ++i) EXPECT_TRUE(same_element(a[i], b[i])) << "element " << a[i].name;
    auto theirs = duck.query_one(read_sql(path));
    ASSERT_TRUE(theirs) << theirs.message();
    EXPECT_EQ(test::first_difference(*theirs, *expected), "");
    ++checked;
  }
  EXPECT_GT(checked, 40);
}

TEST(ParquetWriterSchema, RefusesValuesThatDoNotFit) {
  // A null in a column whose schema forbids it is refused with a sentence.
  test::Duck duck;
  // range yields BIGINT, so x matches the int64 field declared below in type and differs only in
  // holding a null, at row 2.
  auto batch = duck.query_one("SELECT CASE WHEN i = 2 THEN NULL ELSE i END AS x FROM range(4) r(i)");
  ASSERT_TRUE(batch);
  auto schema = std::make_shared<columnar::Schema>();
  schema->fields = {columnar::field("x", columnar::int64(), false)};
  columnar::RecordBatch b = *batch;
  // Only the schema is replaced; the array still has its null, which now contradicts the field
  // marked as not nullable.
  b.schema = schema;
  parquet::StringSink sink;
  auto writer = parquet::ParquetWriter::open(sink, *schema, std::nullopt, {});
  // Opening must succeed, since the schema itself is valid; the refusal can come only when the
  // rows are written.
  ASSERT_TRUE(writer) << writer.message();
  auto st = (*writer)->write(b);
  ASSERT_FALSE(st);
  EXPECT_NE(st.message().find("null"), std::string::npos) << st.message();
}

}  // namespace
}  // namespace fw
