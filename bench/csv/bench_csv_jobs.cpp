// Measurements of the CSV viewer's long jobs on a big generated file (the
// one `bench_csv generate` writes), printed as one line of JSON each for
// bench/csv/run_csv_jobs_bench.sh. Each figure is what the window waits for:
// the command through the dispatcher, up to the channel event that ends the
// job, with every answer as the JSON text the page receives.
//
//   bench_csv_jobs quick PATH TEXT [RUNS]          csv_filter_start, quick search (literal, case kept)
//   bench_csv_jobs quick_any PATH TEXT [RUNS]      the same ignoring case
//   bench_csv_jobs numeric PATH COLUMN OP VALUE [RUNS]
//   bench_csv_jobs save PATH EDITS [RUNS]          EDITS csv_set_cell calls (not timed), then csv_save
//   bench_csv_jobs export PATH OUT THREADS [RUNS]  csv_export of every row as JSON Lines to OUT, in
//                                                  turn with DuckDB's COPY … (FORMAT json) on THREADS
//                                                  threads to OUT.duckdb.json
//   bench_csv_jobs duckdb_filter PATH SQL_WHERE THREADS
//
// Times are the best of RUNS (default 3), in milliseconds, with the file
// already open (its index cached) and the page cache warm. An export's
// output file is removed before each timed run, untimed, for both sides.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "common/command_runner.hpp"
#include "viewer/export_ranges.hpp"
#include "viewer/filter_scan.hpp"

#ifdef FENNOWICK_BENCH_DUCKDB
#include "common/duck.hpp"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using fw::Json;
using fw::bench::call;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }
void print(const nlohmann::ordered_json& j) { std::cout << j.dump() << std::endl; }

Json open_info(const std::string& path) { return call("csv_open", {{"source", {{"kind", "local"}, {"path", path}}}}); }
std::string open_file(const std::string& path) { return open_info(path)["id"].get<std::string>(); }

// The event that ends a job on its channel.
bool ends_job(const Json& e) {
  if (!e.is_object()) return false;
  const std::string type = e.value("type", "");
  return type == "done" || type == "cancelled" || type == "failed";
}

// Runs a job command to its ending event; answers the event, or ends the
// process when the job did not finish.
Json run_job(const std::string& name, const Json& args) {
  const fw::bench::Reply r = fw::bench::run(name, args, ends_job);
  if (!r.ok) {
    std::cerr << name << ": " << r.text << "\n";
    std::exit(1);
  }
  for (const auto& e : r.events)
    if (ends_job(e)) {
      if (e.value("type", "") != "done") {
        std::cerr << name << " ended with " << e.dump() << "\n";
        std::exit(1);
      }
      return e;
    }
  std::cerr << name << " sent no ending event\n";
  std::exit(1);
}

int run_filter(const std::string& what, const std::string& path, const Json& spec, int runs) {
  const std::string id = open_file(path);
  double best = 1e18;
  uint64_t matches = 0;
  for (int i = 0; i < runs; ++i) {
    const auto t = Clock::now();
    const Json done = run_job("csv_filter_start", {{"id", id}, {"spec", spec}, {"onEvent", fw::bench::kChannel}});
    best = std::min(best, ms_since(t));
    matches = done.value("matches", uint64_t{0});
  }
  const uint64_t bytes = std::filesystem::file_size(path);
  print({{"what", what},
         {"ms", best},
         {"matches", matches},
         {"gbps", bytes / best / 1e6},
         {"threads", fw::viewer::filter_threads_for(bytes)}});
  return 0;
}

int quick(const std::string& path, const std::string& text, bool case_sensitive, int runs) {
  const Json spec = {{"predicates", Json::array()},
                     {"combine", "all"},
                     {"quickSearch", {{"text", text}, {"columns", Json::array()}, {"caseSensitive", case_sensitive}}},
                     {"raggedOnly", false}};
  return run_filter(case_sensitive ? "quick" : "quick_any", path, spec, runs);
}

int numeric(const std::string& path, uint64_t column, const std::string& op, const std::string& value, int runs) {
  const Json spec = {
      {"predicates", Json::array({{{"kind", "compare"}, {"column", column}, {"op", op}, {"value", value}}})},
      {"combine", "all"},
      {"quickSearch", nullptr},
      {"raggedOnly", false}};
  return run_filter("numeric", path, spec, runs);
}

