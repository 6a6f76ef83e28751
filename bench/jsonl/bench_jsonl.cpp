// Measurements of the JSONL viewer on a big generated file, each taken the
// way the window takes it: through the command dispatcher and the real
// managed state, up to the JSON answer the page receives. One line of JSON
// each for bench/jsonl/run_jsonl_bench.sh:
//
//   bench_jsonl generate PATH BYTES                 write the file (about BYTES)
//   bench_jsonl open PATH [RUNS]                    jsonl_open with a fresh index
//   bench_jsonl member PATH COLUMN VALUE [RUNS [OP]] jsonl_filter_start, compare OP (default `eq`) on
//                                                   one column (by name, e.g. user.age), to its end
//   bench_jsonl quick PATH TEXT CASE [RUNS]         jsonl_filter_start, quick search over every
//                                                   column; CASE is "kept" or "any"
//   bench_jsonl page PATH [RUNS]                    jsonl_read_window, 100 lines in the middle
//   bench_jsonl once PATH open|window|cell [COLUMN [ROWS]]
//                                                   in a process of its own, to report its peak
//                                                   memory: jsonl_open with a fresh index, then
//                                                   (window) jsonl_read_window of ROWS (3) rows
//                                                   from line 0 of the one column COLUMN (0) or
//                                                   (cell) jsonl_get_cell of line 0, COLUMN; the
//                                                   time is the last command's, to its answer text
//   bench_jsonl duckdb PATH SQL THREADS [RUNS]      DuckDB running SQL ({file} is the path)
//   bench_jsonl export PATH OUT THREADS [RUNS]      jsonl_export of every line as CSV with a header
//                                                   to OUT, in turn with DuckDB's COPY … (FORMAT csv)
//                                                   on THREADS threads to OUT.duckdb.csv; each run's
//                                                   output is removed beforehand, untimed
//
// Times are the best of RUNS (default 3), in milliseconds, page cache warm.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "common/command_runner.hpp"
#include "jsonl/jsonl_index.hpp"
#include "jsonl/jsonl_state.hpp"
#include "viewer/export_ranges.hpp"

#ifdef FENNOWICK_BENCH_DUCKDB
#include "common/duck.hpp"
#endif

namespace fw::jsonl {
std::span<const CommandSpec> commands();
namespace filters {
std::span<const CommandSpec> commands();
}
namespace edits {
std::span<const CommandSpec> commands();
}
}  // namespace fw::jsonl

// Only the JSONL viewer is linked, so its command tables are the whole
// registry and its open files the only managed state.
namespace fw {
std::span<const std::span<const CommandSpec>> subsystem_command_tables() {
  static const std::span<const CommandSpec> tables[] = {fw::jsonl::commands(), fw::jsonl::filters::commands(),
                                                        fw::jsonl::edits::commands()};
  return tables;
}

void bench::register_state(App& a) { a.state().manage(std::make_shared<fw::jsonl::JsonlFiles>()); }
}  // namespace fw

namespace {

using Clock = std::chrono::steady_clock;
using fw::Json;
using fw::bench::call;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }
void print(const Json& j) { std::cout << j.dump() << std::endl; }

