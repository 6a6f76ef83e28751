// The Parquet viewer's filters and exports beside DuckDB, printed as tables
// by bench/parquet/run_parquet_filter_export_bench.sh:
//
//   bench_parquet_filter_export filter PATH [RUNS [NAME]]  integer, double and text filters (those
//                                                          whose name holds NAME)
//   bench_parquet_filter_export export PATH OUTDIR [RUNS [csv|parquet]]  whole file to CSV and
//                                                          Parquet (zstd), or to one of them; to
//                                                          Parquet also from a Snappy copy
//   bench_parquet_filter_export filter-once PATH FILTER_JSON [RUNS]       ours alone (profiling)
//   bench_parquet_filter_export export-once PATH TARGET csv|json|parquet [RUNS]  ours alone (profiling)
//   bench_parquet_filter_export snappy-copy PATH TARGET    DuckDB's Snappy copy of PATH, the source
//                                                          of the export that encodes every chunk
//
// Each figure of ours is the command the window sends: parquet_filter_start
// to its `done` event, parquet_export to its `done` event, on a file opened
// with parquet_open. Our scans use every core (the count is printed); DuckDB
// runs with one thread and with sixteen, and the target is its sixteen-thread
// time. Under `taskset -c N` (one core allowed) the filters print ours on
// that core beside DuckDB on one thread instead, with the target of 1.2
// times DuckDB's time. Each side runs each filter once untimed before the
// timed runs. The files come from
// `bench_parquet generate` (20 columns written by DuckDB in row order, none
// sorted by the filtered values; c1 an INTEGER and c11 a 32-character hex
// text, both plain; c4 a text of 977 values and c10 a DOUBLE of 1,000,
// both with dictionaries). bench_parquet_pages shows the same filters on
// sorted, indexed and plain files.
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "parquet_bench_support.hpp"

namespace {

using fw::Json;
using fw::bench::best_ms;
using namespace fw::bench::parquet;

// Whether this process may run on one core only (taskset).
bool one_core() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) == 1;
}

// The machine's load averages over 1, 5 and 15 minutes, for the figures'
// context on a shared machine.
std::string load_text() {
  double load[3];
  if (getloadavg(load, 3) != 3) return "load unknown";
  char text[64];
  std::snprintf(text, sizeof text, "load %.1f, %.1f, %.1f", load[0], load[1], load[2]);
  return text;
}

void header_row(uint64_t rows, const std::string& path) {
  std::printf("%llu rows, %.0f MiB (%s); ours through the commands ", static_cast<unsigned long long>(rows),
              static_cast<double>(std::filesystem::file_size(path)) / (1 << 20), load_text().c_str());
  if (one_core()) {
    std::printf("on one core (taskset), DuckDB on one thread.\n");
    std::printf("| measurement | Fennowick (1 core) | DuckDB (1 thread) | ratio | target |\n");
    std::printf("|---|---|---|---|---|\n");
    return;
  }
  std::printf("on %u threads (every core).\n", cores());
  std::printf("| measurement | Fennowick | DuckDB (1 thread) | DuckDB (16 threads) | ratio to 16 threads | target |\n");
  std::printf("|---|---|---|---|---|---|\n");
}

void row(const std::string& what, double ours, double one, double many) {
  if (one_core()) {
    std::printf("| %s | %.0f ms | %.0f ms | %.2f | at most 1.2 |\n", what.c_str(), ours, one, ours / one);
    return;
  }
  std::printf("| %s | %.0f ms | %.0f ms | %.0f ms | %.2f | at most 1.0 |\n", what.c_str(), ours, one, many,
              ours / many);
}

struct FilterCase {
  const char* name;
  const char* filter_json;
  const char* where;
};

const FilterCase kFilters[] = {
    {"integer filter c1 < 10000", R"({"predicates":[{"kind":"compare","column":1,"op":"lt","value":"10000"}]})",
     "c1 < 10000"},
    {"full scan of a double, c10 = 0.5", R"({"predicates":[{"kind":"compare","column":10,"op":"eq","value":"0.5"}]})",
     "c10 = 0.5"},
    {"dictionary text filter c4 contains 'Y-97' (any case)",
     R"({"predicates":[{"kind":"text","column":4,"op":"contains","value":"Y-97"}]})", "c4 ILIKE '%y-97%'"},
    {"text filter c11 contains 'abc' (any case)",
     R"({"predicates":[{"kind":"text","column":11,"op":"contains","value":"abc"}]})", "c11 ILIKE '%abc%'"},
};

