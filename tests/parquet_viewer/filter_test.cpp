// The Parquet viewer's filter: matches equal DuckDB's WHERE on the same
// files (written by us with and without statistics and dictionaries, and by
// DuckDB), row groups scanned on many threads merge in order, footer
// pruning only ever rules out row groups without matches, pages ruled out by
// a column index never change the matches, the scan stops on cancel, and the
// six filter commands through the real dispatcher.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include "parquet/duckdb_oracle.hpp"
#include "parquet/writer.hpp"
#include "parquet_viewer/page_pruning.hpp"
#include "parquet_viewer/parquet_filter.hpp"
#include "parquet_viewer/parquet_service.hpp"
#include "support/test_support.hpp"

namespace fw {
namespace {

using fw::test::call;

using parquet::ParquetFilterSpec;

// 10,000 rows, id ascending so that statistics can rule out row groups;
// v and s carry nulls; s holds LIKE's special characters; k takes other
// values in every other row group of 1000 rows, so that a dictionary rules
// row groups out.
constexpr const char* kRows = R"sql(
SELECT
  i::BIGINT AS id,
  CASE WHEN i % 5 = 0 THEN NULL ELSE (i * 37) % 1000 END::INTEGER AS v,
  CASE WHEN i % 11 = 0 THEN NULL
       ELSE (['apple', 'Banana', 'cherry', 'a_c', '50% off', 'abc', 'back\slash'])[i % 7 + 1] || (i % 13)::VARCHAR
  END AS s,
  ((i % 100) / 100.0)::DOUBLE AS x,
  DATE '2020-01-01' + (i % 400)::INTEGER AS d,
  CASE WHEN (i // 1000) % 2 = 0 THEN 'even' ELSE 'odd' END || (i % 3)::VARCHAR AS k
FROM range(10000) t(i)
)sql";

struct Files {
  std::string with_stats, without_stats, plain, by_duckdb;
};

const Files& files() {
  static Files f = [] {
    Files out;
    auto dir = test::fresh_dir("pq-filter");
    test::Duck duck;
    auto batch = duck.query_one(kRows);
    EXPECT_TRUE(batch) << batch.message();
    auto write = [&](const std::string& name, bool stats, bool dictionary = true) {
      std::string path = (dir / name).string();
      auto sink = parquet::FileSink::create(path);
      EXPECT_TRUE(sink);
      parquet::WriterOptions opts;
      opts.max_rows_per_row_group = 1000;
      opts.statistics = stats;
      opts.dictionary = dictionary;
      auto w = parquet::ParquetWriter::open(**sink, *batch->schema, std::nullopt, opts);
      EXPECT_TRUE(w) << w.message();
      EXPECT_TRUE((*w)->write(*batch));
      EXPECT_TRUE((*w)->close());
      return path;
    };
    out.with_stats = write("stats.parquet", true);
    out.without_stats = write("nostats.parquet", false);
    // Text without dictionaries: the scan falls back from dictionary indices.
    out.plain = write("plain.parquet", true, false);
    out.by_duckdb = (dir / "duck.parquet").string();
    auto st = duck.exec(std::string("COPY (") + kRows + ") TO " + test::sql_quote(out.by_duckdb) +
                        " (FORMAT parquet, ROW_GROUP_SIZE 2048)");
    EXPECT_TRUE(st) << st.message();
    return out;
  }();
  return f;
}

ParquetFilterSpec spec_of(const Json& j) { return parquet::read_json(j, json::Tag<ParquetFilterSpec>{}); }

std::vector<uint64_t> duckdb_rows(const std::string& path, const std::string& where) {
  test::Duck duck;
  auto r = duck.query_one("SELECT file_row_number FROM read_parquet(" + test::sql_quote(path) +
                          ", file_row_number = true) WHERE " + where + " ORDER BY 1");
  EXPECT_TRUE(r) << r.message() << " for " << where;
  std::vector<uint64_t> rows;
  if (!r || r->num_rows == 0) return rows;
  const auto& a = *r->columns[0];
  for (int64_t i = 0; i < a.length; ++i) rows.push_back(static_cast<uint64_t>(a.values<int64_t>()[i]));
  return rows;
}

Result<parquet::FilterResult> scan(const std::string& path, const ParquetFilterSpec& spec) {
  auto file = parquet::parquet_open_local(path);
  if (!file) return file.take_error();
  std::atomic<bool> cancel{false};
  return parquet::parquet_filter_scan(**file, path, spec, cancel, {});
}

Json cmp(int column, const char* op, const char* value) {
  return {{"kind", "compare"}, {"column", column}, {"op", op}, {"value", value}};
}
Json text(int column, const char* op, const char* value, bool cs = false) {
  return {{"kind", "text"}, {"column", column}, {"op", op}, {"value", value}, {"caseSensitive", cs}};
}
Json is_null(int column, bool negated) { return {{"kind", "isNull"}, {"column", column}, {"negated", negated}}; }

struct Case {
  const char* name;
  Json spec;
  std::string where;
};

std::vector<Case> cases() {
  return {
      {"int eq", {{"predicates", {cmp(0, "eq", "5000")}}}, "id = 5000"},
      {"int range all", {{"predicates", {cmp(0, "gte", "2500"), cmp(0, "lt", "4100")}}}, "id >= 2500 AND id < 4100"},
      {"nullable neq", {{"predicates", {cmp(1, "neq", "37")}}}, "v <> 37"},
      {"nullable lte", {{"predicates", {cmp(1, "lte", "100")}}}, "v <= 100"},
      {"double gt", {{"predicates", {cmp(3, "gt", "0.95")}}}, "x > 0.95"},
      {"date eq", {{"predicates", {cmp(4, "eq", "2020-02-01")}}}, "d = DATE '2020-02-01'"},
      {"string gte", {{"predicates", {cmp(2, "gte", "b")}}}, "s >= 'b'"},
      {"is null", {{"predicates", {is_null(1, false)}}}, "v IS NULL"},
      {"is not null", {{"predicates", {is_null(2, true)}}}, "s IS NOT NULL"},
      {"any of two",
       {{"predicates", {cmp(0, "lt", "100"), is_null(1, false)}}, {"combine", "any"}},
       "id < 100 OR v IS NULL"},
      {"contains ci", {{"predicates", {text(2, "contains", "AN")}}}, "s ILIKE '%an%'"},
      {"contains percent", {{"predicates", {text(2, "contains", "50%")}}}, "contains(s, '50%')"},
      {"equals underscore", {{"predicates", {text(2, "equals", "a_c3")}}}, "s = 'a_c3'"},
      {"starts cs", {{"predicates", {text(2, "startsWith", "b", true)}}}, "starts_with(s, 'b')"},
      {"ends with backslash digit", {{"predicates", {text(2, "endsWith", "h1")}}}, "s ILIKE '%h1'"},
      {"contains on int", {{"predicates", {text(0, "contains", "77")}}}, "CAST(id AS VARCHAR) LIKE '%77%'"},
      {"regex ci", {{"predicates", {text(2, "regex", "^b.*[0-2]$")}}}, "regexp_matches(s, '(?i)^b.*[0-2]$')"},
      {"quick search",
       {{"predicates", {cmp(0, "gte", "9000"), cmp(3, "lt", "0.1")}},
        {"combine", "any"},
        {"quickSearch", {{"text", "A"}, {"columns", {2}}}}},
       "(id >= 9000 OR x < 0.1) AND s ILIKE '%a%'"},
      {"quick search every column",
       {{"quickSearch", {{"text", "99"}}}},
       "(CAST(id AS VARCHAR) LIKE '%99%' OR CAST(v AS VARCHAR) LIKE '%99%' OR s LIKE '%99%' OR "
       "CAST(x AS VARCHAR) LIKE '%99%' OR CAST(d AS VARCHAR) LIKE '%99%' OR k LIKE '%99%')"},
      {"dictionary rules out text", {{"predicates", {text(5, "equals", "EVEN1")}}}, "k ILIKE 'even1'"},
      {"dictionary rules out a comparison",
       {{"predicates", {cmp(5, "eq", "odd2"), cmp(1, "gt", "500")}}},
       "k = 'odd2' AND v > 500"},
      {"missing column ignored",
       {{"predicates", {cmp(99, "eq", "1"), cmp(0, "eq", "7")}}, {"combine", "any"}},
       "id = 7"},
  };
}

TEST(ParquetFilter, MatchesEqualDuckdbWhereWithAndWithoutStatistics) {
  const Files& f = files();
  for (const std::string& path : {f.with_stats, f.without_stats, f.plain, f.by_duckdb}) {
    for (const auto& c : cases()) {
      auto result = scan(path, spec_of(c.spec));
      ASSERT_TRUE(result) << c.name << ": " << result.message();
      EXPECT_EQ(result->matches, duckdb_rows(path, c.where)) << c.name << " on " << path;
      EXPECT_FALSE(result->truncated);
    }
  }
}

// Floats compare as DuckDB compares them: -0 equals 0, and NaN of either
// sign equals NaN and lies above every number; files written by DuckDB in
// row groups of two rows, whose statistics the pruning reads, and by us.
TEST(ParquetFilter, FloatsCompareAsDuckdbDoes) {
  const auto dir = test::fresh_dir("pq-filter-zeros");
  const std::string duck_path = (dir / "duck.parquet").string(), ours_path = (dir / "ours.parquet").string();
  test::Duck duck;
  const char* rows = R"sql(SELECT * FROM (VALUES
      (0, 0.0::DOUBLE), (1, '-0'::DOUBLE), (2, 1.0), (3, 0.0), (4, '-0'::DOUBLE), (5, '-0'::DOUBLE),
      (6, 'NaN'::DOUBLE), (7, -('NaN'::DOUBLE)), (8, '-inf'::DOUBLE), (9, 'inf'::DOUBLE), (10, NULL), (11, -2.5)
    ) t(i, d))sql";
  const std::string select = std::string("SELECT i::INTEGER AS i, d, d::FLOAT AS f FROM (") + rows + ") ORDER BY i";
  ASSERT_TRUE(
      duck.exec("COPY (" + select + ") TO " + test::sql_quote(duck_path) + " (FORMAT parquet, ROW_GROUP_SIZE 2)"));
  auto batch = duck.query_one(select);
  ASSERT_TRUE(batch) << batch.message();
  {
    auto sink = parquet::FileSink::create(ours_path);
    ASSERT_TRUE(sink);
    parquet::WriterOptions opts;
    opts.max_rows_per_row_group = 3;
    auto w = parquet::ParquetWriter::open(**sink, *batch->schema, std::nullopt, opts);
    ASSERT_TRUE(w) << w.message();
    ASSERT_TRUE((*w)->write(*batch));
    ASSERT_TRUE((*w)->close());
  }
  const std::pair<const char*, const char*> ops[] = {{"eq", "="},   {"neq", "<>"}, {"lt", "<"},
                                                     {"lte", "<="}, {"gt", ">"},   {"gte", ">="}};
  for (const std::string& path : {duck_path, ours_path}) {
    for (int column : {1, 2}) {
      for (const auto& [op, sql_op] : ops) {
        for (const char* value : {"0", "-0", "1", "NaN", "-inf", "inf", "-2.5"}) {
          // As x + 0, the rows reach DuckDB's comparison past its scan's bounds.
          const std::string where = std::string(column == 1 ? "d + 0 " : "f + 0 ") + sql_op + " '" + value +
                                    "'::" + (column == 1 ? "DOUBLE" : "FLOAT");
          SCOPED_TRACE(path + ": " + where);
          auto result = scan(path, spec_of({{"predicates", {cmp(column, op, value)}}}));
          ASSERT_TRUE(result) << result.message();
          EXPECT_EQ(result->matches, duckdb_rows(path, where));
        }
      }
    }
  }
}