// Log-like records of about 260 bytes: numbers, short and long strings, a
// nested user with a name and an age, a nested place and an array, as JSONL
// exports usually carry them. About one line in 100,000 holds the needle,
// half of them in upper case.
int generate(const std::string& path, uint64_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::mt19937_64 rng(1);
  const char* levels[] = {"debug", "info", "warn", "error"};
  const char* words[] = {"request", "served", "cache", "miss", "user", "login", "timeout", "retry", "disk", "ok"};
  std::string line;
  uint64_t written = 0;
  for (uint64_t i = 0; written < bytes; ++i) {
    line.clear();
    line += "{\"id\":" + std::to_string(i) + ",\"k\":" + std::to_string(rng() % 1000) + ",\"level\":\"" +
            levels[rng() % 4] + "\",\"user\":{\"name\":\"user" + std::to_string(rng() % 50000) +
            "\",\"age\":" + std::to_string(18 + rng() % 70) + "},\"score\":" + std::to_string(rng() % 10000) + "." +
            std::to_string(rng() % 100) + ",\"msg\":\"";
    for (int w = 0; w < 8; ++w) {
      if (w) line += ' ';
      line += words[rng() % 10];
    }
    if (rng() % 100000 == 0) line += rng() % 2 ? " needle-7f3a" : " NEEDLE-7F3A";
    line += "\",\"geo\":{\"lat\":" + std::to_string(rng() % 180) + ".25,\"lon\":" + std::to_string(rng() % 360) +
            ".5,\"city\":\"c" + std::to_string(rng() % 500) + "\"},\"tags\":[\"a\",\"b" + std::to_string(rng() % 9) +
            "\"],\"ok\":" + (rng() % 2 ? "true" : "false") + "}\n";
    out << line;
    written += line.size();
  }
  return out ? 0 : 1;
}

Json source(const std::string& path) { return {{"kind", "local"}, {"path", path}}; }

// Opens the file as the window does; with `fresh`, the index cache of the
// (private) data folder is emptied first, so the open builds the index.
Json open_file(const std::string& path, bool fresh) {
  if (fresh) {
    std::error_code ec;
    std::filesystem::remove_all(fw::jsonl::jsonl_index_dir(), ec);
  }
  return call("jsonl_open", {{"source", source(path)}});
}

int open(const std::string& path, int runs) {
  fw::bench::app();
  double best = 1e18;
  Json info;
  for (int i = 0; i < runs; ++i) {
    const auto t = Clock::now();
    info = open_file(path, true);
    best = std::min(best, ms_since(t));
    call("jsonl_close", {{"id", info["id"]}});
  }
  print({{"what", "open"},
         {"ms", best},
         {"lines", info["numLines"]},
         {"bytes", info["fileSize"]},
         {"columns", info["columns"].size()}});
  return 0;
}

uint64_t column_index(const Json& info, const std::string& name) {
  for (const auto& c : info["columns"])
    if (c.value("name", "") == name) return c.value("index", uint64_t{0});
  std::cerr << "the file has no column " << name << "\n";
  std::exit(1);
}

// Runs a filter to its done event (the command answers once the run has
// ended) and reports the best time and the done event's figures.
int run_filter(const std::string& what, const Json& info, const Json& spec, int runs) {
  double best = 1e18;
  Json done;
  for (int i = 0; i < runs; ++i) {
    call("jsonl_filter_clear", {{"id", info["id"]}});
    const auto t = Clock::now();
    auto reply =
        fw::bench::run("jsonl_filter_start", {{"id", info["id"]}, {"spec", spec}, {"onEvent", fw::bench::kChannel}},
                       [](const Json& e) { return e.value("type", "") == "done"; });
    const double ms = ms_since(t);
    if (!reply.ok) {
      std::cerr << "jsonl_filter_start failed: " << reply.text << "\n";
      return 1;
    }
    best = std::min(best, ms);
    for (const auto& e : reply.events)
      if (e.value("type", "") == "done") done = e;
  }
  const uint64_t bytes = info["fileSize"].get<uint64_t>();
  print({{"what", what},
         {"ms", best},
         {"matches", done.value("matches", uint64_t{0})},
         {"parsed", done.value("linesParsed", uint64_t{0})},
         {"skipped", done.value("linesSkippedByPrefilter", uint64_t{0})},
         {"threads", std::thread::hardware_concurrency()},
         {"gbps", bytes / best / 1e6}});
  return 0;
}

int member(const std::string& path, const std::string& column, const std::string& value, int runs,
           const std::string& op) {
  const Json info = open_file(path, false);
  const Json spec = {
      {"predicates",
       Json::array({{{"kind", "compare"}, {"column", column_index(info, column)}, {"op", op}, {"value", value}}})},
      {"combine", "all"}};
  return run_filter("member-" + op, info, spec, runs);
}

