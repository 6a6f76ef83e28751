// Measurements of the CSV viewer's long jobs on a big generated file (the
// one `bench_csv generate` writes), printed as one line of JSON each for
// bench/csv/run_csv_jobs_bench.sh:
//
//   bench_csv_jobs quick PATH TEXT [RUNS]          quick search (literal, case kept)
//   bench_csv_jobs quick_any PATH TEXT [RUNS]      quick search ignoring case
//   bench_csv_jobs numeric PATH COLUMN OP VALUE [RUNS]
//   bench_csv_jobs save PATH EDITS [RUNS]          EDITS scattered cell edits, then a save
//   bench_csv_jobs export PATH OUT [RUNS]          every row as JSON Lines
//   bench_csv_jobs duckdb_filter PATH SQL_WHERE THREADS
//   bench_csv_jobs duckdb_json PATH OUT THREADS
//
// Times are the best of RUNS (default 3), in milliseconds, with the file
// already open (its index cached) and the page cache warm.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "csv/csv_edits.hpp"
#include "csv/csv_export.hpp"
#include "csv/csv_filter.hpp"
#include "csv/csv_save.hpp"
#include "csv/csv_service.hpp"
#include "csv/csv_state.hpp"

#ifdef FENNOWICK_BENCH_DUCKDB
#include <duckdb.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
using fw::csv::CsvFiles;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }
void print(const nlohmann::ordered_json& j) { std::cout << j.dump() << std::endl; }

std::string open_file(CsvFiles& files, const std::string& path) {
  fw::csv::OpenArgs args;
  args.source.path = path;
  auto info = fw::csv::csv_open(files, args);
  if (!info) {
    std::cerr << info.message() << "\n";
    std::exit(1);
  }
  return (*info)["id"];
}

int run_filter(const std::string& what, const std::string& path, const fw::viewer::FilterSpec& spec, int runs) {
  CsvFiles files;
  auto file = files.find(open_file(files, path));
  double best = 1e18;
  uint64_t matches = 0;
  for (int i = 0; i < runs; ++i) {
    fw::viewer::FilterScanState state;
    const auto t = Clock::now();
    auto out = fw::csv::csv_filter_run(*file, spec, state);
    best = std::min(best, ms_since(t));
    if (!out) {
      std::cerr << out.message() << "\n";
      return 1;
    }
    matches = out->matches.cardinality();
  }
  print({{"what", what}, {"ms", best}, {"matches", matches}, {"gbps", file->index.file_size / best / 1e6}});
  return 0;
}

int quick(const std::string& path, const std::string& text, bool case_sensitive, int runs) {
  fw::viewer::FilterSpec spec;
  spec.quick_search = fw::viewer::QuickSearch{text, {}, case_sensitive};
  return run_filter(case_sensitive ? "quick" : "quick_any", path, spec, runs);
}

int numeric(const std::string& path, uint64_t column, const std::string& op, const std::string& value, int runs) {
  fw::viewer::Predicate p;
  p.kind = fw::viewer::Predicate::Kind::Compare;
  p.column = column;
  p.value = value;
  auto parsed = fw::viewer::compare_op_from_str(op);
  if (!parsed) return 2;
  p.compare_op = *parsed;
  fw::viewer::FilterSpec spec;
  spec.predicates.push_back(p);
  return run_filter("numeric", path, spec, runs);
}

int save(const std::string& path, int edits, int runs) {
  CsvFiles files;
  const std::string id = open_file(files, path);
  std::mt19937_64 rng(11);
  double best = 1e18;
  for (int i = 0; i < runs; ++i) {
    const uint64_t rows = files.find(id)->rows_total();
    for (int e = 0; e < edits; ++e) {
      auto r = fw::csv::csv_set_cell(files, id, rng() % rows, 2, "edited" + std::to_string(i));
      if (!r) {
        std::cerr << r.message() << "\n";
        return 1;
      }
    }
    const auto t = Clock::now();
    auto s = fw::csv::csv_save(files, id, [](const nlohmann::ordered_json&) {});
    best = std::min(best, ms_since(t));
    if (!s) {
      std::cerr << s.message() << "\n";
      return 1;
    }
  }
  print({{"what", "save"}, {"ms", best}, {"edits", edits}});
  return 0;
}

