#pragma once
// What the Parquet benchmarks share: DuckDB as the peer, the viewer's
// commands run through the dispatcher (bench/common), and the timing.
#include <duckdb.h>

#include <cstdint>
#include <string>

#include "bench_timing.hpp"
#include "common/command_runner.hpp"

namespace fw::bench::parquet {

// An in-memory DuckDB with its thread count set.
class Duck {
 public:
  explicit Duck(int threads);
  ~Duck();
  Duck(const Duck&) = delete;
  Duck& operator=(const Duck&) = delete;
  // Runs the query, pulls every chunk and answers the rows; a failure ends
  // the process.
  uint64_t run(const std::string& sql);
  int threads() const { return threads_; }

 private:
  duckdb_database db_ = nullptr;
  duckdb_connection con_ = nullptr;
  int threads_;
};

// The file's path as an SQL string literal.
std::string sql_quoted(const std::string& s);

// Opens a local file through `parquet_open` and answers its file info.
Json open_local(const std::string& path);

// The id in a file info; closes it through `parquet_close`.
void close_file(const Json& info);

// Runs a job command (one that reports its end on the `onEvent` channel) to
// its `done` event and answers that event; any other end ends the process.
Json run_job(const std::string& name, Json args);

// Runs `parquet_filter_start` with the given spec to its `done` event and
// answers that event (its `matches` is the count of matching rows).
Json run_filter(const std::string& id, const Json& spec);

// Cores of this machine.
unsigned cores();

}  // namespace fw::bench::parquet
