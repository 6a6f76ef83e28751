/*
 * Wraps one DuckDB connection for timing queries, ending the process on a failed open or query so
 * that no figure comes from an error.
 */
#include "common/duck.hpp"

#include <cstdio>
#include <cstdlib>

namespace fw::bench {

Duck::Duck(int threads) : threads_(threads) {
  if (duckdb_open(nullptr, &db_) != DuckDBSuccess || duckdb_connect(db_, &con_) != DuckDBSuccess) {
    std::fprintf(stderr, "DuckDB: cannot open an in-memory database\n");
    std::exit(1);
  }
  run("SET threads = " + std::to_string(threads));
}

Duck::~Duck() {
  duckdb_disconnect(&con_);
  duckdb_close(&db_);
}

uint64_t Duck::run(const std::string& sql) {
  duckdb_result r;
  if (duckdb_query(con_, sql.c_str(), &r) == DuckDBError) {
    std::fprintf(stderr, "DuckDB: %s\n", duckdb_result_error(&r));
    std::exit(1);
  }
  // Counts result rows, not the value inside them: a SELECT count(*) answers 1 here.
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

std::string sql_quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // A quote inside the literal is doubled, so it's becomes 'it''s'.
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  return out + "'";
}

}  // namespace fw::bench