int export_jsonl(const std::string& path, const std::string& out, int runs) {
  CsvFiles files;
  const std::string id = open_file(files, path);
  fw::viewer::ExportOptions o;
  o.format = fw::viewer::ExportFormat::Jsonl;
  o.path = out;
  double best = 1e18;
  for (int i = 0; i < runs; ++i) {
    const auto t = Clock::now();
    auto r = fw::csv::csv_export(files, id, o, [](const nlohmann::ordered_json&) {});
    best = std::min(best, ms_since(t));
    if (!r) {
      std::cerr << r.message() << "\n";
      return 1;
    }
  }
  print({{"what", "export"}, {"ms", best}});
  return 0;
}

#ifdef FENNOWICK_BENCH_DUCKDB
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

int duckdb_run(const std::string& what, const std::string& sql, int threads, int runs) {
  duckdb_database db;
  duckdb_connection con;
  if (duckdb_open(nullptr, &db) != DuckDBSuccess || duckdb_connect(db, &con) != DuckDBSuccess) return 1;
  const std::string set = "SET threads=" + std::to_string(threads);
  duckdb_query(con, set.c_str(), nullptr);
  double best = 1e18;
  for (int i = 0; i < runs; ++i) {
    duckdb_result res;
    const auto t = Clock::now();
    if (duckdb_query(con, sql.c_str(), &res) != DuckDBSuccess) {
      std::cerr << duckdb_result_error(&res) << "\n";
      return 1;
    }
    best = std::min(best, ms_since(t));
    duckdb_destroy_result(&res);
  }
  duckdb_disconnect(&con);
  duckdb_close(&db);
  print({{"what", what}, {"ms", best}, {"threads", threads}});
  return 0;
}
#endif

int duckdb_filter(const std::string& path, const std::string& where, int threads) {
#ifdef FENNOWICK_BENCH_DUCKDB
  return duckdb_run("duckdb_filter", "SELECT count(*) FROM read_csv(" + quoted(path) + ") WHERE " + where, threads, 3);
#else
  (void)path, (void)where, (void)threads;
  print({{"what", "duckdb_filter"}, {"ms", nullptr}});
  return 0;
#endif
}

int duckdb_json(const std::string& path, const std::string& out, int threads) {
#ifdef FENNOWICK_BENCH_DUCKDB
  return duckdb_run("duckdb_json",
                    "COPY (SELECT * FROM read_csv(" + quoted(path) + ")) TO " + quoted(out) + " (FORMAT json)", threads,
                    3);
#else
  (void)path, (void)out, (void)threads;
  print({{"what", "duckdb_json"}, {"ms", nullptr}});
  return 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: bench_csv_jobs quick|quick_any|numeric|save|export|duckdb_filter|duckdb_json PATH ...\n";
    return 2;
  }
  const std::string mode = argv[1], path = argv[2];
  auto arg_int = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
  if (mode == "quick") return quick(path, argv[3], true, arg_int(4, 3));
  if (mode == "quick_any") return quick(path, argv[3], false, arg_int(4, 3));
  if (mode == "numeric" && argc >= 6)
    return numeric(path, std::strtoull(argv[3], nullptr, 10), argv[4], argv[5], arg_int(6, 3));
  if (mode == "save") return save(path, arg_int(3, 1000), arg_int(4, 3));
  if (mode == "export") return export_jsonl(path, argv[3], arg_int(4, 3));
  if (mode == "duckdb_filter" && argc >= 5) return duckdb_filter(path, argv[3], arg_int(4, 8));
  if (mode == "duckdb_json" && argc >= 5) return duckdb_json(path, argv[3], arg_int(4, 8));
  std::cerr << "unknown mode " << mode << "\n";
  return 2;
}
