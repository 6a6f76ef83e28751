// Query runs, pages, single cells, the keep limits and cancelling, through
// the real dispatcher and a real DuckDB engine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "sql/sql_engine.hpp"
#include "sql/sql_results.hpp"
#include "sql/sql_state.hpp"
#include "support/test_support.hpp"

namespace fw::sql {
namespace {

using fw::test::invoke;
using std::chrono::milliseconds;

// Calls made through this app share one SqlState: a table created in one call can be queried in
// the next, and a result id stays readable until it is closed. Tests that need an untouched engine
// or their own keep limits build a local SqlState instead.
App& app() { return fw::test::headless_app(); }

// The argument is the raw text of a JSON array, so quotes inside a statement must arrive already
// escaped. The check is an EXPECT because ASSERT needs a void function; after a failure the error
// value is returned and the test goes on.
Json run_ok(const std::string& statements_json) {
  auto out = invoke(app(), "sql_run", R"({"statements":)" + statements_json + "}");
  EXPECT_TRUE(out.ok) << out.value.dump();
  return out.value;
}

// A refusal comes back as a string starting with "error: ", so a test can compare either outcome
// with a single EXPECT_EQ. The column list is pasted in as JSON text and may repeat or reorder
// indices.
Json page(const std::string& id, uint64_t start, uint32_t limit, const std::string& columns) {
  auto out = invoke(app(), "sql_read_window",
                    R"({"id":")" + id + R"(","start":)" + std::to_string(start) + R"(,"limit":)" +
                        std::to_string(limit) + R"(,"columns":)" + columns + "}");
  return out.ok ? out.value : Json("error: " + out.value.get<std::string>());
}

// A JSON null stands both for a NULL value and for a row past the end, while a refusal is a string
// with the same prefix as in page().
Json cell(const std::string& id, uint64_t row, uint64_t column) {
  auto out =
      invoke(app(), "sql_read_cell",
             R"({"id":")" + id + R"(","row":)" + std::to_string(row) + R"(,"column":)" + std::to_string(column) + "}");
  return out.ok ? out.value : Json("error: " + out.value.get<std::string>());
}

TEST(SqlErrors, TheQueryContextIsShownOnce) {
  const std::string syntax = "Parser Error: syntax error at or near \"SELEC\"\n\nLINE 1: SELEC broken\n        ^";
  struct Case {
    const char* name;
    std::string command;
    std::string args;
    std::string answer;
  };
  const Case cases[] = {
      {"the query", "sql_run", R"({"statements":["SELEC broken"]})", syntax},
      {"an earlier statement", "sql_run", R"({"statements":["SELEC broken", "SELECT 1"]})", syntax},
      {"an export", "sql_export",
       Json({{"statements", Json::array({"SELEC broken"})},
             {"path", (fw::test::fresh_dir("export-syntax") / "out.csv").string()},
             {"format", "csv"}})
           .dump(),
       ""},
      {"a catalog error keeps its one context", "sql_run", R"({"statements":["SELECT * FROM no_such_table_here"]})",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = invoke(app(), c.command, c.args);
    ASSERT_FALSE(out.ok);
    std::string text = out.value.get<std::string>();
    if (!c.answer.empty()) {
      EXPECT_EQ(text, c.answer);
    }
    // The first search must succeed, and the second starts one character further on, so both a
    // missing context and a repeated one fail.
    size_t first = text.find("LINE 1:");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("LINE 1:", first + 1), std::string::npos) << text;
  }
  // Two different contexts both stay; no text gives the fallback.
  const std::string two = "E\n\nLINE 1: a\n^\n\nLINE 2: b\n^";
  EXPECT_EQ(duckdb_error_text(two.c_str(), "x"), two);
  EXPECT_EQ(duckdb_error_text("E\n\nLINE 1: a\n^\n\nLINE 1: a\n^", "x"), "E\n\nLINE 1: a\n^");
  EXPECT_EQ(duckdb_error_text(nullptr, "fallback"), "fallback");
  EXPECT_EQ(duckdb_error_text("", "fallback"), "fallback");
}

TEST(SqlRun, CachesUnderFreshIdsAndPagesThroughTheResult) {
  // The ~ in the raw string delimiter is needed because the SQL contains a parenthesis followed by
  // a quote, as in range(5)", which would end a plain raw string. The answer describes the last
  // statement, hence five rows of t.
  Json first =
      run_ok(R"~(["CREATE TABLE t AS SELECT range AS n, 'v' || range AS s FROM range(5)", "SELECT * FROM t"])~");
  EXPECT_EQ(first["rows"], 5);
  EXPECT_EQ(first["truncated"], false);
  ASSERT_EQ(first["columns"].size(), 2u);
  EXPECT_EQ(first["columns"][0]["name"], "n");
  EXPECT_EQ(first["columns"][0]["dataType"], "int64");
  EXPECT_EQ(first["columns"][1]["family"], "string");

  Json second = run_ok(R"~(["SELECT n FROM t"])~");
  std::string prefix = "sql-" + std::to_string(::getpid()) + "-";
  std::string id1 = first["id"], id2 = second["id"];
  ASSERT_TRUE(id1.starts_with(prefix) && id2.starts_with(prefix));
  // The number after the process id goes up by one for each kept result, so this holds only while
  // nothing else runs a query between the two calls.
  EXPECT_EQ(std::stoull(id2.substr(prefix.size())), std::stoull(id1.substr(prefix.size())) + 1);

  // Start 1 and limit 2 select rows 1 and 2. The columns come back in the order asked for, with
  // column 1 given twice, and integers are written as strings.
  Json p = page(id1, 1, 2, "[1, 0, 1]");
  EXPECT_EQ(p["start"], 1);
  EXPECT_EQ(p["len"], 2);
  EXPECT_EQ(p["columnIndices"], Json::parse("[1, 0, 1]"));
  EXPECT_EQ(p["columns"][0]["values"], Json::parse(R"(["v1", "v2"])"));
  EXPECT_EQ(p["columns"][1]["values"], Json::parse(R"(["1", "2"])"));
  EXPECT_EQ(p["columns"][2], p["columns"][0]);
  EXPECT_EQ(p["bytesRead"], 0);
  EXPECT_EQ(p["bytesDownloaded"], 0);
  EXPECT_TRUE(p["rowIndices"].is_null());

  EXPECT_EQ(cell(id1, 4, 1), "v4");
  EXPECT_TRUE(invoke(app(), "sql_close_result", R"({"id":")" + id1 + R"("})").ok);
  EXPECT_EQ(page(id1, 0, 1, "[0]"), "error: That result is no longer available. Run the query again.");
  EXPECT_EQ(cell(id1, 0, 0), "error: That result is no longer available. Run the query again.");
  // Closing again, or closing what never was, is not an error.
  EXPECT_TRUE(invoke(app(), "sql_close_result", R"({"id":")" + id1 + R"("})").ok);
  EXPECT_EQ(page("", 0, 1, "[0]"), "error: That result is no longer available. Run the query again.");
}

// The engine is opened before the list is looked at, so even a refused empty list leaves the state
// with an engine.
TEST(SqlRun, EmptyListOpensTheEngineAndRefuses) {
  SqlState state;
  auto r = sql_run_task(state, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "Nothing to run.");
  EXPECT_NE(state.engine, nullptr);
}

TEST(SqlRun, FailureStopsTheListButKeepsWhatRan) {
  auto out = invoke(
      app(), "sql_run",
      R"~({"statements":["CREATE TABLE kept(x INT)", "SELECT * FROM missing", "CREATE TABLE never(x INT)", "SELECT 1"]})~");
  ASSERT_FALSE(out.ok);
  EXPECT_NE(out.value.get<std::string>().find("missing"), std::string::npos);
  // Statements are not rolled back as a group: the first one stays in effect and the third never
  // ran. Two scalar subqueries put both counts in one row, and count(*) gives 0 rather than no row
  // for the absent table.
  Json r = run_ok(
      R"~(["SELECT (SELECT count(*) FROM duckdb_tables() WHERE table_name = 'kept') AS kept, (SELECT count(*) FROM duckdb_tables() WHERE table_name = 'never') AS never"])~");
  EXPECT_EQ(cell(r["id"], 0, 0), "1");
  EXPECT_EQ(cell(r["id"], 0, 1), "0");
}

TEST(SqlPages, BoundariesOfRowsAndColumns) {
  Json empty = run_ok(R"~(["SELECT 1 AS a, 'x' AS b WHERE false"])~");
  EXPECT_EQ(empty["rows"], 0);
  // Column 5 does not exist in this two-column result, yet it gets an empty column instead of a
  // refusal because the page holds no rows.
  Json p = page(empty["id"], 0, 10, "[0, 1, 5]");
  EXPECT_EQ(p["len"], 0);
  EXPECT_EQ(p["columns"],
            Json::parse(R"([{"values":[],"truncated":[]},{"values":[],"truncated":[]},{"values":[],"truncated":[]}])"));

  std::string id = run_ok(R"~(["SELECT range AS n FROM range(10)"])~")["id"];
  // A start beyond the end is clamped to the row count, so 50 becomes 10 and the length is 0.
  p = page(id, 50, 5, "[0]");
  EXPECT_EQ(p["start"], 10);
  EXPECT_EQ(p["len"], 0);
  EXPECT_EQ(page(id, 3, 0, "[0]")["len"], 0);
  EXPECT_EQ(page(id, 3, 2, "[1]"), "error: No such column.");
  // The same bad column that was refused at row 3 passes here, since start 10 of 10 rows leaves
  // nothing to read.
  EXPECT_EQ(page(id, 10, 2, "[1]")["columns"][0]["values"], Json::array());
  // The length comes from the rows and not from the columns: 10 - 8 leaves 2, even when no column
  // is asked for.
  p = page(id, 8, 5, "[]");
  EXPECT_EQ(p["len"], 2);
  EXPECT_EQ(p["columns"], Json::array());
  EXPECT_EQ(cell(id, 10, 0), nullptr);
  EXPECT_EQ(cell(id, 9, 3), "error: No such column.");
}

TEST(SqlPages, SpanBatchesAndCountCutsFromThePageStart) {
  // Rows 2046..2050 cross the first 2048-row batch; odd rows carry 201
  // characters, even rows 200, and every tenth row is NULL.
  std::string id = run_ok(
      R"~(["SELECT CASE WHEN i % 10 = 0 THEN NULL ELSE repeat('é', 200 + (i % 2)::INT) END AS v, i FROM range(5000) t(i)"])~")
      ["id"];
  Json p = page(id, 2046, 5, "[0, 1]");
  EXPECT_EQ(p["columns"][1]["values"], Json::parse(R"(["2046", "2047", "2048", "2049", "2050"])"));
  // These are positions within the page, not row numbers of the result: 1 and 3 stand for rows
  // 2047 and 2049, the two with 201 characters.
  EXPECT_EQ(p["columns"][0]["truncated"], Json::parse("[1, 3]"));
  EXPECT_TRUE(p["columns"][0]["values"][4].is_null());
  std::string v = p["columns"][0]["values"][1];
  EXPECT_EQ(v.size(), 400u);  // 200 two-byte characters
  // The single cell gives the full text, 201 characters of two bytes each, where the page stopped
  // at 200 characters without adding a mark.
  std::string full = cell(id, 2047, 0);
  EXPECT_EQ(full.size(), 402u);
  EXPECT_EQ(cell(id, 2050, 0), nullptr);
}

TEST(SqlCells, TwoMillionCharactersAtTheEdge) {
  std::string id = run_ok(R"~(["SELECT repeat('a', 2000000) AS exact, repeat('b', 2000001) AS over"])~")["id"];
  std::string exact = cell(id, 0, 0);
  EXPECT_EQ(exact.size(), 2'000'000u);
  EXPECT_EQ(exact.find_first_not_of('a'), std::string::npos);
  std::string over = cell(id, 0, 1);
  // The ellipsis comes on top of the two million characters kept, and it takes more than one byte
  // in UTF-8, so its size is measured rather than counted as 1.
  EXPECT_EQ(over.size(), 2'000'000u + std::string("…").size());
  EXPECT_TRUE(over.ends_with("b…"));
}

TEST(SqlKeepLimits, RowLimitIsCheckedBeforeEachBatch) {
  Json exact = run_ok(R"~(["SELECT range AS n FROM range(2000000)"])~");
  EXPECT_EQ(exact["rows"], 2'000'000);
  EXPECT_EQ(exact["truncated"], false);

  Json more = run_ok(R"~(["SELECT range AS n FROM range(3000000)"])~");
  EXPECT_EQ(more["truncated"], true);
  // The limit is compared before a batch is taken, so the last batch may overshoot it. With full
  // batches, 976 of them hold 1,998,848 rows, still below the limit, and one more brings the total
  // to 2,000,896.
  uint64_t kept = more["rows"];
  EXPECT_GE(kept, 2'000'000u);
  EXPECT_LT(kept, 2'000'000u + 2048u);
  Json last = page(more["id"], kept - 1, 5, "[0]");
  EXPECT_EQ(last["len"], 1);
  // range counts from 0, so the value in the last kept row equals its own index, which shows that
  // no row was skipped on the way.
  EXPECT_EQ(last["columns"][0]["values"][0], std::to_string(kept - 1));
}

TEST(SqlKeepLimits, MemoryLimitStopsKeeping) {
  SqlState state;
  // Each row holds 1,000 bytes of text: 2,048-row batches pass 1 MiB each.
  auto r = sql_run_query(state, {"SELECT repeat('x', 1000) AS v FROM range(100000)"}, kKeepRows, 3u << 20);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_TRUE(r->truncated);
  // The limit is 3,145,728 bytes. One batch holds 2,048,000 bytes of text and stays below it, the
  // second goes past it, and the third is not taken.
  EXPECT_EQ(r->batches.size(), 2u);
  // 4,096 rows fill exactly two batches. They pass the limit as well, but no rows remain after
  // them, so the result is not marked as truncated.
  auto whole = sql_run_query(state, {"SELECT repeat('x', 1000) AS v FROM range(4096)"}, kKeepRows, 3u << 20);
  ASSERT_TRUE(whole.ok());
  EXPECT_FALSE(whole->truncated);
}

// A CSV of text columns: names of 0 to 17 characters (an empty field reads
// as NULL, a quoted one as the empty text) and notes that are NULL, short, or
// too long to sit inline in the engine's vectors.
std::filesystem::path text_heavy_csv(uint64_t rows) {
  std::filesystem::path path = fw::test::fresh_dir("sql-text-heavy") / "people.csv";
  std::string body = "id,name,note\n";
  for (uint64_t i = 0; i < rows; ++i) {
    body += std::to_string(i) + ',';
    // The order of the tests matters: a multiple of 11 gets quoted empty text even if it is also a
    // multiple of 5. Other multiples of 5 write nothing, and so do rows such as 18, where i % 18
    // is 0.
    if (i % 11 == 0)
      body += "\"\"";
    else if (i % 5 != 0)
      body += std::string(i % 18, static_cast<char>('a' + i % 26));
    body += ',';
    // Long notes run from 26 to 173 characters, short ones are "ok", and rows divisible by 3 leave
    // the field empty.
    if (i % 3 == 1) body += "note " + std::string(20 + i % 150, 'n');
    if (i % 3 == 2) body += "ok";
    body += '\n';
  }
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the path is returned.
  std::ofstream(path, std::ios::binary) << body;
  return path;
}

TEST(SqlKeepLimits, TextColumnsCountTheBytesOfTheirValues) {
  SqlState state;
  const std::string csv = text_heavy_csv(30000).string();
  const std::string from = "FROM read_csv('" + csv +
                           "', header = true, columns = {'id': 'BIGINT', 'name': 'VARCHAR', "
                           "'note': 'VARCHAR'})";
  // strlen counts bytes rather than characters, and sum skips NULLs. The casts turn DuckDB's wider
  // sum type into a plain BIGINT.
  auto sums = sql_run_query(state, {"SELECT sum(strlen(name))::BIGINT, sum(strlen(note))::BIGINT " + from});
  ASSERT_TRUE(sums.ok()) << sums.message();
  // A batch's cell takes the column first and then the row, the reverse of the cell() helper
  // above.
  const uint64_t text_bytes =
      std::stoull(*sums->batches[0].cell(0, 0)->text) + std::stoull(*sums->batches[0].cell(1, 0)->text);
  auto r = sql_run_query(state, {"SELECT * " + from});
  ASSERT_TRUE(r.ok()) << r.message();
  // Per batch: each column's validity bits, the id's eight bytes a row, the
  // texts' offsets, and the bytes of the texts that are there.
  uint64_t expected = text_bytes, counted = 0;
  for (const auto& batch : r->batches) {
    const uint64_t n = batch.rows();
    // For a batch of 2,048 rows this adds 768 bytes of validity bits, 16,384 for the ids and
    // 16,392 for two sets of 2,049 four-byte offsets, 33,544 in all. A NULL text still costs its
    // offset.
    expected += 3 * ((n + 7) / 8) + 8 * n + 2 * 4 * (n + 1);
    counted += batch.memory_bytes();
  }
  EXPECT_EQ(counted, expected);
}

TEST(SqlKeepLimits, ATextHeavyFileIsKeptWholeOnEveryRun) {
  const std::string csv = text_heavy_csv(150000).string();
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    Json count = run_ok(R"~(["SELECT count(*) FROM ')~" + csv + R"~('"])~");
    Json all = run_ok(R"~(["SELECT * FROM ')~" + csv + R"~('"])~");
    EXPECT_EQ(cell(count["id"], 0, 0), "150000");
    EXPECT_EQ(all["rows"], 150000);
    EXPECT_EQ(all["truncated"], false);
    // Closing both results in each pass keeps twenty copies of the file from piling up in the
    // shared app.
    invoke(app(), "sql_close_result", R"({"id":")" + count["id"].get<std::string>() + R"("})");
    invoke(app(), "sql_close_result", R"({"id":")" + all["id"].get<std::string>() + R"("})");
  }
}

TEST(SqlCancel, BeforeAnyCommandOpensNothing) {
  SqlState state;
  sql_interrupt(state);
  EXPECT_EQ(state.engine, nullptr);
  EXPECT_EQ(state.interrupt, nullptr);
  // A cancel with nothing running does not spoil the next statement.
  ASSERT_TRUE(sql_run_task(state, {"SELECT 1"}).ok());
  // A cancel after a finished statement is not remembered, so the next query still returns its
  // value.
  sql_interrupt(state);
  auto after = sql_run_task(state, {"SELECT 42 AS x"});
  ASSERT_TRUE(after.ok()) << after.message();
  EXPECT_EQ(*sql_result_cell(state, after->id, 0, 0), "42");
}

TEST(SqlCancel, InterruptsALongQueryWhileOtherCommandsWait) {
  Json earlier = run_ok(R"~(["SELECT 7 AS seven"])~");
  // The product of two non-negative numbers is never -1, so no row matches and the query would go
  // through 10^12 combinations. It needs its own thread because invoke returns only when the
  // command has ended.
  auto long_run = std::async(std::launch::async, [] {
    return invoke(
        app(), "sql_run",
        R"~({"statements":["SELECT count(*) FROM range(100000000000) t(a), range(10) u(b) WHERE a * b = -1"]})~");
  });
  // The long query holds the engine ...
  SqlState& state = app().state().get<SqlState>();
  fw::test::wait_until(
      [&] {
        // A failed try_lock is the sign that the query holds the engine. If the lock is obtained
        // it must be released at once, or the query could never take it.
        if (!state.engine_mutex.try_lock()) return true;
        state.engine_mutex.unlock();
        return false;
      },
      "the long query to take the engine");
  // ... so another SQL command waits for it ...
  auto queued = std::async(std::launch::async, [] { return invoke(app(), "sql_tables"); });
  // ... while pages of earlier results still answer.
  EXPECT_EQ(cell(earlier["id"], 0, 0), "7");
  // A zero wait only polls: the queued command must still be blocked after the cell above was
  // read.
  EXPECT_NE(queued.wait_for(milliseconds(0)), std::future_status::ready);

  // The cancel answers at once: it never waits for the engine.
  auto cancelled = invoke(app(), "sql_cancel");
  EXPECT_TRUE(cancelled.ok);
  EXPECT_TRUE(cancelled.value.is_null());
  // A cancel that landed before the statement began is repeated.
  while (long_run.wait_for(milliseconds(2000)) != std::future_status::ready) invoke(app(), "sql_cancel");
  auto out = long_run.get();
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.value, "Cancelled.");
  EXPECT_TRUE(queued.get().ok);
  // The engine goes on working.
  Json again = run_ok(R"~(["SELECT 1 AS one"])~");
  EXPECT_EQ(cell(again["id"], 0, 0), "1");
}

}  // namespace
}  // namespace fw::sql
