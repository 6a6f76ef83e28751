// Measurements of the JSONL viewer on a big generated file, printed as one
// line of JSON each for bench/jsonl/run_jsonl_bench.sh:
//
//   bench_jsonl generate PATH BYTES              write the file (about BYTES)
//   bench_jsonl index PATH [RUNS]                line index build
//   bench_jsonl member PATH KEY VALUE [RUNS]     compare `eq` on one member
//   bench_jsonl quick PATH TEXT [RUNS]           quick search, case kept (a literal)
//   bench_jsonl duckdb PATH KEY VALUE THREADS    DuckDB count(*) over read_json
//
// Times are the best of RUNS (default 3), in milliseconds, page cache warm.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "jsonl/jsonl_filter.hpp"
#include "jsonl/jsonl_index.hpp"

#ifdef FENNOWICK_BENCH_DUCKDB
#include <duckdb.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }
void print(const nlohmann::ordered_json& j) { std::cout << j.dump() << std::endl; }

// Log-like records of about 230 bytes: numbers, short and long strings, a
// nested object and an array, as JSONL exports usually carry them.
int generate(const std::string& path, uint64_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::mt19937_64 rng(1);
  const char* levels[] = {"debug", "info", "warn", "error"};
  const char* words[] = {"request", "served", "cache", "miss", "user", "login", "timeout", "retry", "disk", "ok"};
  std::string line;
  uint64_t written = 0;
  for (uint64_t i = 0; written < bytes; ++i) {
    line.clear();
    line += "{\"id\":" + std::to_string(i) + ",\"k\":" + std::to_string(rng() % 1000) + ",\"level\":\"" +
            levels[rng() % 4] + "\",\"user\":\"user" + std::to_string(rng() % 50000) +
            "\",\"score\":" + std::to_string(rng() % 10000) + "." + std::to_string(rng() % 100) + ",\"msg\":\"";
    for (int w = 0; w < 8; ++w) {
      if (w) line += ' ';
      line += words[rng() % 10];
    }
    if (rng() % 100000 == 0) line += " needle-7f3a";
    line += "\",\"geo\":{\"lat\":" + std::to_string(rng() % 180) + ".25,\"lon\":" + std::to_string(rng() % 360) +
            ".5,\"city\":\"c" + std::to_string(rng() % 500) + "\"},\"tags\":[\"a\",\"b" + std::to_string(rng() % 9) +
            "\"],\"ok\":" + (rng() % 2 ? "true" : "false") + "}\n";
    out << line;
    written += line.size();
  }
  return out ? 0 : 1;
}

fw::jsonl::LineIndex build_index(const std::string& path) {
  auto index = fw::jsonl::jsonl_index_build(path);
  if (!index) {
    std::cerr << index.message() << "\n";
    std::exit(1);
  }
  return std::move(index).value();
}

int index(const std::string& path, int runs) {
  double best = 1e18;
  uint64_t lines = 0, size = 0;
  for (int i = 0; i < runs; ++i) {
    const auto t = Clock::now();
    auto x = build_index(path);
    best = std::min(best, ms_since(t));
    lines = x.num_lines;
    size = x.file_size;
  }
  print({{"what", "index"}, {"ms", best}, {"lines", lines}, {"gbps", size / best / 1e6}});
  return 0;
}

int run_filter(const std::string& what, const std::string& path, const fw::jsonl::FilterSpec& spec,
               std::vector<fw::jsonl::JsonlColumn> columns, int runs) {
  fw::jsonl::FilterScanInput input;
  input.path = path;
  input.index = build_index(path);
  input.columns = std::move(columns);
  double best = 1e18;
  uint64_t matches = 0;
  for (int i = 0; i < runs; ++i) {
    fw::viewer::FilterScanState state;
    const auto t = Clock::now();
    auto out = fw::jsonl::jsonl_filter_run(input, spec, state);
    best = std::min(best, ms_since(t));
    if (!out) {
      std::cerr << out.message() << "\n";
      return 1;
    }
    matches = out->matches.cardinality();
  }
  print({{"what", what}, {"ms", best}, {"matches", matches}, {"gbps", input.index.file_size / best / 1e6}});
  return 0;
}

