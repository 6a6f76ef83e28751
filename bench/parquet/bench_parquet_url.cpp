// A Parquet file served by nginx on loopback, read by range requests, beside
// DuckDB's read_parquet of the local copy and beside downloading the file
// with curl and then reading it with read_parquet. Printed as a table by
// bench/parquet/run_parquet_url_bench.sh:
//
//   bench_parquet_url URL LOCAL_PATH [RUNS]
//
// Ours runs through the commands the window sends: parquet_open and
// parquet_read_window for the viewer, sql_run and sql_read_window (its first
// row) for the SQL workspace's parquet_url. Every run of ours starts cold: the
// file is closed and the list of recent remote files cleared, so each figure
// includes the probe, the footer (kept in the footer cache after the first
// run, as the window keeps it) and the ranges the step needs; the bytes
// fetched are printed beside it.
// The file comes from `bench_parquet generate` (c1 an INTEGER).
#include <duckdb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "parquet_bench_support.hpp"
#include "parquet_viewer/parquet_state.hpp"
#include "parquet_viewer/remote_open.hpp"
#include "sql/sql_engine.hpp"
#include "sql/sql_state.hpp"

namespace fw::parquet {
std::span<const CommandSpec> commands();
namespace edits {
std::span<const CommandSpec> commands();
}
namespace exports {
std::span<const CommandSpec> commands();
}
}  // namespace fw::parquet
namespace fw::sql {
std::span<const CommandSpec> commands();
}

// This benchmark drives the Parquet viewer and the SQL workspace: their
// command tables and state only.
namespace fw {
std::span<const std::span<const CommandSpec>> subsystem_command_tables() {
  static const std::span<const CommandSpec> tables[] = {fw::parquet::commands(), fw::parquet::edits::commands(),
                                                        fw::parquet::exports::commands(), fw::sql::commands()};
  return tables;
}

void bench::register_state(App& a) {
  a.state().manage(std::make_shared<fw::parquet::ParquetHandles>());
  a.state().manage(std::make_shared<fw::sql::SqlState>());
}
}  // namespace fw

namespace {

using fw::Json;
using fw::bench::best_ms;
using fw::bench::call;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

std::string quoted(const std::string& s) { return fw::sql::sql_string_literal(s); }

// Runs a query and answers its first value as text.
std::string first_value(duckdb_connection c, const std::string& sql) {
  auto rows = fw::sql::query_rows(c, sql);
  if (!rows) die(sql + ": " + rows.message());
  if (rows->empty() || rows->at(0).empty() || !rows->at(0).at(0)) return "";
  return *rows->at(0).at(0);
}

struct Line {
  std::string what;
  double ours = 0, local = 0, curl = 0;
  uint64_t fetched = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_parquet_url URL LOCAL_PATH [RUNS]\n");
    return 64;
  }
  const std::string url = argv[1], local = argv[2];
  const int runs = argc >= 4 ? std::atoi(argv[3]) : 3;
  const uint64_t size = std::filesystem::file_size(local);
  const std::string copy = local + ".curl-copy";

  auto engine = fw::sql::open_sql_engine();
  if (!engine) die(engine.message());
  duckdb_connection c = (*engine)->connection();
  const std::string threads = first_value(c, "SELECT current_setting('threads')");

  // The whole file fetched with curl, the peer's first step for every line.
  const std::string curl_cmd = "curl -sf -o " + quoted(copy) + " " + quoted(url);
  const double curl_ms = best_ms(runs, [&] {
    if (std::system(curl_cmd.c_str()) != 0) die("curl failed: " + curl_cmd);
  });
  auto fetched_now = [&] {
    auto e = fw::parquet::find_remote_parquet(url);
    return e ? fw::parquet::byte_cache_fetched_bytes(*e->cache) : 0;
  };

