// Measurements of the CSV viewer's hot paths on big generated files, printed
// as one line of JSON per measurement for bench/csv/run_csv_bench.sh. Each
// timed figure is a command through the dispatcher with its JSON answer, as
// the window receives it:
//
//   bench_csv generate PATH BYTES        writes a CSV file of about BYTES bytes
//   bench_csv generate-text PATH BYTES   the same with non-ASCII text and quoted multi-line fields
//   bench_csv generate-search PATH BYTES the text file with rare words for any-case searches: zebrafish
//                                         in one row of 100,000, été or ÉTÉ in one of 20,000, kelvin
//                                         spelt with the Kelvin sign (U+212A) in one of 50,000 and the
//                                         sign alone ("300 K") in one of 500
//   bench_csv index PATH [RUNS]           csv_open with no cached index (the index build), best of RUNS
//   bench_csv reopen PATH [RUNS]          csv_open with the cached index
//   bench_csv pages PATH [COUNT]          csv_read_window at random rows: p50 and p99
//   bench_csv duckdb PATH THREADS         DuckDB count(*) over read_csv
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "common/command_runner.hpp"
#include "csv/csv_state.hpp"
#include "viewer/index_cache.hpp"
#include "viewer/range_scan.hpp"

#ifdef FENNOWICK_BENCH_DUCKDB
#include <duckdb.h>
#endif

namespace {

using fw::Json;
using fw::bench::call;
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

Json open_file(const std::string& path) { return call("csv_open", {{"source", {{"kind", "local"}, {"path", path}}}}); }

// Text-heavy rows: non-ASCII words in several scripts, a quoted comment
// field that spans lines in one row of four and holds doubled quotes.
int generate_text(const std::string& path, uint64_t bytes, bool rare_words = false) {
  static const char* const kWords[] = {"Zürich", "café",   "naïve", "東京", "Ελλάδα",  "Straße", "São Paulo",
                                       "Kraków", "Москва", "über",  "déjà", "smörgås", "plain",  "order",
                                       "value",  "report", "ready", "late", "北京",    "Ørsted"};
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::mt19937_64 rng(43);
  auto word = [&] { return std::string(kWords[rng() % std::size(kWords)]); };
  std::string chunk;
  out << "id,city,title,comment,score\n";
  uint64_t written = 0;
  for (uint64_t i = 0; written < bytes; ++i) {
    const uint64_t r = rng();
    chunk += std::to_string(i) + "," + word() + "," + word() + " " + word() + " " + std::to_string(r % 100000) + ",";
    if (r % 4 == 0) {
      chunk += "\"" + word() + ", " + word() + "\n" + word() + " said \"\"" + word() + "\"\"\n" + word() + "\"";
    } else {
      chunk += word() + " " + word();
    }
    if (rare_words) {
      const uint64_t w = rng();
      if (w % 100000 == 0) chunk += w % 3 ? " zebrafish" : " ZebraFish";
      if (w % 20000 == 1) chunk += w % 2 ? " été" : " L'ÉTÉ";
      if (w % 50000 == 2) chunk += " \u212Aelvin";
      if (w % 500 == 3) chunk += " 300 \u212A";
    }
    chunk += "," + std::to_string(r % 1000) + "." + std::to_string(r % 10) + "\n";
    if (chunk.size() > (1u << 22)) {
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      written += chunk.size();
      chunk.clear();
    }
  }
  out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  return out ? 0 : 1;
}

int index(const std::string& path, int runs) {
  fw::bench::app();  // points the data folder at the benchmark's own
  const std::filesystem::path cache = fw::viewer::IndexCache::default_dir("csv-index");
  double best = 1e18;
  Json info;
  for (int i = 0; i < runs; ++i) {
    std::error_code ec;
    std::filesystem::remove_all(cache, ec);
    const auto t = Clock::now();
    info = open_file(path);
    const double ms = ms_since(t);
    call("csv_close", {{"id", info["id"]}});
    if (info.value("indexCached", false)) {
      std::cerr << "the index came from the cache\n";
      return 1;
    }
    best = std::min(best, ms);
  }
  const uint64_t bytes = info["fileSize"].get<uint64_t>();
  print({{"what", "index"},
         {"ms", best},
         {"bytes", bytes},
         {"gbps", bytes / best / 1e6},
         {"records", info["numRecords"]},
         {"blocks", info["numBlocks"]},
         {"threads", fw::viewer::scan_threads_for(bytes)}});
  return 0;
}

int reopen(const std::string& path, int runs) {
  call("csv_close", {{"id", open_file(path)["id"]}});  // builds and saves the cache when missing
  std::vector<double> times;
  bool cached = true;
  for (int i = 0; i < runs; ++i) {
    const auto t = Clock::now();
    const Json info = open_file(path);
    times.push_back(ms_since(t));
    cached = cached && info.value("indexCached", false);
    call("csv_close", {{"id", info["id"]}});
  }
  std::sort(times.begin(), times.end());
  print({{"what", "reopen"}, {"ms_median", times[times.size() / 2]}, {"ms_max", times.back()}, {"cached", cached}});
  return 0;
}

int pages(const std::string& path, int count) {
  const Json info = open_file(path);
  const Json id = info["id"];
  const uint64_t rows = info["numRows"].get<uint64_t>();
  const uint32_t limit = info["suggestedPageRows"].get<uint32_t>();
  Json columns = Json::array();
  for (uint64_t c = 0; c < info["columns"].size(); ++c) columns.push_back(c);
  std::mt19937_64 rng(7);
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const uint64_t start = rows > limit ? rng() % (rows - limit) : 0;
    const auto t = Clock::now();
    call("csv_read_window", {{"id", id}, {"start", start}, {"limit", limit}, {"columns", columns}});
    times.push_back(ms_since(t));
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
    std::cerr << "usage: bench_csv generate|generate-text|generate-search|index|reopen|pages|duckdb PATH [N]\n";
    return 2;
  }
  const std::string mode = argv[1], path = argv[2];
  const long n = argc > 3 ? std::atol(argv[3]) : 0;
  if (mode == "generate") return generate(path, static_cast<uint64_t>(n));
  if (mode == "generate-text") return generate_text(path, static_cast<uint64_t>(n));
  if (mode == "generate-search") return generate_text(path, static_cast<uint64_t>(n), true);
  if (mode == "index") return index(path, n > 0 ? static_cast<int>(n) : 3);
  if (mode == "reopen") return reopen(path, n > 0 ? static_cast<int>(n) : 10);
  if (mode == "pages") return pages(path, n > 0 ? static_cast<int>(n) : 1000);
  if (mode == "duckdb") return duckdb_count(path, n > 0 ? static_cast<int>(n) : 8);
  std::cerr << "unknown mode " << mode << "\n";
  return 2;
}
