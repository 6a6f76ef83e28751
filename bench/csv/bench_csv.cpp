// Measurements of the CSV viewer's hot paths on big generated files, printed
// as one line of JSON per measurement for bench/csv/run_csv_bench.sh:
//
//   bench_csv generate PATH BYTES        writes a CSV file of about BYTES bytes
//   bench_csv index PATH [RUNS]           index build, best of RUNS (no cache)
//   bench_csv reopen PATH [RUNS]          csv_open with the cached index
//   bench_csv pages PATH [COUNT]          random pages: p50 and p99
//   bench_csv duckdb PATH THREADS         DuckDB count(*) over read_csv
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "csv/csv_index.hpp"
#include "csv/csv_page.hpp"
#include "csv/csv_service.hpp"
#include "csv/csv_state.hpp"

#ifdef FENNOWICK_BENCH_DUCKDB
#include <duckdb.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void print(const nlohmann::ordered_json& j) { std::cout << j.dump() << std::endl; }

int generate(const std::string& path, uint64_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::mt19937_64 rng(42);
  std::string chunk;
  chunk.reserve(1 << 22);
  out << "id,name,city,amount,when,note\n";
  uint64_t written = 0;
  char line[256];
  for (uint64_t i = 0; written < bytes; ++i) {
    const uint64_t r = rng();
    const char* note = (r % 50 == 0)  ? "\"a note, with a comma\nand a second line\""
                       : (r % 7 == 0) ? "\"said \"\"hi\"\"\""
                                      : "plain";
    const int n = std::snprintf(line, sizeof line, "%llu,name%llu,city%u,%llu.%02u,2024-%02u-%02uT10:%02u:00,%s\n",
                                static_cast<unsigned long long>(i), static_cast<unsigned long long>(r % 1000000),
                                static_cast<unsigned>(r % 500), static_cast<unsigned long long>(r % 100000),
                                static_cast<unsigned>(r % 100), static_cast<unsigned>(1 + r % 12),
                                static_cast<unsigned>(1 + r % 28), static_cast<unsigned>(r % 60), note);
    chunk.append(line, static_cast<size_t>(n));
    if (chunk.size() > (1u << 22) - 256) {
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      written += chunk.size();
      chunk.clear();
    }
  }
  out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  return out ? 0 : 1;
}

int index(const std::string& path, int runs) {
  double best = 1e18;
  fw::csv::RecordIndex x;
  for (int i = 0; i < runs; ++i) {
    fw::csv::ScanProgress progress;
    const auto t = Clock::now();
    auto r = fw::csv::csv_index_build(path, ',', '"', progress);
    const double ms = ms_since(t);
    if (!r) {
      std::cerr << r.message() << "\n";
      return 1;
    }
    x = *r;
    best = std::min(best, ms);
  }
  print({{"what", "index"},
         {"ms", best},
         {"bytes", x.file_size},
         {"gbps", x.file_size / best / 1e6},
         {"records", x.num_records},
         {"blocks", x.blocks.size()}});
  return 0;
}

int reopen(const std::string& path, int runs) {
  fw::csv::CsvFiles files;
  fw::csv::OpenArgs args;
  args.source.path = path;
  auto first = fw::csv::csv_open(files, args);  // builds and saves the cache when missing
  if (!first) {
    std::cerr << first.message() << "\n";
    return 1;
  }
  std::vector<double> times;
  bool cached = true;
  for (int i = 0; i < runs; ++i) {
    const auto t = Clock::now();
    auto r = fw::csv::csv_open(files, args);
    times.push_back(ms_since(t));
    if (!r) return 1;
    cached = cached && (*r)["indexCached"].get<bool>();
  }
  std::sort(times.begin(), times.end());
  print({{"what", "reopen"}, {"ms_median", times[times.size() / 2]}, {"ms_max", times.back()}, {"cached", cached}});
  return 0;
}

int pages(const std::string& path, int count) {
  fw::csv::CsvFiles files;
  fw::csv::OpenArgs args;
  args.source.path = path;
  auto info = fw::csv::csv_open(files, args);
  if (!info) return 1;
  auto file = files.items.begin()->second;
  const uint64_t rows = file->rows_total();
  const uint32_t limit = (*info)["suggestedPageRows"].get<uint32_t>();
  std::vector<uint64_t> columns;
  for (uint64_t c = 0; c < file->columns.size(); ++c) columns.push_back(c);
  std::mt19937_64 rng(7);
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const uint64_t start = rows > limit ? rng() % (rows - limit) : 0;
    const auto t = Clock::now();
    auto page = fw::csv::csv_read_page(*file, start, limit, columns);
    times.push_back(ms_since(t));
    if (!page) return 1;
  }
  std::sort(times.begin(), times.end());
  print({{"what", "pages"},
         {"rows_per_page", limit},
         {"p50_ms", times[times.size() / 2]},
         {"p99_ms", times[times.size() * 99 / 100]}});
  return 0;
}

int duckdb_count(const std::string& path, int threads) {
#ifdef FENNOWICK_BENCH_DUCKDB
  duckdb_database db;
  duckdb_connection con;
  if (duckdb_open(nullptr, &db) != DuckDBSuccess || duckdb_connect(db, &con) != DuckDBSuccess) return 1;
  duckdb_result res;
  const std::string set = "SET threads=" + std::to_string(threads);
  duckdb_query(con, set.c_str(), nullptr);
  std::string escaped;
  for (char c : path) escaped += c == '\'' ? std::string("''") : std::string(1, c);
  const std::string sql = "SELECT count(*) FROM read_csv('" + escaped + "')";
  double best = 1e18;
  int64_t n = 0;
  for (int i = 0; i < 3; ++i) {
    const auto t = Clock::now();
    if (duckdb_query(con, sql.c_str(), &res) != DuckDBSuccess) {
      std::cerr << duckdb_result_error(&res) << "\n";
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
#else
  (void)path;
  (void)threads;
  print({{"what", "duckdb"}, {"ms", nullptr}});
  return 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: bench_csv generate|index|reopen|pages|duckdb PATH [N]\n";
    return 2;
  }
  const std::string mode = argv[1], path = argv[2];
  const long n = argc > 3 ? std::atol(argv[3]) : 0;
  if (mode == "generate") return generate(path, static_cast<uint64_t>(n));
  if (mode == "index") return index(path, n > 0 ? static_cast<int>(n) : 3);
  if (mode == "reopen") return reopen(path, n > 0 ? static_cast<int>(n) : 10);
  if (mode == "pages") return pages(path, n > 0 ? static_cast<int>(n) : 1000);
  if (mode == "duckdb") return duckdb_count(path, n > 0 ? static_cast<int>(n) : 8);
  std::cerr << "unknown mode " << mode << "\n";
  return 2;
}
