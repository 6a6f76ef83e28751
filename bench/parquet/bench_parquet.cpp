// The Parquet reader beside DuckDB on one big generated file, printed as a
// table by bench/parquet/run_parquet_bench.sh:
//
//   bench_parquet generate PATH ROWS    writes a file of 20 columns with DuckDB
//   bench_parquet run PATH [RUNS]       open and a window in the middle
//
// Ours runs through the commands (parquet_open, parquet_read_window) to the
// JSON answer the page receives; DuckDB runs with one thread, as the targets
// ask: opening under 20 ms and at most DESCRIBE's time (the best of RUNS,
// and the first in a fresh process beside the first DESCRIBE of a fresh
// database), the 4096-row window at least as fast as LIMIT/OFFSET. The scans are timed as filters
// (bench_parquet_filter_export).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "parquet_bench_support.hpp"

namespace {

using fw::Json;
using fw::bench::best_ms;
using fw::bench::Reply;

int generate(const std::string& path, long rows) {
  fw::bench::parquet::Duck duck(static_cast<int>(fw::bench::parquet::cores()));
  std::string sql =
      "COPY (SELECT i::BIGINT AS c0, (i * 7 % 1000003)::INTEGER AS c1, i / 3.0 AS c2, "
      "'name-' || (i % 100000) AS c3, 'city-' || (i % 977) AS c4, DATE '2000-01-01' + (i % 9000)::INTEGER AS c5, "
      "TIMESTAMP '2020-01-01' + INTERVAL (i % 100000000) SECOND AS c6, (i % 3 = 0) AS c7, "
      "(i * 31 % 65536)::INTEGER AS c8, hash(i) % 1000000007 AS c9, (i % 1000) / 7.0 AS c10, "
      "md5(i::VARCHAR) AS c11, (i % 12)::INTEGER AS c12, i * 2 AS c13, 'x' || (i % 31) AS c14, "
      "(i % 100)::DOUBLE AS c15, CASE WHEN i % 5 = 0 THEN NULL ELSE i END AS c16, (i % 7)::SMALLINT AS c17, "
      "(i % 86400)::INTEGER AS c18, repeat('y', (i % 20)::INTEGER) AS c19 FROM range(0, " +
      std::to_string(rows) + ") r(i)) TO " + fw::bench::parquet::sql_quoted(path) +
      " (FORMAT parquet, COMPRESSION zstd)";
  duck.run(sql);
  return 0;
}

int run(const std::string& path, int runs) {
  using namespace fw::bench::parquet;
  // Every figure is the command the window sends, to its JSON answer.
  // The process's first open, then the best of RUNS more.
  Json info;
  double first_open_ms = best_ms(1, [&] { info = open_local(path); });
  double open_ms = best_ms(runs, [&] {
    close_file(info);
    info = open_local(path);
  });
  const uint64_t rows = info.value("numRows", uint64_t{0});
  const uint64_t groups = info.value("numRowGroups", uint64_t{0});
  const uint64_t mid = rows / 2;
  const std::string id = info["id"].get<std::string>();
  Duck duck(1);
  // The peer of an open is DuckDB's schema read of the file, not a listing
  // of all its metadata.
  const std::string file = sql_quoted(path);
  const std::string describe = "DESCRIBE SELECT * FROM read_parquet(" + file + ")";
  double duck_open = best_ms(runs, [&] { duck.run(describe); });
  // A fresh database on every processor, its first DESCRIBE beside our
  // first open.
  Duck duck_all(static_cast<int>(cores()));
  double duck_first_open = best_ms(1, [&] { duck_all.run(describe); });
  size_t answer_bytes = 0;
  double window_ms = best_ms(runs, [&] {
    Reply r = fw::bench::run("parquet_read_window",
                             {{"id", id}, {"start", mid}, {"limit", 4096}, {"columns", Json::array()}});
    if (!r.ok) {
      std::fprintf(stderr, "parquet_read_window failed: %s\n", r.text.c_str());
      std::exit(2);
    }
    answer_bytes = r.text.size();
  });
  double duck_window = best_ms(
      runs, [&] { duck.run("SELECT * FROM read_parquet(" + file + ") LIMIT 4096 OFFSET " + std::to_string(mid)); });
  close_file(info);
  std::printf("%llu rows in %llu row groups, %.0f MiB; ours through the commands, DuckDB on %d thread.\n",
              static_cast<unsigned long long>(rows), static_cast<unsigned long long>(groups),
              static_cast<double>(std::filesystem::file_size(path)) / (1 << 20), duck.threads());
  std::printf("| measurement | Fennowick | DuckDB (1 thread) | ratio | target |\n");
  std::printf("|---|---|---|---|---|\n");
  std::printf(
      "| parquet_open (footer, file info answer) vs DuckDB's DESCRIBE | %.1f ms | %.1f ms | %.2f | under 20 ms, at "
      "most 1.0 |\n",
      open_ms, duck_open, open_ms / duck_open);
  std::printf(
      "| the same, the process's first open vs a fresh database's first DESCRIBE on %d threads | %.1f ms | %.1f ms | "
      "%.2f | at most 1.0 |\n",
      duck_all.threads(), first_open_ms, duck_first_open, first_open_ms / duck_first_open);
  std::printf(
      "| parquet_read_window, 4096 rows of 20 columns at row %llu (answer %zu KiB) vs LIMIT/OFFSET | %.1f ms | %.1f ms "
      "| %.2f | at most 1.0 |\n",
      static_cast<unsigned long long>(mid), answer_bytes >> 10, window_ms, duck_window, window_ms / duck_window);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "generate") return generate(argv[2], std::atol(argv[3]));
  if (argc >= 3 && std::string(argv[1]) == "run") return run(argv[2], argc >= 4 ? std::atoi(argv[3]) : 3);
  std::fprintf(stderr, "usage: bench_parquet generate PATH ROWS | run PATH [RUNS]\n");
  return 64;
}
