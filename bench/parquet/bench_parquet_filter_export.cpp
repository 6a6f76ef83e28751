// The Parquet viewer's filter scan and export beside DuckDB, printed as
// tables by bench/parquet/run_parquet_filter_export_bench.sh:
//
//   bench_parquet_filter_export filter PATH [RUNS]         integer and string filters
//   bench_parquet_filter_export export PATH OUTDIR [RUNS]  whole file to CSV and Parquet (zstd)
//   bench_parquet_filter_export export-once PATH TARGET csv|json|parquet   ours alone (profiling)
//
// DuckDB runs with one thread and with sixteen; our scans and exports use
// every core (this machine's count is printed), and the target is DuckDB's
// sixteen-thread time. The files come from `bench_parquet generate` (20
// columns; c1 an INTEGER, c4 a text of 977 values, c10 a DOUBLE, c11 a
// 32-character hex text).
#include <duckdb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "bench_timing.hpp"
#include "parquet/parquet_export.hpp"
#include "parquet/parquet_filter.hpp"
#include "parquet/parquet_service.hpp"

namespace {

using fw::bench::best_ms;
using fw::bench::Clock;

struct Duck {
  duckdb_database db = nullptr;
  duckdb_connection con = nullptr;
  Duck() {
    duckdb_open(nullptr, &db);
    duckdb_connect(db, &con);
  }
  ~Duck() {
    duckdb_disconnect(&con);
    duckdb_close(&db);
  }
  // Runs the query, pulls every chunk and answers the rows.
  uint64_t run(const std::string& sql) {
    duckdb_result r;
    if (duckdb_query(con, sql.c_str(), &r) == DuckDBError) {
      std::fprintf(stderr, "DuckDB: %s\n", duckdb_result_error(&r));
      std::exit(1);
    }
    uint64_t rows = 0;
    for (;;) {
      duckdb_data_chunk c = duckdb_fetch_chunk(r);
      if (!c) break;
      rows += duckdb_data_chunk_get_size(c);
      duckdb_destroy_data_chunk(&c);
    }
    duckdb_destroy_result(&r);
    return rows;
  }
};

std::shared_ptr<fw::parquet::ParquetFile> open_file(const std::string& path) {
  auto f = fw::parquet::parquet_open_local(path);
  if (!f) {
    std::fprintf(stderr, "%s\n", f.message().c_str());
    std::exit(1);
  }
  return *f;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

void header_row() {
  std::printf("Fennowick on %u threads (every core).\n", std::thread::hardware_concurrency());
  std::printf("| measurement | Fennowick | DuckDB (1 thread) | DuckDB (16 threads) | ratio to 16 threads | target |\n");
  std::printf("|---|---|---|---|---|---|\n");
}

void row(const std::string& what, double ours, double one, double many) {
  std::printf("| %s | %.0f ms | %.0f ms | %.0f ms | %.2f | at most 1.0 |\n", what.c_str(), ours, one, many,
              ours / many);
}

int filter(const std::string& path, int runs) {
  using namespace fw::parquet;
  auto file = open_file(path);
  struct Case {
    const char* name;
    const char* spec;
    const char* where;
  };
  const Case cases[] = {
      {"integer filter c1 < 10000", R"({"predicates":[{"kind":"compare","column":1,"op":"lt","value":"10000"}]})",
       "c1 < 10000"},
      {"full scan of a double, c10 = 0.5", R"({"predicates":[{"kind":"compare","column":10,"op":"eq","value":"0.5"}]})",
       "c10 = 0.5"},
      {"dictionary text filter c4 contains 'Y-97' (any case)",
       R"({"predicates":[{"kind":"text","column":4,"op":"contains","value":"Y-97"}]})", "c4 ILIKE '%y-97%'"},
      {"string filter c11 contains 'abc' (any case)",
       R"({"predicates":[{"kind":"text","column":11,"op":"contains","value":"abc"}]})", "c11 ILIKE '%abc%'"},
  };
  header_row();
  for (const auto& c : cases) {
    auto spec = read_json(fw::json::Json::parse(c.spec), fw::json::Tag<ParquetFilterSpec>{});
    std::atomic<bool> cancel{false};
    uint64_t ours_matches = 0;
    double ours = best_ms(runs, [&] {
      auto r = parquet_filter_scan(*file, path, spec, cancel, {});
      if (!r) {
        std::fprintf(stderr, "%s\n", r.message().c_str());
        std::exit(2);
      }
      ours_matches = r->matches.size();
    });
    const std::string sql =
        "SELECT file_row_number FROM read_parquet(" + quoted(path) + ", file_row_number = true) WHERE " + c.where;
    Duck duck;
    uint64_t duck_matches = 0;
    duck.run("SET threads = 1");
    double one = best_ms(runs, [&] { duck_matches = duck.run(sql); });
    duck.run("SET threads = 16");
    double many = best_ms(runs, [&] { duck.run(sql); });
    if (ours_matches != duck_matches) {
      std::fprintf(stderr, "%s: %llu matches, DuckDB %llu\n", c.name, static_cast<unsigned long long>(ours_matches),
                   static_cast<unsigned long long>(duck_matches));
      return 3;
    }
    row(std::string(c.name) + ", " + std::to_string(ours_matches) + " of " + std::to_string(file->num_rows()) + " rows",
        ours, one, many);
  }
  return 0;
}

int export_bench(const std::string& path, const std::string& outdir, int runs) {
  using namespace fw::parquet;
  auto file = open_file(path);
  std::filesystem::create_directories(outdir);
  header_row();
  for (ExportFormat format : {ExportFormat::Csv, ExportFormat::Parquet}) {
    const bool csv = format == ExportFormat::Csv;
    ExportOptions o;
    o.format = format;
    o.path = outdir + (csv ? "/ours.csv" : "/ours.parquet");
    std::atomic<bool> cancel{false};
    uint64_t written = 0;
    double ours = best_ms(runs, [&] {
      auto r = parquet_export_run(*file, path, o, nullptr, cancel, {});
      if (!r) {
        std::fprintf(stderr, "%s\n", r.message().c_str());
        std::exit(2);
      }
      written = r->rows_written;
    });
    const std::string target = outdir + (csv ? "/duck.csv" : "/duck.parquet");
    const std::string sql =
        "COPY (SELECT * FROM read_parquet(" + quoted(path) + ")) TO " + quoted(target) +
        (csv ? " (FORMAT csv, HEADER)" : " (FORMAT parquet, COMPRESSION zstd, COMPRESSION_LEVEL 1)");
    Duck duck;
    duck.run("SET threads = 1");
    double one = best_ms(runs, [&] { duck.run(sql); });
    duck.run("SET threads = 16");
    double many = best_ms(runs, [&] { duck.run(sql); });
    auto size = [](const std::string& p) { return std::filesystem::file_size(p) >> 20; };
    row(std::string("export of ") + std::to_string(written) + " rows x 20 columns to " +
            (csv ? "CSV" : "Parquet (zstd 1)") + " (" + std::to_string(size(o.path)) + " MiB; DuckDB's " +
            std::to_string(size(target)) + " MiB)",
        ours, one, many);
    std::filesystem::remove(o.path);
    std::filesystem::remove(target);
  }
  return 0;
}

// One export of ours alone, for a profiler.
int export_once(const std::string& path, const std::string& target, const std::string& format) {
  using namespace fw::parquet;
  auto file = open_file(path);
  ExportOptions o;
  o.format = format == "csv" ? ExportFormat::Csv : format == "json" ? ExportFormat::Json : ExportFormat::Parquet;
  o.path = target;
  std::atomic<bool> cancel{false};
  double ms = best_ms(1, [&] {
    auto r = parquet_export_run(*file, path, o, nullptr, cancel, {});
    if (!r) {
      std::fprintf(stderr, "%s\n", r.message().c_str());
      std::exit(2);
    }
  });
  std::printf("%.0f ms\n", ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "export-once") return export_once(argv[2], argv[3], argv[4]);
  if (argc >= 3 && std::string(argv[1]) == "filter") return filter(argv[2], argc >= 4 ? std::atoi(argv[3]) : 3);
  if (argc >= 4 && std::string(argv[1]) == "export")
    return export_bench(argv[2], argv[3], argc >= 5 ? std::atoi(argv[4]) : 2);
  std::fprintf(stderr, "usage: bench_parquet_filter_export filter PATH [RUNS] | export PATH OUTDIR [RUNS]\n");
  return 64;
}
