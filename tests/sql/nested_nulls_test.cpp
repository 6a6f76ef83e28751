// Nested values with NULL rows, read by DuckDB from a JSON file and from SQL
// literals: the slot of a NULL row holds leftovers, which neither the memory
// count of a batch nor the rendering of a value may read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sql/sql_results.hpp"
#include "sql/sql_state.hpp"
#include "support/test_support.hpp"

namespace fw::sql {
namespace {

// A nested type and how one of its values is written in JSON (none when
// read_json cannot give the type) and in SQL.
struct Shape {
  const char* name;
  const char* type;
  std::string (*json)(uint64_t row);
  std::string (*sql)();  // a value (cast to `type` after) in terms of the row number i
};

// Texts longer than 12 bytes live outside the vector's slots, so a slot's
// leftovers reach further.
std::string word(uint64_t row, int k) {
  return "\"word " + std::to_string(row) + " of " + std::to_string(k) + " long\"";
}

const Shape kShapes[] = {
    {"list of text", "VARCHAR[]", [](uint64_t r) { return "[" + word(r, 0) + "," + word(r, 1) + "]"; },
     [] { return std::string("['word ' || i || ' long', NULL, 'x' || i]"); }},
    {"list of lists", "VARCHAR[][]",
     [](uint64_t r) { return "[[" + word(r, 0) + "],[" + word(r, 1) + "," + word(r, 2) + "],[]]"; },
     [] { return std::string("[['word ' || i || ' long'], [], ['a', 'b' || i || ' longer than twelve']]"); }},
    {"struct holding a list", "STRUCT(n BIGINT, l VARCHAR[])",
     [](uint64_t r) { return "{\"n\":" + std::to_string(r) + ",\"l\":[" + word(r, 0) + "," + word(r, 1) + "]}"; },
     [] { return std::string("{'n': i, 'l': ['word ' || i || ' long', 'x']}"); }},
    {"map of lists", "MAP(VARCHAR, VARCHAR[])",
     [](uint64_t r) { return "{\"k" + std::to_string(r) + "\":[" + word(r, 0) + "],\"z\":[]}"; },
     [] { return std::string("MAP {'k' || i: ['word ' || i || ' long'], 'z': []}"); }},
    {"array of lists", "VARCHAR[][2]", [](uint64_t r) { return "[[" + word(r, 0) + "],[" + word(r, 1) + "]]"; },
     [] { return std::string("[['word ' || i || ' long'], ['y', 'z' || i || ' and more text']]"); }},
    {"union holding a list", "UNION(l VARCHAR[], n BIGINT)", nullptr,
     [] {
       return std::string(
           "CASE WHEN i % 3 = 0 THEN union_value(n := i)::UNION(l VARCHAR[], n BIGINT) "
           "ELSE union_value(l := ['word ' || i || ' long'])::UNION(l VARCHAR[], n BIGINT) END");
     }},
};

struct Pattern {
  const char* name;
  bool (*null)(uint64_t row, uint64_t rows);
  const char* sql;  // the same rule over i and n
};

const Pattern kPatterns[] = {
    {"none", [](uint64_t, uint64_t) { return false; }, "false"},
    {"alternate", [](uint64_t r, uint64_t) { return r % 2 == 0; }, "i % 2 = 0"},
    {"all", [](uint64_t, uint64_t) { return true; }, "true"},
    {"first", [](uint64_t r, uint64_t) { return r == 0; }, "i = 0"},
    {"last", [](uint64_t r, uint64_t n) { return r + 1 == n; }, "i = n - 1"},
};

const uint64_t kSizes[] = {1, 2, 100, 300, 2047, 2048, 2049, 5000};

// DuckDB's own answers for a source: its row count, its NULL count, and
// every value's text joined in row order.
struct Expected {
  uint64_t rows = 0, nulls = 0;
  std::string texts;
};

Expected theirs(SqlState& state, const std::string& from) {
  auto r = sql_run_query(state, {"SELECT count(*), count(*) - count(v), "
                                 "string_agg(coalesce(v::VARCHAR, '<null>'), '|' ORDER BY i) " +
                                 from});
  EXPECT_TRUE(r.ok()) << r.message();
  Expected e;
  if (!r.ok()) return e;
  const ResultBatch& b = r->batches.at(0);
  e.rows = std::stoull(*b.cell(0, 0)->text);
  e.nulls = std::stoull(*b.cell(1, 0)->text);
  e.texts = b.cell(2, 0, SIZE_MAX - 1)->text.value_or("");
  return e;
}

// Our run of the same source, every value rendered, compared with DuckDB's.
void check(SqlState& state, const std::string& from) {
  Expected want = theirs(state, from);
  auto r = sql_run_query(state, {"SELECT i, v " + from + " ORDER BY i"});
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_FALSE(r->truncated);
  EXPECT_EQ(r->rows, want.rows);
  uint64_t nulls = 0;
  std::string texts;
  bool first = true;
  for (const ResultBatch& b : r->batches) {
    EXPECT_GT(b.memory_bytes(), 0u);
    for (const auto& c : b.render(1, 0, b.rows(), SIZE_MAX - 1).cells) {
      if (!first) texts += '|';
      first = false;
      if (!c) ++nulls;
      texts += c ? *c : "<null>";
    }
  }
  EXPECT_EQ(nulls, want.nulls);
  EXPECT_EQ(texts, want.texts);
}

TEST(SqlNestedNulls, JsonFilesAnswerDuckdbsOwnRowsAndValues) {
  SqlState state;
  const auto dir = fw::test::fresh_dir("sql-nested-nulls");
  for (const Shape& shape : kShapes) {
    if (!shape.json) continue;
    for (const Pattern& pattern : kPatterns) {
      for (uint64_t n : kSizes) {
        SCOPED_TRACE(std::string(shape.name) + ", nulls " + pattern.name + ", " + std::to_string(n) + " rows");
        const auto path =
            dir / (std::to_string(&shape - kShapes) + "-" + pattern.name + "-" + std::to_string(n) + ".json");
        {
          std::ofstream out(path, std::ios::binary);
          out << "[";
          for (uint64_t i = 0; i < n; ++i)
            out << (i ? ",\n" : "") << "{\"i\":" << i << ",\"v\":" << (pattern.null(i, n) ? "null" : shape.json(i))
                << "}";
          out << "]";
        }
        check(state, "FROM read_json('" + path.string() + "', columns = {'i': 'BIGINT', 'v': '" + shape.type + "'})");
      }
    }
  }
}

TEST(SqlNestedNulls, SqlLiteralsAnswerDuckdbsOwnRowsAndValues) {
  SqlState state;
  for (const Shape& shape : kShapes) {
    for (const Pattern& pattern : kPatterns) {
      for (uint64_t n : kSizes) {
        SCOPED_TRACE(std::string(shape.name) + ", nulls " + pattern.name + ", " + std::to_string(n) + " rows");
        check(state, "FROM (SELECT i, (CASE WHEN " + std::string(pattern.sql) + " THEN NULL ELSE " + shape.sql() +
                         " END)::" + shape.type + " AS v FROM (SELECT range AS i, " + std::to_string(n) +
                         " AS n FROM range(" + std::to_string(n) + ")))");
      }
    }
  }
}

}  // namespace
}  // namespace fw::sql