// Bytes and UUIDs show as lower-case hexadecimal in the grid; filters and
// quick search match that text, and a comparison takes the same text.
TEST(ParquetFilter, BytesAndUuidsMatchTheHexTheGridShows) {
  const std::string path = (test::fresh_dir("pq-filter-bytes") / "bytes.parquet").string();
  test::Duck duck;
  ASSERT_TRUE(duck.exec(R"sql(COPY (SELECT
      i::INTEGER AS id,
      CASE WHEN i % 9 = 0 THEN NULL ELSE unhex(printf('%02x00ff%04x', i % 7, i)) END AS b,
      ('0000abcd-0000-4000-8000-' || printf('%012x', i * 4099))::UUID AS u
    FROM range(3000) t(i)) TO )sql" +
                        test::sql_quote(path) + " (FORMAT parquet, ROW_GROUP_SIZE 1000)"));
  const std::string hex_u = "replace(CAST(u AS VARCHAR), '-', '')";
  const std::vector<Case> table = {
      {"bytes contain", {{"predicates", {text(1, "contains", "FF00")}}}, "lower(hex(b)) LIKE '%ff00%'"},
      {"bytes start", {{"predicates", {text(1, "startsWith", "0300ff", true)}}}, "lower(hex(b)) LIKE '0300ff%'"},
      {"bytes equal", {{"predicates", {cmp(1, "eq", "0500FF0B65")}}}, "b = unhex('0500ff0b65')"},
      {"bytes greater", {{"predicates", {cmp(1, "gt", "0500ff")}}}, "b > unhex('0500ff')"},
      {"uuid contains", {{"predicates", {text(2, "contains", "8000000000")}}}, hex_u + " LIKE '%8000000000%'"},
      {"uuid equals as shown",
       {{"predicates", {cmp(2, "eq", "0000ABCD00004000800000000000500f")}}},
       "u = '0000abcd-0000-4000-8000-00000000500f'"},
      {"uuid equals hyphenated",
       {{"predicates", {cmp(2, "lte", "0000abcd-0000-4000-8000-00000000500f")}}},
       "u <= '0000abcd-0000-4000-8000-00000000500f'"},
      {"quick search",
       {{"quickSearch", {{"text", "0a03"}}}},
       "lower(hex(b)) LIKE '%0a03%' OR " + hex_u + " LIKE '%0a03%' OR CAST(id AS VARCHAR) LIKE '%0a03%'"},
  };
  for (const auto& c : table) {
    auto result = scan(path, spec_of(c.spec));
    ASSERT_TRUE(result) << c.name << ": " << result.message();
    const auto expected = duckdb_rows(path, c.where);
    EXPECT_FALSE(expected.empty()) << c.name;
    EXPECT_EQ(result->matches, expected) << c.name;
  }
  auto short_uuid = scan(path, spec_of({{"predicates", {cmp(2, "eq", "0000abcd")}}}));
  ASSERT_FALSE(short_uuid);
  EXPECT_EQ(short_uuid.message(), "'0000abcd' is not a valid FixedSizeBinary(16) value");
}

