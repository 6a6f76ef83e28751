#pragma once
// DuckDB as the peer of a benchmark: an in-memory database with its thread
// count set (built only where DuckDB is).
#include <duckdb.h>

#include <cstdint>
#include <string>

namespace fw::bench {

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

// `s` as an SQL string literal.
std::string sql_quoted(const std::string& s);

}  // namespace fw::bench