int filter(const std::string& path, int runs, const std::string& only = "") {
  Json info = open_local(path);
  const std::string id = info["id"].get<std::string>();
  const uint64_t rows = info.value("numRows", uint64_t{0});
  header_row(rows, path);
  Duck one(1), many(16);
  for (const auto& c : kFilters) {
    if (!only.empty() && std::string(c.name).find(only) == std::string::npos) continue;
    const Json filter_json = Json::parse(c.filter_json);
    const std::string sql =
        "SELECT file_row_number FROM read_parquet(" + sql_quoted(path) + ", file_row_number = true) WHERE " + c.where;
    // One run of each, untimed, first: the first scan of a process pays for
    // its threads' fresh heaps, which a window open for a while has long
    // paid; DuckDB gets the same.
    run_filter(id, filter_json);
    one.run(sql);
    if (!one_core()) many.run(sql);
    // The sides take turns, so that a load that comes and goes on a shared
    // machine weighs on both alike.
    uint64_t ours_matches = 0, duck_matches = 0;
    double ours = 1e300, t1 = 1e300, t16 = one_core() ? 0 : 1e300;
    for (int r = 0; r < runs; ++r) {
      ours =
          std::min(ours, best_ms(1, [&] { ours_matches = run_filter(id, filter_json).value("matches", uint64_t{0}); }));
      t1 = std::min(t1, best_ms(1, [&] { duck_matches = one.run(sql); }));
      if (!one_core()) t16 = std::min(t16, best_ms(1, [&] { many.run(sql); }));
    }
    if (ours_matches != duck_matches) {
      std::fprintf(stderr, "%s: %llu matches, DuckDB %llu\n", c.name, static_cast<unsigned long long>(ours_matches),
                   static_cast<unsigned long long>(duck_matches));
      return 3;
    }
    row(std::string(c.name) + ", " + std::to_string(ours_matches) + " of " + std::to_string(rows) + " rows", ours, t1,
        t16);
  }
  close_file(info);
  return 0;
}

// Runs parquet_export to its end event; answers the rows written.
uint64_t run_export(const std::string& id, const Json& options) {
  return run_job("parquet_export", {{"id", id}, {"options", options}}).value("rowsWritten", uint64_t{0});
}

// One export of `path` beside DuckDB's COPY of it: one untimed run of each
// side first (fresh heaps and threads); then the sides take turns, so that a
// load that comes and goes on a shared machine weighs on all of them alike.
void export_row(Duck& one, Duck& many, const std::string& path, const std::string& outdir, const char* format,
                const std::string& shape, int runs) {
  Json info = open_local(path);
  const std::string id = info["id"].get<std::string>();
  const bool csv = std::string(format) == "csv";
  const std::string ours_path = outdir + (csv ? "/ours.csv" : "/ours.parquet");
  const std::string target = outdir + (csv ? "/duck.csv" : "/duck.parquet");
  const std::string sql = "COPY (SELECT * FROM read_parquet(" + sql_quoted(path) + ")) TO " + sql_quoted(target) +
                          (csv ? " (FORMAT csv, HEADER)" : " (FORMAT parquet, COMPRESSION zstd, COMPRESSION_LEVEL 1)");
  uint64_t written = run_export(id, {{"format", format}, {"path", ours_path}});
  one.run(sql);
  many.run(sql);
  double ours = 1e300, t1 = 1e300, t16 = 1e300;
  for (int r = 0; r < runs; ++r) {
    ours = std::min(ours, best_ms(1, [&] { written = run_export(id, {{"format", format}, {"path", ours_path}}); }));
    t1 = std::min(t1, best_ms(1, [&] { one.run(sql); }));
    t16 = std::min(t16, best_ms(1, [&] { many.run(sql); }));
  }
  auto size = [](const std::string& p) { return std::filesystem::file_size(p) >> 20; };
  row(std::string("parquet_export of ") + std::to_string(written) + " rows x 20 columns to " +
          (csv ? "CSV" : "Parquet (zstd 1)") + shape + " (" + std::to_string(size(ours_path)) + " MiB; DuckDB's " +
          std::to_string(size(target)) + " MiB)",
      ours, t1, t16);
  std::filesystem::remove(ours_path);
  std::filesystem::remove(target);
  close_file(info);
}

