#include "parquet_bench_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace fw::bench::parquet {

Duck::Duck(int threads) : threads_(threads) {
  duckdb_open(nullptr, &db_);
  duckdb_connect(db_, &con_);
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
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  return out + "'";
}

Json open_local(const std::string& path) {
  return call("parquet_open", {{"source", {{"kind", "local"}, {"path", path}}}});
}

void close_file(const Json& info) { call("parquet_close", {{"id", info["id"]}}); }

Json run_job(const std::string& name, Json args) {
  auto ends = [](const Json& e) {
    const std::string type = e.value("type", "");
    return type == "done" || type == "failed" || type == "cancelled";
  };
  args["onEvent"] = kChannel;
  Reply r = fw::bench::run(name, args, ends);
  if (!r.ok) {
    std::fprintf(stderr, "%s failed: %s\n", name.c_str(), r.text.c_str());
    std::exit(1);
  }
  for (const Json& e : r.events)
    if (ends(e)) {
      if (e.value("type", "") != "done") {
        std::fprintf(stderr, "%s ended with %s\n", name.c_str(), e.dump().c_str());
        std::exit(1);
      }
      return e;
    }
  std::fprintf(stderr, "%s sent no end event\n", name.c_str());
  std::exit(1);
}

Json run_filter(const std::string& id, const Json& spec) {
  return run_job("parquet_filter_start", {{"id", id}, {"spec", spec}});
}

unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace fw::bench::parquet