fw::jsonl::JsonlColumn column(uint64_t index, const std::string& name) {
  fw::jsonl::JsonlColumn c;
  c.index = index;
  c.name = name;
  c.path = {name};
  return c;
}

int member(const std::string& path, const std::string& key, const std::string& value, int runs) {
  fw::jsonl::Predicate p;
  p.kind = fw::jsonl::Predicate::Kind::Compare;
  p.column = 0;
  p.value = value;
  fw::jsonl::FilterSpec spec;
  spec.predicates = {p};
  return run_filter("member", path, spec, {column(0, key)}, runs);
}

int quick(const std::string& path, const std::string& text, int runs) {
  fw::jsonl::FilterSpec spec;
  spec.quick_search = fw::viewer::QuickSearch{text, {}, true};
  // The columns the viewer would show for these records at depth 2.
  std::vector<fw::jsonl::JsonlColumn> cols;
  for (const char* name : {"id", "k", "level", "user", "score", "msg", "tags", "ok"})
    cols.push_back(column(cols.size(), name));
  for (const char* name : {"lat", "lon", "city"}) {
    auto c = column(cols.size(), std::string("geo.") + name);
    c.path = {"geo", name};
    cols.push_back(c);
  }
  return run_filter("quick", path, spec, std::move(cols), runs);
}

#ifdef FENNOWICK_BENCH_DUCKDB
int duckdb_member(const std::string& path, const std::string& key, const std::string& value, int threads) {
  duckdb_database db;
  duckdb_connection con;
  if (duckdb_open(nullptr, &db) != DuckDBSuccess || duckdb_connect(db, &con) != DuckDBSuccess) return 1;
  const std::string set = "SET threads TO " + std::to_string(threads);
  duckdb_query(con, set.c_str(), nullptr);
  const std::string sql =
      "SELECT count(*) FROM read_json('" + path + "', format = 'newline_delimited') WHERE \"" + key + "\" = " + value;
  double best = 1e18;
  int64_t n = -1;
  for (int i = 0; i < 3; ++i) {
    duckdb_result res;
    const auto t = Clock::now();
    if (duckdb_query(con, sql.c_str(), &res) != DuckDBSuccess) {
      std::cerr << duckdb_result_error(&res) << "\n";
      duckdb_destroy_result(&res);
      return 1;
    }
    best = std::min(best, ms_since(t));
    n = duckdb_value_int64(&res, 0, 0);
    duckdb_destroy_result(&res);
  }
  duckdb_disconnect(&con);
  duckdb_close(&db);
  print({{"what", "duckdb"}, {"ms", best}, {"rows", n}, {"threads", threads}});
  return 0;
}
#else
int duckdb_member(const std::string&, const std::string&, const std::string&, int) {
  print({{"what", "duckdb"}, {"ms", nullptr}});
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: bench_jsonl generate|index|member|quick|duckdb PATH ...\n";
    return 2;
  }
  const std::string mode = argv[1], path = argv[2];
  auto arg = [&](int i, const char* fallback) { return std::string(argc > i ? argv[i] : fallback); };
  if (mode == "generate") return generate(path, std::stoull(arg(3, "1073741824")));
  if (mode == "index") return index(path, std::stoi(arg(3, "3")));
  if (mode == "member") return member(path, arg(3, "k"), arg(4, "500"), std::stoi(arg(5, "3")));
  if (mode == "quick") return quick(path, arg(3, "needle"), std::stoi(arg(4, "3")));
  if (mode == "duckdb") return duckdb_member(path, arg(3, "k"), arg(4, "500"), std::stoi(arg(5, "8")));
  std::cerr << "unknown mode " << mode << "\n";
  return 2;
}
