// Texts and types of result values, checked against DuckDB itself.
#include <gtest/gtest.h>

#include "columnar/c_data.hpp"
#include "sql/sql_engine.hpp"
#include "sql/sql_values.hpp"

namespace fw::sql {
namespace {

class Values : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Engine::open_in_memory();
    ASSERT_TRUE(opened.ok()) << opened.message();
    engine = *opened;
  }

  // The first row's value of a one-column query, rendered by us.
  std::optional<std::string> ours(const std::string& expr, size_t max_chars = kFullCellChars, bool* cut = nullptr) {
    duckdb_result r;
    EXPECT_EQ(duckdb_query(engine->connection(), ("SELECT " + expr).c_str(), &r), DuckDBSuccess)
        << duckdb_result_error(&r);
    duckdb_data_chunk chunk = duckdb_fetch_chunk(r);
    duckdb_destroy_result(&r);
    EXPECT_NE(chunk, nullptr);
    ResultBatch batch(chunk);
    auto cell = batch.cell(0, 0, max_chars);
    EXPECT_TRUE(cell.ok()) << expr << ": " << (cell.ok() ? "" : cell.message());
    if (!cell.ok()) return std::nullopt;
    if (cut) *cut = cell->cut;
    return cell->text;
  }

  // DuckDB's own VARCHAR text of the same value.
  std::optional<std::string> theirs(const std::string& expr) {
    auto rows = query_rows(engine->connection(), "SELECT (" + expr + ")::VARCHAR");
    EXPECT_TRUE(rows.ok()) << rows.message();
    return (*rows)[0][0];
  }

  std::shared_ptr<Engine> engine;
};

TEST_F(Values, RenderLikeDuckdbsOwnText) {
  const char* cases[] = {
      "true",
      "(-7)::TINYINT",
      "300::SMALLINT",
      "(-2147483648)::INTEGER",
      "9223372036854775807::BIGINT",
      "255::UTINYINT",
      "18446744073709551615::UBIGINT",
      "(-170141183460469231731687303715884105727)::HUGEINT",
      "340282366920938463463374607431768211455::UHUGEINT",
      "1.5::FLOAT",
      "0.1::FLOAT",
      "2.5::DOUBLE",
      "100.0::DOUBLE",
      "1e20::DOUBLE",
      "1e-7::DOUBLE",
      "'nan'::DOUBLE",
      "'-inf'::DOUBLE",
      "(-1.5)::DECIMAL(4,2)",
      "0.05::DECIMAL(4,2)",
      "123.456::DECIMAL(18,3)",
      "(-0.001)::DECIMAL(9,3)",
      "12345678901234567890.12::DECIMAL(38,2)",
      "'héllo'",
      "'\\x00\\x5C\\x27\\x22 a\\xFF'::BLOB",
      "'101100111'::BIT",
      "DATE '2024-02-29'",
      "DATE '-0044-03-15'",
      "'infinity'::DATE",
      "'-infinity'::DATE",
      "TIME '23:59:59.000001'",
      "TIME '24:00:00'",
      "TIMETZ '12:00:00+05:30'",
      "TIMETZ '12:00:00-08'",
      "TIMESTAMP '2024-01-02 03:04:05.120'",
      "TIMESTAMP '1969-12-31 23:59:59.999999'",
      "TIMESTAMP '0001-01-01 00:00:00' - INTERVAL 1 DAY",
      "'infinity'::TIMESTAMP",
      "TIMESTAMP_NS '2024-01-02 03:04:05.123456789'",
      "TIMESTAMP_MS '1960-01-02 03:04:05.123'",
      "TIMESTAMP_S '2024-01-02 03:04:05'",
      "TIMESTAMPTZ '2024-01-01 10:00:00+00'",
      "INTERVAL '-1 day -2 hours'",
      "INTERVAL '13 months 1 day'",
      "INTERVAL '0 seconds'",
      "INTERVAL '100 hours 0.25 seconds'",
      "'00000000-0000-0000-0000-000000000001'::UUID",
      "'ffffffff-ffff-ffff-ffff-fffffffffffe'::UUID",
      "'a'::ENUM('a', 'b')",
      "[1, NULL, 3]",
      "[[1, 2], [3]]",
      "['a, b', 'c''d', '', 'NULL', NULL, 'plain']",
      "{'k': 'a, b', 'n': NULL, 'i': 4}",
      "MAP {'a': 1, 'b': NULL}",
      "[1, 2]::INT[2]",
      "union_value(k := 'hi')",
      "12345678901234567890123456789::BIGNUM",
      "(-12345678901234567890123456789)::BIGNUM",
      "0::BIGNUM",
  };
  for (const char* expr : cases) EXPECT_EQ(ours(expr), theirs(expr)) << expr;
}