int save(const std::string& path, int edits, int runs) {
  const Json info = open_info(path);
  const std::string id = info["id"].get<std::string>();
  const uint64_t rows = info["numRows"].get<uint64_t>();
  std::mt19937_64 rng(11);
  double best = 1e18;
  for (int i = 0; i < runs; ++i) {
    for (int e = 0; e < edits; ++e)
      call("csv_set_cell", {{"id", id},
                            {"row", rng() % std::max<uint64_t>(1, rows)},
                            {"column", 2},
                            {"value", "edited" + std::to_string(i)}});
    const auto t = Clock::now();
    run_job("csv_save", {{"id", id}, {"onEvent", fw::bench::kChannel}});
    best = std::min(best, ms_since(t));
  }
  print({{"what", "save"}, {"ms", best}, {"edits", edits}, {"threads", 1}});  // the save writes on one thread
  return 0;
}

#ifdef FENNOWICK_BENCH_DUCKDB
int duckdb_run(const std::string& what, const std::string& sql, int threads, int runs) {
  fw::bench::Duck duck(threads);
  double best = 1e18;
  for (int i = 0; i < runs; ++i) {
    const auto t = Clock::now();
    duck.run(sql);
    best = std::min(best, ms_since(t));
  }
  print({{"what", what}, {"ms", best}, {"threads", threads}});
  return 0;
}
#endif

int duckdb_filter(const std::string& path, const std::string& where, int threads) {
#ifdef FENNOWICK_BENCH_DUCKDB
  return duckdb_run("duckdb_filter",
                    "SELECT count(*) FROM read_csv(" + fw::bench::sql_quoted(path) + ") WHERE " + where, threads, 3);
#else
  (void)path, (void)where, (void)threads;
  print({{"what", "duckdb_filter"}, {"ms", nullptr}});
  return 0;
#endif
}

// Ours and DuckDB's export of the whole file, in turn, each run to a file
// removed beforehand.
int export_pair(const std::string& path, const std::string& out, int threads, int runs) {
  const std::string id = open_file(path);
  const std::string duck_out = out + ".duckdb.json";
  const Json options = {{"format", "jsonl"}, {"path", out}};
  double best = 1e18, duck_best = 1e18;
  bool duck = false;
#ifdef FENNOWICK_BENCH_DUCKDB
  fw::bench::Duck db(threads);
  const std::string sql = "COPY (SELECT * FROM read_csv(" + fw::bench::sql_quoted(path) + ")) TO " +
                          fw::bench::sql_quoted(duck_out) + " (FORMAT json)";
  duck = true;
#endif
  for (int i = 0; i < runs; ++i) {
    std::filesystem::remove(out);
    auto t = Clock::now();
    run_job("csv_export", {{"id", id}, {"options", options}, {"onEvent", fw::bench::kChannel}});
    best = std::min(best, ms_since(t));
#ifdef FENNOWICK_BENCH_DUCKDB
    std::filesystem::remove(duck_out);
    t = Clock::now();
    db.run(sql);
    duck_best = std::min(duck_best, ms_since(t));
#endif
  }
  std::filesystem::remove(duck_out);
  const uint64_t bytes = std::filesystem::file_size(path);
  print({{"what", "export"},
         {"ms", best},
         {"threads", fw::viewer::export_threads_for(bytes)},
         {"duckdb_ms", duck ? Json(duck_best) : Json(nullptr)},
         {"duckdb_threads", threads}});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: bench_csv_jobs quick|quick_any|numeric|save|export|duckdb_filter PATH ...\n";
    return 2;
  }
  const std::string mode = argv[1], path = argv[2];
  auto arg_int = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
  if (mode == "quick") return quick(path, argv[3], true, arg_int(4, 3));
  if (mode == "quick_any") return quick(path, argv[3], false, arg_int(4, 3));
  if (mode == "numeric" && argc >= 6)
    return numeric(path, std::strtoull(argv[3], nullptr, 10), argv[4], argv[5], arg_int(6, 3));
  if (mode == "save") return save(path, arg_int(3, 1000), arg_int(4, 3));
  if (mode == "export" && argc >= 5) return export_pair(path, argv[3], arg_int(4, 16), arg_int(5, 3));
  if (mode == "duckdb_filter" && argc >= 5) return duckdb_filter(path, argv[3], arg_int(4, 8));
  std::cerr << "unknown mode " << mode << "\n";
  return 2;
}