  std::vector<Line> lines;
  const Json open_args = {{"source", {{"kind", "url"}, {"url", url}}}};
  // Open: the probe and the footer; DuckDB reads the schema.
  {
    Line l{"parquet_open (probe, footer, file info)"};
    Json info;
    l.ours = best_ms(runs, [&] {
      if (!info.is_null()) fw::bench::parquet::close_file(info);
      info = call("parquet_open", open_args);
    });
    l.fetched = fetched_now();
    const uint64_t mid = info.value("numRows", uint64_t{0}) / 2;
    fw::bench::parquet::close_file(info);
    const std::string describe = "SELECT count(*) FROM (DESCRIBE SELECT * FROM read_parquet(";
    l.local = best_ms(runs, [&] { first_value(c, describe + quoted(local) + "))"); });
    l.curl = curl_ms + best_ms(runs, [&] { first_value(c, describe + quoted(copy) + "))"); });
    lines.push_back(l);

    // A window of 4096 rows of every column in the middle of the file.
    Line w{"parquet_open, then parquet_read_window of 4096 rows of every column, middle"};
    w.ours = best_ms(runs, [&] {
      if (!info.is_null()) fw::bench::parquet::close_file(info);
      info = call("parquet_open", open_args);
      Json page = call("parquet_read_window",
                       {{"id", info["id"]}, {"start", mid}, {"limit", 4096}, {"columns", Json::array()}});
      if (page.value("len", uint64_t{0}) != 4096) die("window: short page");
    });
    w.fetched = fetched_now();
    fw::bench::parquet::close_file(info);
    const std::string limit = ") LIMIT 4096 OFFSET " + std::to_string(mid) + ")";
    w.local = best_ms(
        runs, [&] { first_value(c, "SELECT count(*) FROM (SELECT * FROM read_parquet(" + quoted(local) + limit); });
    w.curl = curl_ms + best_ms(runs, [&] {
               first_value(c, "SELECT count(*) FROM (SELECT * FROM read_parquet(" + quoted(copy) + limit);
             });
    lines.push_back(w);
  }
  // Queries through parquet_url in the SQL workspace, each from a cold start:
  // the run and its first row, as the page shows it.
  auto workspace_value = [&](const std::string& sql) {
    Json run = call("sql_run", {{"statements", {sql}}});
    Json page = call("sql_read_window", {{"id", run["id"]}, {"start", 0}, {"limit", 1}, {"columns", {0}}});
    call("sql_close_result", {{"id", run["id"]}});
    const Json& v = page["columns"][0]["values"][0];
    return v.is_string() ? v.get<std::string>() : std::string();
  };
  struct Query {
    const char* what;
    const char* select;  // {table} stands for the table
  };
  const Query queries[] = {
      {"sql_run: count(*) FROM parquet_url", "SELECT count(*) FROM {table}"},
      {"sql_run: one column, count(c1)", "SELECT count(c1) FROM {table}"},
      {"sql_run: filtered scan, count(*) WHERE c1 < 10000", "SELECT count(*) FROM {table} WHERE c1 < 10000"},
      {"sql_run: filtered scan of two columns, sum(c0) WHERE c11 LIKE '%abc%'",
       "SELECT sum(c0) FROM {table} WHERE c11 LIKE '%abc%'"},
  };
  for (const auto& q : queries) {
    auto sql_for = [&](const std::string& table) {
      std::string sql = q.select;
      const std::string_view marker = "{table}";
      sql.replace(sql.find(marker), marker.size(), table);
      return sql;
    };
    Line l{q.what};
    std::string ours_value;
    l.ours = best_ms(runs, [&] {
      fw::parquet::forget_remote_parquet(url);
      ours_value = workspace_value(sql_for("parquet_url(" + quoted(url) + ")"));
    });
    l.fetched = fetched_now();
    std::string local_value;
    l.local = best_ms(runs, [&] { local_value = first_value(c, sql_for("read_parquet(" + quoted(local) + ")")); });
    l.curl = curl_ms + best_ms(runs, [&] { first_value(c, sql_for("read_parquet(" + quoted(copy) + ")")); });
    if (ours_value != local_value)
      die(std::string(q.what) + ": parquet_url answered " + ours_value + ", read_parquet " + local_value);
    lines.push_back(l);
  }
  std::filesystem::remove(copy);

  std::printf(
      "Remote file: %s (%llu MiB), nginx on loopback; ours through the commands, %u cores; DuckDB %s threads; best of "
      "%d, every run cold.\n",
      url.c_str(), static_cast<unsigned long long>(size >> 20), fw::bench::parquet::cores(), threads.c_str(), runs);
  std::printf(
      "| step | Fennowick over HTTP | bytes fetched | DuckDB read_parquet (local copy) | curl (%.0f ms) + read_parquet "
      "|\n",
      curl_ms);
  std::printf("|---|---|---|---|---|\n");
  for (const auto& l : lines)
    std::printf("| %s | %.1f ms | %.2f MiB (%.1f%% of the file) | %.1f ms | %.1f ms |\n", l.what.c_str(), l.ours,
                static_cast<double>(l.fetched) / 1048576.0,
                100.0 * static_cast<double>(l.fetched) / static_cast<double>(size), l.local, l.curl);
  return 0;
}