int quick(const std::string& path, const std::string& text, bool case_sensitive, int runs) {
  const Json info = open_file(path, false);
  const Json spec = {{"combine", "all"}, {"quickSearch", {{"text", text}, {"caseSensitive", case_sensitive}}}};
  return run_filter(case_sensitive ? "quick" : "quick-any-case", info, spec, runs);
}

int page(const std::string& path, int runs) {
  const Json info = open_file(path, false);
  const uint64_t start = info["numLines"].get<uint64_t>() / 2;
  Json columns = Json::array();
  for (size_t k = 0; k < info["columns"].size(); ++k) columns.push_back(k);
  double best = 1e18;
  size_t answer = 0;
  for (int i = 0; i < runs; ++i) {
    const auto t = Clock::now();
    auto reply = fw::bench::run("jsonl_read_window",
                                {{"id", info["id"]}, {"start", start}, {"limit", 100}, {"columns", columns}});
    best = std::min(best, ms_since(t));
    if (!reply.ok) {
      std::cerr << "jsonl_read_window failed: " << reply.text << "\n";
      return 1;
    }
    answer = reply.text.size();
  }
  print({{"what", "page"}, {"ms", best}, {"start", start}, {"answerBytes", answer}});
  return 0;
}

// One command in a fresh process: its time to the answer text (not parsed
// here) and the process's high-water mark of resident memory.
int once(const std::string& path, const std::string& what, uint64_t column, uint64_t rows) {
  fw::bench::app();
  std::error_code ec;
  std::filesystem::remove_all(fw::jsonl::jsonl_index_dir(), ec);
  auto t = Clock::now();
  fw::bench::Reply reply = fw::bench::run("jsonl_open", {{"source", source(path)}});
  double ms = ms_since(t);
  if (!reply.ok) {
    std::cerr << "jsonl_open failed: " << reply.text << "\n";
    return 1;
  }
  // The answer's id and its number of columns, each column dropped as soon
  // as it is read: the driver's own copy of the column list stays out of
  // the memory measured.
  size_t columns = 0;
  bool in_columns = false;
  const Json id = Json::parse(reply.text, [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth == 1 && event == Json::parse_event_t::key) in_columns = parsed == "columns";
    if (!in_columns || depth != 2 || event != Json::parse_event_t::object_end) return true;
    ++columns;
    return false;
  })["id"];
  if (what == "window" || what == "cell") {
    t = Clock::now();
    reply = what == "window"
                ? fw::bench::run("jsonl_read_window",
                                 {{"id", id}, {"start", 0}, {"limit", rows}, {"columns", Json::array({column})}})
                : fw::bench::run("jsonl_get_cell", {{"id", id}, {"row", 0}, {"column", column}});
    ms = ms_since(t);
  }
  struct rusage use {};
  ::getrusage(RUSAGE_SELF, &use);
  print({{"what", what},
         {"ms", ms},
         {"peak_mib", use.ru_maxrss / 1024.0},
         {"columns", columns},
         {"answer", reply.ok ? Json(reply.text.size()) : Json(reply.text)}});
  return 0;
}

#ifdef FENNOWICK_BENCH_DUCKDB
int duckdb(const std::string& path, std::string sql, int threads, int runs) {
  for (size_t at; (at = sql.find("{file}")) != std::string::npos;) sql.replace(at, 6, path);
  duckdb_database db;
  duckdb_connection con;
  if (duckdb_open(nullptr, &db) != DuckDBSuccess || duckdb_connect(db, &con) != DuckDBSuccess) return 1;
  const std::string set = "SET threads TO " + std::to_string(threads);
  duckdb_query(con, set.c_str(), nullptr);
  double best = 1e18;
  int64_t first = -1;
  uint64_t rows = 0;
  for (int i = 0; i < runs; ++i) {
    duckdb_result res;
    const auto t = Clock::now();
    if (duckdb_query(con, sql.c_str(), &res) != DuckDBSuccess) {
      std::cerr << duckdb_result_error(&res) << "\n";
      duckdb_destroy_result(&res);
      return 1;
    }
    best = std::min(best, ms_since(t));
    rows = duckdb_row_count(&res);
    first = rows ? duckdb_value_int64(&res, 0, 0) : -1;
    duckdb_destroy_result(&res);
  }
  duckdb_disconnect(&con);
  duckdb_close(&db);
  print({{"what", "duckdb"}, {"ms", best}, {"rows", rows}, {"first", first}, {"threads", threads}});
  return 0;
}
#else
int duckdb(const std::string&, std::string, int, int) {
  print({{"what", "duckdb"}, {"ms", nullptr}});
  return 0;
}
#endif

