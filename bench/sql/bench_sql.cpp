// Paged results of a 10,000,000-row query: what the interface waits for
// (`sql_run`, then `sql_read_window` for the first page, a page deep in the
// kept rows and random pages, each through the dispatcher up to the JSON
// answer the page receives) against asking DuckDB for the same rows as text
// with LIMIT/OFFSET each time. Prints one line of JSON per measurement.
//
//   bench_sql [ROWS] [PAGES]        defaults: 10000000 200
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "common/command_runner.hpp"
#include "sql/sql_engine.hpp"
#include "sql/sql_state.hpp"

namespace fw::sql {
std::span<const CommandSpec> commands();
}

// Only the SQL workspace's commands and state.
namespace fw {
std::span<const std::span<const CommandSpec>> subsystem_command_tables() {
  static const std::span<const CommandSpec> tables[] = {fw::sql::commands()};
  return tables;
}

void bench::register_state(App& a) { a.state().manage(std::make_shared<fw::sql::SqlState>()); }
}  // namespace fw

namespace {

using Clock = std::chrono::steady_clock;
using fw::sql::SqlState;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void print(const nlohmann::ordered_json& j) { std::printf("%s\n", j.dump().c_str()); }

std::string query(uint64_t rows) {
  return "SELECT range AS id, 'name' || (range % 1000) AS name, range * 1.5 AS amount, "
         "DATE '2024-01-01' + (range % 365)::INTEGER AS day FROM range(" +
         std::to_string(rows) + ")";
}

struct Stats {
  double p50 = 0, p99 = 0, max = 0;
};
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)], v.back()};
}

// The page as text the way DuckDB would serve it on its own.
double duckdb_page(duckdb_connection c, const std::string& q, uint64_t offset, uint32_t limit) {
  auto t = Clock::now();
  std::string sql = "SELECT id::VARCHAR, name, amount::VARCHAR, day::VARCHAR FROM (" + q + ") LIMIT " +
                    std::to_string(limit) + " OFFSET " + std::to_string(offset);
  auto rows = fw::sql::query_rows(c, sql);
  if (!rows || rows->size() != limit) std::fprintf(stderr, "duckdb page failed\n");
  return ms_since(t);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t rows = argc > 1 ? std::stoull(argv[1]) : 10'000'000;
  int pages = argc > 2 ? std::stoi(argv[2]) : 200;
  const uint32_t limit = 100;
  const std::vector<uint64_t> columns = {0, 1, 2, 3};
  std::string q = query(rows);

  auto t = Clock::now();
  fw::Json run = fw::bench::call("sql_run", {{"statements", {q}}});
  const auto kept = run["rows"].get<uint64_t>();
  const auto id = run["id"].get<std::string>();
  print({{"what", "run"}, {"rows", rows}, {"kept", kept}, {"truncated", run["truncated"]}, {"ms", ms_since(t)}});

  auto page_ms = [&](uint64_t start) {
    auto p0 = Clock::now();
    fw::Json page =
        fw::bench::call("sql_read_window", {{"id", id}, {"start", start}, {"limit", limit}, {"columns", columns}});
    if (page["len"] != limit) std::fprintf(stderr, "page failed\n");
    return ms_since(p0);
  };
  const uint64_t deep = kept - limit;
  std::vector<double> first, deep_ms, random_ms;
  std::mt19937_64 rng(7);
  for (int i = 0; i < pages; ++i) {
    first.push_back(page_ms(0));
    deep_ms.push_back(page_ms(deep));
    random_ms.push_back(page_ms(rng() % (kept - limit)));
  }
  for (auto [name, v] : {std::pair{"page first", first}, {"page deep", deep_ms}, {"page random", random_ms}}) {
    Stats s = stats(v);
    print({{"what", name}, {"p50_ms", s.p50}, {"p99_ms", s.p99}, {"max_ms", s.max}});
  }

  std::vector<double> d_first, d_deep, d_end;
  (void)fw::sql::with_sql_engine(fw::bench::app().state().get<fw::sql::SqlState>(),
                                 [&](duckdb_connection c) -> fw::Status {
                                   int n = std::max(5, pages / 20);
                                   for (int i = 0; i < n; ++i) {
                                     d_first.push_back(duckdb_page(c, q, 0, limit));
                                     d_deep.push_back(duckdb_page(c, q, deep, limit));
                                     d_end.push_back(duckdb_page(c, q, rows - limit, limit));
                                   }
                                   return {};
                                 });
  for (auto [name, v] : {std::pair{"duckdb limit/offset first", d_first},
                         {"duckdb limit/offset same deep row", d_deep},
                         {"duckdb limit/offset end of 10M", d_end}}) {
    Stats s = stats(v);
    print({{"what", name}, {"p50_ms", s.p50}, {"p99_ms", s.p99}, {"max_ms", s.max}});
  }
  return 0;
}