TEST_F(Values, NullsAndCutsCountCharacters) {
  EXPECT_EQ(ours("NULL::INTEGER"), std::nullopt);
  bool cut = false;
  // "é" is two bytes but one character.
  std::string two_hundred;
  for (int i = 0; i < 200; ++i) two_hundred += "é";
  EXPECT_EQ(ours("repeat('é', 200)", 200, &cut), two_hundred);
  EXPECT_FALSE(cut);
  auto text = ours("repeat('é', 201)", 200, &cut);
  EXPECT_TRUE(cut);
  EXPECT_EQ(text->size(), 400u);
  // A huge nested value is cut without rendering all of it.
  text = ours("range(0, 300000)", 10, &cut);
  EXPECT_TRUE(cut);
  EXPECT_EQ(*text, "[0, 1, 2, ");
}

TEST_F(Values, PageRenderCutsAndMarksPositions) {
  duckdb_result r;
  ASSERT_EQ(duckdb_query(engine->connection(),
                         "SELECT CASE WHEN i % 2 = 0 THEN repeat('x', 199 + i) END v FROM range(4) t(i)", &r),
            DuckDBSuccess);
  ResultBatch batch(duckdb_fetch_chunk(r));
  duckdb_destroy_result(&r);
  RenderedCells cells = batch.render(0, 0, 6);
  ASSERT_EQ(cells.cells.size(), 6u);
  EXPECT_EQ(cells.cells[0]->size(), 199u);
  EXPECT_EQ(cells.cells[1], std::nullopt);
  EXPECT_EQ(cells.cells[2]->size(), 200u);  // 201 characters, cut
  EXPECT_EQ(cells.cells[4], std::nullopt);  // past the batch
  EXPECT_EQ(cells.truncated, std::vector<uint32_t>{2});
}

TEST_F(Values, ColumnTypesAreArrowTypesWithFamilies) {
  duckdb_result r;
  ASSERT_EQ(
      duckdb_query(engine->connection(),
                   "SELECT 1::TINYINT a, 2::UBIGINT b, 1.5::DOUBLE c, 1.5::DECIMAL(18,3) d, 'x' e, '\\x01'::BLOB f, "
                   "true g, DATE '2024-01-01' h, TIMESTAMPTZ '2024-01-01' i, INTERVAL 1 DAY j, [1] k, {'a': 1} l, "
                   "MAP {'k': 1} m, 'a'::ENUM('a','b') n, 1::HUGEINT o, gen_random_uuid() p, [1,2]::INT[2] q",
                   &r),
      DuckDBSuccess);
  auto columns = result_columns(engine->connection(), &r);
  duckdb_destroy_result(&r);
  std::vector<std::pair<std::string, std::string>> expected = {
      {"int8", "integer"},
      {"uint64", "integer"},
      {"double", "float"},
      {"decimal128(18, 3)", "decimal"},
      {"string", "string"},
      {"binary", "binary"},
      {"bool", "boolean"},
      {"date32[day]", "temporal"},
      {"timestamp[us, tz=Etc/UTC]", "temporal"},
      {"month_day_nano_interval", "temporal"},
      {"list<l: int32>", "nested"},
      {"struct<a: int32>", "nested"},
      {"map<string, int32>", "nested"},
      {"dictionary<values=string, indices=uint8, ordered=0>", "string"},
      {"decimal128(38, 0)", "decimal"},
      {"string", "string"},
      {"fixed_size_list<: int32>[2]", "nested"},
  };
  ASSERT_EQ(columns.size(), expected.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    EXPECT_EQ(columns[i].index, i);
    EXPECT_EQ(columns[i].data_type, expected[i].first) << columns[i].name;
    EXPECT_EQ(columns[i].family, expected[i].second) << columns[i].name;
  }
}

TEST(ArrowTypes, FamiliesOfFormats) {
  struct Case {
    const char* format;
    const char* family;
  } cases[] = {{"n", "null"},       {"b", "boolean"}, {"C", "integer"}, {"e", "float"},           {"tsn:", "temporal"},
               {"tDs", "temporal"}, {"U", "string"},  {"vu", "string"}, {"d:5,2,256", "decimal"}, {"w:16", "binary"},
               {"Z", "binary"},     {"+L", "nested"}};
  for (const auto& c : cases) {
    ArrowSchema s{};
    s.format = c.format;
    EXPECT_EQ(arrow_type_family(s), c.family) << c.format;
  }
  ArrowSchema run_ends{}, values{};
  run_ends.format = "i";
  values.format = "u";
  ArrowSchema* children[] = {&run_ends, &values};
  ArrowSchema ree{};
  ree.format = "+r";
  ree.n_children = 2;
  ree.children = children;
  EXPECT_EQ(arrow_type_family(ree), "string");
}

}  // namespace
}  // namespace fw::sql