// Ours and DuckDB's export of every line to CSV, in turn, each run to a
// file removed beforehand.
int export_pair(const std::string& path, const std::string& out, int threads, int runs) {
  const Json info = open_file(path, false);
  const std::string duck_out = out + ".duckdb.csv";
  const Json options = {{"format", "csv"}, {"path", out}, {"header", true}};
  double best = 1e18, duck_best = 1e18;
  bool duck = false;
#ifdef FENNOWICK_BENCH_DUCKDB
  fw::bench::Duck db(threads);
  const std::string sql = "COPY (SELECT * FROM read_json(" + fw::bench::sql_quoted(path) +
                          ", format = 'newline_delimited')) TO " + fw::bench::sql_quoted(duck_out) +
                          " (FORMAT csv, HEADER)";
  duck = true;
#endif
  for (int i = 0; i < runs; ++i) {
    std::filesystem::remove(out);
    auto t = Clock::now();
    auto reply =
        fw::bench::run("jsonl_export", {{"id", info["id"]}, {"options", options}, {"onEvent", fw::bench::kChannel}},
                       [](const Json& e) {
                         const std::string type = e.value("type", "");
                         return type == "done" || type == "failed" || type == "cancelled";
                       });
    const double ms = ms_since(t);
    if (!reply.ok || reply.events.empty() || reply.events.back().value("type", "") != "done") {
      std::cerr << "jsonl_export failed: " << reply.text << "\n";
      return 1;
    }
    best = std::min(best, ms);
#ifdef FENNOWICK_BENCH_DUCKDB
    std::filesystem::remove(duck_out);
    t = Clock::now();
    db.run(sql);
    duck_best = std::min(duck_best, ms_since(t));
#endif
  }
  std::filesystem::remove(duck_out);
  print({{"what", "export"},
         {"ms", best},
         {"threads", fw::viewer::export_threads_for(info["fileSize"].get<uint64_t>())},
         {"duckdb_ms", duck ? Json(duck_best) : Json(nullptr)},
         {"duckdb_threads", threads}});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: bench_jsonl generate|open|member|quick|page|once|duckdb|export PATH ...\n";
    return 2;
  }
  const std::string mode = argv[1], path = argv[2];
  auto arg = [&](int i, const char* fallback) { return std::string(argc > i ? argv[i] : fallback); };
  if (mode == "generate") return generate(path, std::stoull(arg(3, "1073741824")));
  if (mode == "open") return open(path, std::stoi(arg(3, "3")));
  if (mode == "member") return member(path, arg(3, "user.age"), arg(4, "42"), std::stoi(arg(5, "3")), arg(6, "eq"));
  if (mode == "quick") return quick(path, arg(3, "needle"), arg(4, "kept") == "kept", std::stoi(arg(5, "3")));
  if (mode == "page") return page(path, std::stoi(arg(3, "5")));
  if (mode == "once") return once(path, arg(3, "open"), std::stoull(arg(4, "0")), std::stoull(arg(5, "3")));
  if (mode == "duckdb") return duckdb(path, arg(3, "SELECT 1"), std::stoi(arg(4, "16")), std::stoi(arg(5, "3")));
  if (mode == "export" && argc >= 4) return export_pair(path, argv[3], std::stoi(arg(4, "16")), std::stoi(arg(5, "3")));
  std::cerr << "unknown mode " << mode << "\n";
  return 2;
}
