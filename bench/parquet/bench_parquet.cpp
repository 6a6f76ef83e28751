// The Parquet reader beside DuckDB on one big generated file, printed as a
// table by bench/parquet/run_parquet_bench.sh:
//
//   bench_parquet generate PATH ROWS    writes a file of 20 columns with DuckDB
//   bench_parquet run PATH [RUNS]       open, a middle window, a column scan
//
// DuckDB runs with one thread, as the targets ask: opening under 20 ms, the
// 4096-row window at least as fast as LIMIT/OFFSET, the scan of one integer
// column within 1.5 times DuckDB's.
#include <duckdb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "bench_timing.hpp"
#include "parquet/arrow_reader.hpp"
#include "parquet/parquet_read.hpp"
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
  // Runs the query and pulls every chunk.
  void run(const std::string& sql) {
    duckdb_result r;
    if (duckdb_query(con, sql.c_str(), &r) == DuckDBError) {
      std::fprintf(stderr, "DuckDB: %s\n", duckdb_result_error(&r));
      std::exit(1);
    }
    for (;;) {
      duckdb_data_chunk c = duckdb_fetch_chunk(r);
      if (!c) break;
      duckdb_destroy_data_chunk(&c);
    }
    duckdb_destroy_result(&r);
  }
};

int generate(const std::string& path, long rows) {
  Duck duck;
  std::string sql =
      "COPY (SELECT i::BIGINT AS c0, (i * 7 % 1000003)::INTEGER AS c1, i / 3.0 AS c2, "
      "'name-' || (i % 100000) AS c3, 'city-' || (i % 977) AS c4, DATE '2000-01-01' + (i % 9000)::INTEGER AS c5, "
      "TIMESTAMP '2020-01-01' + INTERVAL (i % 100000000) SECOND AS c6, (i % 3 = 0) AS c7, "
      "(i * 31 % 65536)::INTEGER AS c8, hash(i) % 1000000007 AS c9, (i % 1000) / 7.0 AS c10, "
      "md5(i::VARCHAR) AS c11, (i % 12)::INTEGER AS c12, i * 2 AS c13, 'x' || (i % 31) AS c14, "
      "(i % 100)::DOUBLE AS c15, CASE WHEN i % 5 = 0 THEN NULL ELSE i END AS c16, (i % 7)::SMALLINT AS c17, "
      "(i % 86400)::INTEGER AS c18, repeat('y', (i % 20)::INTEGER) AS c19 FROM range(0, " +
      std::to_string(rows) + ") r(i)) TO '" + path + "' (FORMAT parquet, COMPRESSION zstd)";
  duck.run(sql);
  return 0;
}

int run(const std::string& path, int runs) {
  using namespace fw::parquet;
  std::shared_ptr<ParquetFile> file;
  double open_ms = best_ms(runs, [&] {
    auto f = parquet_open_local(path);
    if (!f) {
      std::fprintf(stderr, "%s\n", f.message().c_str());
      std::exit(1);
    }
    file = *f;
  });
  uint64_t rows = file->num_rows();
  uint64_t mid = rows / 2;
  Duck duck;
  duck.run("SET threads=1");
  // The peer of an open is DuckDB's schema read of the file, not a listing
  // of all its metadata.
  double duck_open =
      best_ms(runs, [&] { duck.run("SELECT count(*) FROM (DESCRIBE SELECT * FROM read_parquet('" + path + "'))"); });
  double window_ms = best_ms(runs, [&] {
    auto page = read_window_local(*file, path, mid, 4096, {});
    if (!page || page->len != 4096) std::exit(2);
  });
  double duck_window = best_ms(
      runs, [&] { duck.run("SELECT * FROM read_parquet('" + path + "') LIMIT 4096 OFFSET " + std::to_string(mid)); });
  int64_t sum = 0;
  double scan_ms = best_ms(runs, [&] {
    auto source = LocalFileSource::open(path);
    ReadOptions opts;
    opts.columns = {0};
    opts.batch_size = 65536;
    auto reader = BatchReader::make(*source, file->metadata, opts);
    sum = 0;
    for (;;) {
      auto b = (*reader)->next();
      if (!b || !*b) break;
      const auto& col = *(*b)->columns[0];
      const int64_t* v = col.values<int64_t>();
      for (int64_t i = 0; i < col.length; ++i) sum += v[i];
    }
  });
  double duck_scan = best_ms(runs, [&] { duck.run("SELECT sum(c0) FROM read_parquet('" + path + "')"); });
  std::printf("| measurement | Fennowick | DuckDB (1 thread) | ratio | target |\n");
  std::printf("|---|---|---|---|---|\n");
  std::printf(
      "| open (footer, %llu rows, %zu row groups) vs DuckDB's schema read | %.1f ms | %.1f ms | %.2f | under 20 ms |\n",
      static_cast<unsigned long long>(rows), file->num_row_groups(), open_ms, duck_open, open_ms / duck_open);
  std::printf("| 4096-row window of 20 columns at row %llu | %.1f ms | %.1f ms | %.2f | at most 1.0 |\n",
              static_cast<unsigned long long>(mid), window_ms, duck_window, window_ms / duck_window);
  std::printf("| full scan of one BIGINT column | %.1f ms | %.1f ms | %.2f | at most 1.5 |\n", scan_ms, duck_scan,
              scan_ms / duck_scan);
  std::printf("(sum %lld)\n", static_cast<long long>(sum));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "generate") return generate(argv[2], std::atol(argv[3]));
  if (argc >= 3 && std::string(argv[1]) == "run") return run(argv[2], argc >= 4 ? std::atoi(argv[3]) : 3);
  std::fprintf(stderr, "usage: bench_parquet generate PATH ROWS | run PATH [RUNS]\n");
  return 64;
}