// The file to CSV and to Parquet; to Parquet also from a Snappy copy of it
// (made in OUTDIR for the run), whose every column chunk is decoded and
// encoded again, where the file's own Zstandard chunks are copied as they are.
int export_bench(const std::string& path, const std::string& outdir, int runs, const std::string& only) {
  std::filesystem::create_directories(outdir);
  {
    Json info = open_local(path);
    header_row(info.value("numRows", uint64_t{0}), path);
    close_file(info);
  }
  Duck one(1), many(16);
  if (only.empty() || only == "csv") export_row(one, many, path, outdir, "csv", "", runs);
  if (!only.empty() && only != "parquet") {
    std::printf("(%s at the end)\n", load_text().c_str());
    return 0;
  }
  export_row(one, many, path, outdir, "parquet", ", from zstd (chunks copied)", runs);
  const std::string snappy = outdir + "/source-snappy.parquet";
  many.run("COPY (SELECT * FROM read_parquet(" + sql_quoted(path) + ")) TO " + sql_quoted(snappy) +
           " (FORMAT parquet, COMPRESSION snappy)");
  export_row(one, many, snappy, outdir, "parquet",
             ", from a Snappy copy of " + std::to_string(std::filesystem::file_size(snappy) >> 20) +
                 " MiB (every chunk encoded again)",
             runs);
  std::filesystem::remove(snappy);
  std::printf("(%s at the end)\n", load_text().c_str());
  return 0;
}

// One filter of ours alone, for a profiler.
int filter_once(const std::string& path, const std::string& filter_json, int runs) {
  Json info = open_local(path);
  const std::string id = info["id"].get<std::string>();
  uint64_t matches = 0;
  double ms = best_ms(runs, [&] { matches = run_filter(id, Json::parse(filter_json)).value("matches", uint64_t{0}); });
  std::printf("%.0f ms, %llu matches\n", ms, static_cast<unsigned long long>(matches));
  return 0;
}

// Exports of ours alone, for a profiler: the best of RUNS.
int export_once(const std::string& path, const std::string& target, const std::string& format, int runs) {
  Json info = open_local(path);
  const std::string id = info["id"].get<std::string>();
  double ms = best_ms(runs, [&] { run_export(id, {{"format", format}, {"path", target}}); });
  std::printf("%.0f ms\n", ms);
  return 0;
}

// DuckDB's Snappy copy of `path`, so that export-once can profile the
// export that decodes and encodes every chunk.
int snappy_copy(const std::string& path, const std::string& target) {
  Duck many(16);
  many.run("COPY (SELECT * FROM read_parquet(" + sql_quoted(path) + ")) TO " + sql_quoted(target) +
           " (FORMAT parquet, COMPRESSION snappy)");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc >= 2 ? argv[1] : "";
  if (argc >= 5 && mode == "export-once")
    return export_once(argv[2], argv[3], argv[4], argc >= 6 ? std::max(1, std::atoi(argv[5])) : 1);
  if (argc >= 4 && mode == "snappy-copy") return snappy_copy(argv[2], argv[3]);
  if (argc >= 4 && mode == "filter-once") return filter_once(argv[2], argv[3], argc >= 5 ? std::atoi(argv[4]) : 1);
  if (argc >= 3 && mode == "filter")
    return filter(argv[2], argc >= 4 ? std::atoi(argv[3]) : 3, argc >= 5 ? argv[4] : "");
  if (argc >= 4 && mode == "export")
    return export_bench(argv[2], argv[3], argc >= 5 ? std::atoi(argv[4]) : 2, argc >= 6 ? argv[5] : "");
  std::fprintf(stderr,
               "usage: bench_parquet_filter_export filter PATH [RUNS [NAME]] | export PATH OUTDIR [RUNS [FORMAT]] |\n"
               "       filter-once PATH FILTER_JSON [RUNS] | export-once PATH TARGET csv|json|parquet [RUNS] |\n"
               "       snappy-copy PATH TARGET\n");
  return 64;
}