TEST(ParquetFilter, StatisticsRuleOutOnlyRowGroupsWithoutMatches) {
  const Files& f = files();
  auto with = parquet::parquet_open_local(f.with_stats);
  auto without = parquet::parquet_open_local(f.without_stats);
  ASSERT_TRUE(with && without);
  struct Expect {
    Json spec;
    std::vector<bool> keep;  // over the ten row groups of 1,000 rows
  };
  const std::vector<bool> all(10, true);
  std::vector<bool> only5(10, false);
  only5[5] = true;
  std::vector<bool> from9(10, false);
  from9[9] = true;
  std::vector<Expect> table = {
      {{{"predicates", {cmp(0, "eq", "5000")}}}, only5},
      {{{"predicates", {cmp(0, "gt", "8999")}}}, from9},
      {{{"predicates", {cmp(0, "neq", "5000")}}}, all},
      {{{"predicates", {cmp(0, "eq", "abc")}}}, all},  // does not convert: kept, the scan reports it
      {{{"predicates", {text(0, "equals", "5000")}}}, all},
      {{{"predicates", {cmp(0, "eq", "5000"), cmp(0, "eq", "9999")}}, {"combine", "any"}},
       [] {
         std::vector<bool> k(10, false);
         k[5] = k[9] = true;
         return k;
       }()},
      {{{"predicates", {is_null(0, false)}}}, std::vector<bool>(10, false)},  // id has no nulls
      {{{"predicates", {is_null(0, true)}}}, all},
  };
  for (const auto& e : table) {
    auto spec = spec_of(e.spec);
    EXPECT_EQ(parquet::prune_row_groups(**with, spec), e.keep) << e.spec.dump();
    // Without statistics (no minimum, maximum or null count) nothing is
    // known, so nothing is ruled out, isNull included.
    EXPECT_EQ(parquet::prune_row_groups(**without, spec), all) << e.spec.dump();
  }
  auto r = scan(f.without_stats, spec_of({{"predicates", {is_null(1, false)}}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->matches.size(), 2000u);
  EXPECT_EQ(r->row_groups_skipped, 0u);
}

TEST(ParquetFilter, PlanCountsKeptRowGroupsAndNotes) {
  auto file = parquet::parquet_open_local(files().with_stats);
  ASSERT_TRUE(file);
  auto plan =
      parquet::plan_parquet_filter(**file, spec_of({{"predicates", {cmp(0, "eq", "5000"), text(2, "contains", "a")}}}));
  EXPECT_EQ(plan.row_groups_total, 10u);
  EXPECT_EQ(plan.row_groups_kept, 1u);
  EXPECT_EQ(plan.rows_total, 10000u);
  EXPECT_EQ(plan.rows_to_scan, 1000u);
  EXPECT_EQ(plan.scan_columns, (std::vector<std::string>{"id", "s"}));
  EXPECT_EQ(plan.notes, (std::vector<std::string>{"9 of 10 row groups ruled out by footer statistics",
                                                  "Text filters cannot be pruned from the footer"}));
  uint64_t expected = 0;
  const auto& rg = (*file)->metadata->file.row_groups[5];
  expected += static_cast<uint64_t>(rg.columns[0].meta_data->total_compressed_size);
  expected += static_cast<uint64_t>(rg.columns[2].meta_data->total_compressed_size);
  EXPECT_EQ(plan.bytes_to_scan, expected);

  auto empty = parquet::plan_parquet_filter(**file, spec_of(Json::object()));
  EXPECT_EQ(empty.row_groups_kept, 10u);
  EXPECT_TRUE(empty.notes.empty());
  EXPECT_TRUE(empty.scan_columns.empty());
  uint64_t every = 0;
  for (const auto& g : (*file)->metadata->file.row_groups)
    for (const auto& c : g.columns) every += static_cast<uint64_t>(c.meta_data->total_compressed_size);
  EXPECT_EQ(empty.bytes_to_scan, every);
}

TEST(ParquetFilter, EvaluationFailuresAreSentences) {
  const std::string path = files().with_stats;
  struct Bad {
    Json spec;
    std::string message;
  };
  std::vector<Bad> table = {
      {{{"predicates", {cmp(0, "eq", "ten")}}}, "'ten' is not a valid Int64 value"},
      {{{"predicates", {cmp(4, "lt", "2020-13-01")}}}, "'2020-13-01' is not a valid Date32 value"},
  };
  for (const auto& b : table) {
    auto r = scan(path, spec_of(b.spec));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.message(), b.message);
  }
  auto r = scan(path, spec_of({{"predicates", {text(2, "regex", "(")}}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message().rfind("Invalid regular expression: ", 0), 0u) << r.message();
}

TEST(ParquetFilter, CancelAnswersRowsSoFarWithoutTheBatchInHand) {
  auto file = parquet::parquet_open_local(files().with_stats);
  ASSERT_TRUE(file);
  std::atomic<bool> cancel{false};
  int calls = 0;
  auto r = parquet::parquet_filter_scan(**file, files().with_stats, spec_of({{"predicates", {cmp(0, "gte", "0")}}}),
                                        cancel, [&](const parquet::FilterResult&, uint64_t) {
                                          ++calls;
                                          cancel = true;
                                        });
  ASSERT_TRUE(r);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(r->rows_scanned, 1000u);  // the first row group's only batch
  EXPECT_EQ(r->matches.size(), 1000u);
}

// Row groups scanned on many threads merge in file order, and the result is
// cut at the match limit exactly where a scan of one row group after
// another cuts it: rows counted to the end of the batch that held the first
// match left out.
TEST(ParquetFilter, ParallelScanMergesInOrderAndCutsAtTheLimit) {
  const int64_t n = static_cast<int64_t>(parquet::kMaxFilterMatches) + 200'000;
  columnar::ArrayBuilder ids(columnar::int64());
  for (int64_t i = 0; i < n; ++i) ids.append_value(i % 3 == 2 ? -i : i);
  auto schema = std::make_shared<columnar::Schema>();
  schema->fields = {columnar::field("id", columnar::int64(), false)};
  columnar::RecordBatch b;
  b.schema = schema;
  b.num_rows = n;
  b.columns = {ids.finish()};
  const std::string path = (test::fresh_dir("pq-filter-limit") / "limit.parquet").string();
  {
    auto sink = parquet::FileSink::create(path);
    parquet::WriterOptions opts;
    opts.max_rows_per_row_group = 300'000;
    opts.statistics = false;
    auto w = parquet::ParquetWriter::open(**sink, *schema, std::nullopt, opts);
    ASSERT_TRUE((*w)->write(b));
    ASSERT_TRUE((*w)->close());
  }
  // Every row matches: the limit falls in row group 16 (rows 4,800,000 on),
  // at row 5,000,000, inside the batch of rows 196,608..204,800 of that group.
  auto all = scan(path, spec_of({{"predicates", {cmp(0, "neq", "-1")}}}));
  ASSERT_TRUE(all) << all.message();
  EXPECT_TRUE(all->truncated);
  ASSERT_EQ(all->matches.size(), parquet::kMaxFilterMatches);
  bool ascending = true;
  for (size_t i = 0; i < all->matches.size() && ascending; ++i) ascending = all->matches[i] == i;
  EXPECT_TRUE(ascending);
  EXPECT_EQ(all->rows_scanned, 4'800'000u + 204'800u);
  // Two rows of three match: every row group contributes, in order.
  auto some = scan(path, spec_of({{"predicates", {cmp(0, "gte", "0")}}}));
  ASSERT_TRUE(some) << some.message();
  EXPECT_FALSE(some->truncated);
  EXPECT_EQ(some->rows_scanned, static_cast<uint64_t>(n));
  ASSERT_EQ(some->matches.size(), static_cast<size_t>(n - n / 3));
  bool right = true;
  for (size_t i = 0; i < some->matches.size() && right; ++i) right = some->matches[i] == i / 2 * 3 + i % 2;
  EXPECT_TRUE(right);
}

TEST(ParquetFilter, RecordsReadLikeTheWindowSendsThem) {
  auto s = spec_of(
      Json::array({Json::array({Json::array({"compare", 1, "gte", "10"}), Json::array({"text", 2, 4, "^a"})}), "any"}));
  ASSERT_EQ(s.predicates.size(), 2u);
  EXPECT_EQ(s.predicates[0].compare_op, viewer::CompareOp::Gte);
  EXPECT_EQ(s.predicates[1].text_op, parquet::FilterTextOp::Regex);
  EXPECT_FALSE(s.predicates[1].case_sensitive);
  EXPECT_EQ(s.combine, viewer::Combine::Any);
  EXPECT_TRUE(spec_of(Json::array()).empty());
  EXPECT_TRUE(spec_of({{"quickSearch", {{"text", ""}}}}).empty());

  struct Bad {
    Json spec;
    std::string reason;
  };
  std::vector<Bad> table = {
      {{{"predicates", Json::object()}}, "invalid type: map, expected a sequence"},
      {{{"predicates", {{{"kind", "isNull"}, {"column", 1}}}}}, "missing field `negated`"},
      {{{"predicates", {{{"kind", "compare"}, {"column", 1}, {"op", "eq"}, {"value", 5}}}}},
       "invalid type: integer `5`, expected a string"},
      {{{"predicates", {{{"kind", "text"}, {"column", 1}, {"op", 5}, {"value", "a"}}}}},
       "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {{{"predicates", {{{"kind", "isEmpty"}, {"column", 1}}}}},
       "unknown variant `isEmpty`, expected one of `compare`, `text`, `isNull`"},
  };
  for (const auto& b : table) {
    try {
      spec_of(b.spec);
      ADD_FAILURE() << "accepted " << b.spec.dump();
    } catch (const json::DecodeError& e) {
      EXPECT_EQ(std::string(e.what()), b.reason);
    }
  }
}

// ---- page indexes ---------------------------------------------------------

// 20,000 rows in two row groups of small pages, written with and without a
// column index: id ascending; v with a run of nulls (pages of nulls only)
// and scattered nulls; s ascending text with a run of nulls; k a few
// dictionary values; x doubles holding NaN (both signs) and both zeros,
// which the bounds leave out or may write without their sign.
struct PageFiles {
  std::string indexed, plain;
};

const PageFiles& page_files() {
  static PageFiles f = [] {
    PageFiles out;
    test::Duck duck;
    auto batch = duck.query_one(R"sql(SELECT
        i::BIGINT AS id,
        CASE WHEN i % 7 = 0 OR i BETWEEN 3000 AND 3999 THEN NULL ELSE (i * 37) % 1000 END::INTEGER AS v,
        CASE WHEN i BETWEEN 12000 AND 12999 THEN NULL ELSE 'r' || lpad((i // 10)::VARCHAR, 5, '0') END AS s,
        'k' || (i // 2000 % 4) AS k
      FROM range(20000) t(i) ORDER BY i)sql");
    EXPECT_TRUE(batch) << batch.message();
    columnar::ArrayBuilder x(columnar::float64());
    for (int64_t i = 0; i < batch->num_rows; ++i) {
      const int64_t m = i % 1000;
      x.append_value(m == 999   ? std::numeric_limits<double>::quiet_NaN()
                     : m == 998 ? -std::numeric_limits<double>::quiet_NaN()
                     : m == 1   ? -0.0
                                : static_cast<double>(i % 500) / 10.0);
    }
    auto schema = std::make_shared<columnar::Schema>(*batch->schema);
    schema->fields.push_back(columnar::field("x", columnar::float64(), false));
    batch->schema = schema;
    batch->columns.push_back(x.finish());
    auto dir = test::fresh_dir("pq-filter-pages");
    auto write = [&](const std::string& name, bool column_index) {
      std::string path = (dir / name).string();
      auto sink = parquet::FileSink::create(path);
      EXPECT_TRUE(sink);
      parquet::WriterOptions opts;
      opts.max_rows_per_row_group = 10000;
      opts.data_page_bytes = 1024;
      opts.column_index = column_index;
      auto w = parquet::ParquetWriter::open(**sink, *batch->schema, std::nullopt, opts);
      EXPECT_TRUE(w) << w.message();
      EXPECT_TRUE((*w)->write(*batch));
      EXPECT_TRUE((*w)->close());
      return path;
    };
    out.indexed = write("indexed.parquet", true);
    out.plain = write("plain.parquet", false);
    return out;
  }();
  return f;
}

// The same file as if it had no column index: every page is read.
std::shared_ptr<parquet::ParquetFile> without_column_index(const parquet::ParquetFile& file) {
  auto meta = std::make_shared<parquet::ParquetMetadata>(*file.metadata);
  meta->file.column_index.clear();
  meta->has_column_index = false;
  auto copy = std::make_shared<parquet::ParquetFile>(file);
  copy->metadata = meta;
  return copy;
}

Result<parquet::FilterResult> scan_file(const parquet::ParquetFile& file, const ParquetFilterSpec& spec) {
  std::atomic<bool> cancel{false};
  return parquet::parquet_filter_scan(file, file.label, spec, cancel, {});
}

uint64_t rows_in(const parquet::RowSpans& spans) {
  uint64_t n = 0;
  for (const auto& [lo, hi] : spans) n += static_cast<uint64_t>(hi - lo);
  return n;
}

// Pages ruled out by the column index never change the result: the scan
// of the indexed file equals the scan of the same rows without an index
// (and DuckDB's WHERE where it orders values as we do), and counts the
// same rows as scanned.
TEST(ParquetFilterPages, SkippingPagesNeverChangesTheMatches) {
  const PageFiles& f = page_files();
  auto indexed = parquet::parquet_open_local(f.indexed);
  auto plain = parquet::parquet_open_local(f.plain);
  ASSERT_TRUE(indexed && plain);
  ASSERT_TRUE((*indexed)->metadata->has_column_index);
  ASSERT_FALSE((*plain)->metadata->has_column_index);
  struct PageCase {
    const char* name;
    Json spec;
    std::string where;
    int64_t count = -1;
  };
  const std::vector<PageCase> table = {
      {"id eq", {{"predicates", {cmp(0, "eq", "5000")}}}, "id = 5000"},
      {"id range", {{"predicates", {cmp(0, "gte", "2500"), cmp(0, "lt", "4100")}}}, "id >= 2500 AND id < 4100"},
      {"id ends",
       {{"predicates", {cmp(0, "lt", "10"), cmp(0, "gt", "19990")}}, {"combine", "any"}},
       "id < 10 OR id > 19990"},
      {"v is null", {{"predicates", {is_null(1, false)}}}, "v IS NULL"},
      {"v is not null", {{"predicates", {is_null(1, true)}}}, "v IS NOT NULL"},
      {"v neq in a null run", {{"predicates", {cmp(1, "neq", "5"), cmp(0, "lt", "4000")}}}, "v <> 5 AND id < 4000"},
      {"v and id", {{"predicates", {cmp(1, "gt", "990"), cmp(0, "lt", "8000")}}}, "v > 990 AND id < 8000"},
      {"s eq", {{"predicates", {cmp(2, "eq", "r00500")}}}, "s = 'r00500'"},
      {"s gte", {{"predicates", {cmp(2, "gte", "r01990")}}}, "s >= 'r01990'"},
      {"s starts", {{"predicates", {text(2, "startsWith", "r012")}}}, "starts_with(s, 'r012')"},
      {"s null run and id", {{"predicates", {cmp(0, "gte", "15000"), is_null(2, false)}}}, "id >= 15000 AND s IS NULL"},
      {"s null or id",
       {{"predicates", {is_null(2, false), cmp(0, "eq", "19999")}}, {"combine", "any"}},
       "s IS NULL OR id = 19999"},
      {"dictionary and pages", {{"predicates", {cmp(3, "eq", "k3"), cmp(0, "gt", "7000")}}}, "k = 'k3' AND id > 7000"},
      {"quick search and pages",
       {{"predicates", {cmp(0, "lt", "300")}}, {"quickSearch", {{"text", "R0001"}, {"columns", {2}}}}},
       "id < 300 AND s ILIKE '%r0001%'"},
      {"missing column", {{"predicates", {cmp(99, "eq", "1"), cmp(0, "eq", "77")}}}, "id = 77"},
      {"x eq", {{"predicates", {cmp(4, "eq", "12.5")}}}, "x = 12.5"},
      // Above the greatest number only the NaNs of both signs; below the
      // least nothing. DuckDB's scan drops row groups by bounds that leave
      // NaN out, where its own comparisons would match NaN: compared as x + 0,
      // the rows reach its comparison.
      {"x above the bounds", {{"predicates", {cmp(4, "gt", "49.95")}}}, "x + 0 > 49.95", 40},
      {"x near the top", {{"predicates", {cmp(4, "gt", "49.85")}}}, "x + 0 > 49.85", 60},
      {"x below the bounds", {{"predicates", {cmp(4, "lt", "-1")}}}, "x + 0 < -1", 0},
      {"x eq nan", {{"predicates", {cmp(4, "eq", "NaN")}}}, "x + 0 = 'NaN'::DOUBLE", 40},
      {"x eq zero", {{"predicates", {cmp(4, "eq", "0")}}}, "x = 0", 60},
      {"x eq negative zero", {{"predicates", {cmp(4, "eq", "-0")}}}, "x = '-0'::DOUBLE", 60},
      {"x lte zero", {{"predicates", {cmp(4, "lte", "0")}}}, "x <= 0", 60},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    const auto spec = spec_of(c.spec);
    auto with_pages = scan_file(**indexed, spec);
    auto every_page = scan_file(*without_column_index(**indexed), spec);
    auto unindexed = scan_file(**plain, spec);
    ASSERT_TRUE(with_pages && every_page && unindexed) << with_pages.message();
    EXPECT_EQ(with_pages->matches, every_page->matches);
    EXPECT_EQ(with_pages->matches, unindexed->matches);
    EXPECT_EQ(with_pages->rows_scanned, unindexed->rows_scanned);
    if (!c.where.empty()) {
      EXPECT_EQ(with_pages->matches, duckdb_rows(f.plain, c.where));
    }
    if (c.count >= 0) {
      EXPECT_EQ(with_pages->matches.size(), static_cast<size_t>(c.count));
    }
  }
}

// What the column index rules out in each row group: the pages around a
// value of a sorted column, pages of nulls only, and, joined, nothing at all.
TEST(ParquetFilterPages, ColumnIndexLeavesOnlyPagesThatMayMatch) {
  auto file = parquet::parquet_open_local(page_files().indexed);
  ASSERT_TRUE(file);
  const auto& f = **file;
  auto eq = parquet::page_row_spans(f, spec_of({{"predicates", {cmp(0, "eq", "5000")}}}), 0);
  ASSERT_TRUE(eq);
  ASSERT_EQ(eq->size(), 1u);
  EXPECT_LE(eq->front().first, 5000);
  EXPECT_GT(eq->front().second, 5000);
  EXPECT_LT(rows_in(*eq), 500u);

  auto not_null = parquet::page_row_spans(f, spec_of({{"predicates", {is_null(1, true)}}}), 0);
  ASSERT_TRUE(not_null);
  EXPECT_GT(rows_in(*not_null), 8000u);
  EXPECT_LT(rows_in(*not_null), 9500u);
  for (const auto& [lo, hi] : *not_null) EXPECT_FALSE(lo <= 3500 && 3500 < hi);

  // Row group 1 holds rows 10,000 on: s is null on 12,000..12,999 only.
  auto none = parquet::page_row_spans(f, spec_of({{"predicates", {cmp(0, "gte", "15000"), is_null(2, false)}}}), 1);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Under any, a predicate the index cannot narrow keeps every row.
  auto any = parquet::page_row_spans(
      f, spec_of({{"predicates", {cmp(0, "eq", "5000"), text(2, "contains", "1")}}, {"combine", "any"}}), 0);
  EXPECT_FALSE(any);
  // Comparisons of doubles other than equality may match NaN, which the
  // bounds leave out: nothing is ruled out.
  EXPECT_FALSE(parquet::page_row_spans(f, spec_of({{"predicates", {cmp(4, "gt", "49.95")}}}), 0));
  EXPECT_FALSE(parquet::page_row_spans(f, spec_of({{"predicates", {text(0, "contains", "1")}}}), 0));

  auto plain = parquet::parquet_open_local(page_files().plain);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(parquet::page_row_spans(**plain, spec_of({{"predicates", {cmp(0, "eq", "5000")}}}), 0));
}

// The bound test shared by row groups and pages, on bounds as written by
// any writer: NaN bounds are none, a zero bound stands for both zeros, and
// a double compared by order may be a NaN the bounds left out.
TEST(ParquetFilterPages, FloatBoundsRuleOutOnlyWhatCannotMatch) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  columnar::ArrayBuilder lo(columnar::float64()), hi(columnar::float64());
  // Units: [+0, +0], [1, 3], [NaN, NaN], [-0, -0], none.
  for (auto [a, b] : {std::pair{0.0, 0.0}, std::pair{1.0, 3.0}, std::pair{nan, nan}, std::pair{-0.0, -0.0}}) {
    lo.append_value(a);
    hi.append_value(b);
  }
  lo.append_null();
  hi.append_null();
  const auto mins = lo.finish(), maxes = hi.finish();
  struct BoundCase {
    const char* op;
    const char* value;
    std::vector<bool> keep;
  };
  const std::vector<BoundCase> table = {
      {"eq", "-0", {true, false, true, true, true}},  {"eq", "0", {true, false, true, true, true}},
      {"eq", "2", {false, true, true, false, true}},  {"eq", "NaN", {true, true, true, true, true}},
      {"gt", "5", {true, true, true, true, true}},    {"lt", "-5", {true, true, true, true, true}},
      {"gte", "3.5", {true, true, true, true, true}},
  };
  for (const auto& c : table) {
    auto p = parquet::read_json(cmp(0, c.op, c.value), json::Tag<parquet::FilterPredicate>{});
    EXPECT_EQ(parquet::compare_bounds_keep(p, mins, maxes, 5), c.keep) << c.op << " " << c.value;
  }
  // Integers are ruled out by their bounds.
  columnar::ArrayBuilder ilo(columnar::int64()), ihi(columnar::int64());
  for (auto [a, b] : {std::pair{int64_t{0}, int64_t{9}}, std::pair{int64_t{10}, int64_t{19}}}) {
    ilo.append_value(a);
    ihi.append_value(b);
  }
  const auto imins = ilo.finish(), imaxes = ihi.finish();
  auto gt = parquet::read_json(cmp(0, "gt", "9"), json::Tag<parquet::FilterPredicate>{});
  EXPECT_EQ(parquet::compare_bounds_keep(gt, imins, imaxes, 2), (std::vector<bool>{false, true}));
  auto lt = parquet::read_json(cmp(0, "lt", "10"), json::Tag<parquet::FilterPredicate>{});
  EXPECT_EQ(parquet::compare_bounds_keep(lt, imins, imaxes, 2), (std::vector<bool>{true, false}));
}

// Files of other writers with page indexes, in place: pages of nulls only
// (parquet-mr) and many tiny pages per chunk. Skipping pages by their
// indexes answers what reading every page answers, and what DuckDB answers.
TEST(ParquetFilterPages, FixturesWithPageIndexesMatchEveryPageRead) {
  const auto data = test::fixtures_dir() / "parquet-testing" / "data";
  struct FixtureCase {
    const char* file;
    Json spec;
    std::string where;
  };
  const std::vector<FixtureCase> table = {
      {"int32_with_null_pages.parquet", {{"predicates", {is_null(0, false)}}}, "int32_field IS NULL"},
      {"int32_with_null_pages.parquet", {{"predicates", {is_null(0, true)}}}, "int32_field IS NOT NULL"},
      {"int32_with_null_pages.parquet", {{"predicates", {cmp(0, "gt", "2100000000")}}}, "int32_field > 2100000000"},
      {"int32_with_null_pages.parquet", {{"predicates", {cmp(0, "eq", "-2136906554")}}}, "int32_field = -2136906554"},
      {"alltypes_tiny_pages_plain.parquet", {{"predicates", {cmp(0, "eq", "3000")}}}, "id = 3000"},
      {"alltypes_tiny_pages_plain.parquet",
       {{"predicates", {cmp(0, "gte", "100"), cmp(0, "lt", "140")}}},
       "id >= 100 AND id < 140"},
      {"alltypes_tiny_pages_plain.parquet",
       {{"predicates", {cmp(4, "eq", "7"), cmp(0, "gt", "7000")}}},
       "int_col = 7 AND id > 7000"},
      {"alltypes_tiny_pages_plain.parquet", {{"predicates", {cmp(9, "eq", "5")}}}, "string_col = '5'"},
      {"alltypes_tiny_pages_plain.parquet",
       {{"predicates", {cmp(8, "gte", "12/31/10"), cmp(12, "eq", "12")}}},
       "date_string_col >= '12/31/10' AND month = 12"},
      {"alltypes_tiny_pages_plain.parquet",
       {{"predicates", {cmp(0, "lt", "20"), cmp(7, "gt", "80")}}, {"combine", "any"}},
       "id < 20 OR double_col > 80"},
      {"data_index_bloom_encoding_stats.parquet", {{"predicates", {cmp(0, "eq", "Hello")}}}, "String = 'Hello'"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.where);
    const std::string path = (data / c.file).string();
    auto file = parquet::parquet_open_local(path);
    ASSERT_TRUE(file) << file.message();
    EXPECT_TRUE((*file)->metadata->has_column_index);
    const auto spec = spec_of(c.spec);
    auto with_pages = scan_file(**file, spec);
    auto every_page = scan_file(*without_column_index(**file), spec);
    ASSERT_TRUE(with_pages && every_page) << with_pages.message();
    EXPECT_EQ(with_pages->matches, every_page->matches);
    EXPECT_EQ(with_pages->matches, duckdb_rows(path, c.where));
  }
}

// ---- commands -------------------------------------------------------------

std::string open_file(const std::string& path) {
  auto out = call("parquet_open", {{"source", {{"kind", "local"}, {"path", path}}}});
  EXPECT_TRUE(out.ok) << out.value.dump();
  return out.value["id"].get<std::string>();
}

std::vector<Json> events(const test::Outcome& out) {
  std::vector<Json> e;
  for (const auto& m : out.messages)
    if (!m.end) e.push_back(m.message);
  return e;
}

TEST(ParquetFilterCommands, StartInstallsResultThatWindowsAndStatusSee) {
  const std::string id = open_file(files().with_stats);
  Json spec = {{"predicates", {cmp(0, "eq", "5000"), cmp(0, "eq", "9999")}}, {"combine", "any"}};

  auto preview = call("parquet_filter_preview", {{"id", id}, {"spec", spec}});
  ASSERT_TRUE(preview.ok) << preview.value.dump();
  EXPECT_EQ(preview.value["rowGroupsKept"], 2);
  EXPECT_EQ(preview.value["notes"][1], "Matching any filter keeps every row group a branch could match");

  auto started = call("parquet_filter_start", {{"id", id}, {"spec", spec}, {"onEvent", "__CHANNEL__:1"}}, true);
  ASSERT_TRUE(started.ok) << started.value.dump();
  auto ev = events(started);
  ASSERT_FALSE(ev.empty());
  const Json& done = ev.back();
  EXPECT_EQ(done["type"], "done");
  EXPECT_EQ(done["matches"], 2);
  EXPECT_EQ(done["rowsScanned"], 2000);
  EXPECT_EQ(done["rowsTotal"], 10000);
  EXPECT_EQ(done["rowGroupsSkipped"], 8);
  EXPECT_EQ(done["truncated"], false);

  auto status = call("parquet_filter_status", {{"id", id}});
  EXPECT_EQ(
      status.value.dump(),
      R"({"active":true,"matches":2,"truncated":false,"rowsScanned":2000,"rowGroupsSkipped":8,"rowGroupsTotal":10})");

  auto window = call("parquet_read_window", {{"id", id}, {"start", 0}, {"limit", 10}, {"columns", {0}}});
  ASSERT_TRUE(window.ok) << window.value.dump();
  EXPECT_EQ(window.value["rowIndices"], Json({5000, 9999}));

  // A value that does not convert: one failed event, the answer fails too.
  auto bad = call("parquet_filter_start",
                  {{"id", id}, {"spec", {{"predicates", {cmp(0, "lt", "abc")}}}}, {"onEvent", "__CHANNEL__:1"}}, true);
  EXPECT_FALSE(bad.ok);
  ev = events(bad);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].dump(), R"({"type":"failed","message":"'abc' is not a valid Int64 value"})");
  // The empty result of the start stays installed.
  EXPECT_EQ(call("parquet_filter_status", {{"id", id}}).value["active"], true);

  // The empty filter: one done event, nothing installed.
  auto empty = call("parquet_filter_start", {{"id", id}, {"spec", Json::object()}, {"onEvent", "__CHANNEL__:1"}}, true);
  ASSERT_TRUE(empty.ok);
  ev = events(empty);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(
      ev[0].dump(),
      R"({"type":"done","matches":0,"rowsScanned":0,"rowsTotal":10000,"rowGroupsSkipped":0,"rowGroupsTotal":10,"truncated":false,"elapsedMs":0})");
  EXPECT_EQ(
      call("parquet_filter_status", {{"id", id}}).value.dump(),
      R"({"active":false,"matches":0,"truncated":false,"rowsScanned":0,"rowGroupsSkipped":0,"rowGroupsTotal":10})");
  call("parquet_close", {{"id", id}});
}

TEST(ParquetFilterCommands, RowsClearCancelAndUnknownIds) {
  const std::string id = open_file(files().with_stats);
  auto rows = call("parquet_filter_rows", {{"id", id}, {"rows", {42, 7, 42, 10000, 123456, 0}}});
  ASSERT_TRUE(rows.ok) << rows.value.dump();
  EXPECT_EQ(rows.value, 3);
  auto window = call("parquet_read_window", {{"id", id}, {"start", 0}, {"limit", 10}, {"columns", {0}}});
  EXPECT_EQ(window.value["rowIndices"], Json({0, 7, 42}));

  EXPECT_TRUE(call("parquet_filter_cancel", {{"id", id}}).ok);
  EXPECT_TRUE(call("parquet_filter_clear", {{"id", id}}).ok);
  EXPECT_EQ(call("parquet_filter_status", {{"id", id}}).value["active"], false);

  auto empty_rows = call("parquet_filter_rows", {{"id", id}, {"rows", Json::array()}});
  EXPECT_EQ(empty_rows.value, 0);
  EXPECT_EQ(call("parquet_filter_status", {{"id", id}}).value["active"], true);

  for (const char* name : {"parquet_filter_status", "parquet_filter_cancel", "parquet_filter_clear"}) {
    auto out = call(name, {{"id", "nope"}});
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.value, "No open Parquet file with id 'nope'") << name;
  }
  call("parquet_close", {{"id", id}});
}

// 1,000,000 text rows in row groups of 100,000: a scan long enough to be
// interrupted.
std::string big_file() {
  static std::string path = [] {
    columnar::ArrayBuilder texts(columnar::utf8());
    const int64_t n = 1'000'000;
    for (int64_t i = 0; i < n; ++i) texts.append_string("row " + std::to_string(i));
    auto schema = std::make_shared<columnar::Schema>();
    schema->fields = {columnar::field("s", columnar::utf8())};
    columnar::RecordBatch b;
    b.schema = schema;
    b.num_rows = n;
    b.columns = {texts.finish()};
    std::string p = (test::fresh_dir("pq-filter-big") / "big.parquet").string();
    auto sink = parquet::FileSink::create(p);
    parquet::WriterOptions opts;
    opts.max_rows_per_row_group = 100'000;
    auto w = parquet::ParquetWriter::open(**sink, *schema, std::nullopt, opts);
    EXPECT_TRUE((*w)->write(b));
    EXPECT_TRUE((*w)->close());
    return p;
  }();
  return path;
}

// Whatever the timing, the rows installed last are the ones the status
// shows: a scan that was running stops and never overwrites them.
TEST(ParquetFilterCommands, RowsAndNewStartsStopTheRunningScan) {
  const std::string id = open_file(big_file());
  Json slow = {{"predicates", {text(0, "regex", "^row [0-9]*7$")}}};
  for (const char* replacement : {"parquet_filter_rows", "parquet_filter_start"}) {
    test::Outcome first;
    std::thread scan([&] {
      first = call("parquet_filter_start", {{"id", id}, {"spec", slow}, {"onEvent", "__CHANNEL__:1"}}, true);
    });
    // The start installs an empty result before it reads anything.
    test::wait_until(
        [&] {
          return call("parquet_filter_status", {{"id", id}}).value["active"].get<bool>();
        },
        "the first scan");
    uint64_t expected = 3;
    if (std::string(replacement) == "parquet_filter_rows") {
      EXPECT_EQ(call(replacement, {{"id", id}, {"rows", {5, 1, 3}}}).value, 3);
    } else {
      auto second = call(
          replacement,
          {{"id", id}, {"spec", {{"predicates", {text(0, "equals", "row 42")}}}}, {"onEvent", "__CHANNEL__:1"}}, true);
      ASSERT_TRUE(second.ok);
      expected = 1;
    }
    scan.join();
    ASSERT_TRUE(first.ok) << first.value.dump();
    auto ev = events(first);
    ASSERT_FALSE(ev.empty());
    EXPECT_TRUE(ev.back()["type"] == "cancelled" || ev.back()["type"] == "done") << ev.back().dump();
    EXPECT_EQ(call("parquet_filter_status", {{"id", id}}).value["matches"], expected) << replacement;
    call("parquet_filter_clear", {{"id", id}});
  }
  call("parquet_close", {{"id", id}});
}

}  // namespace
}  // namespace fw
