// The size of a Save As against its source, printed as a table by
// bench/parquet/run_parquet_rewrite_bench.sh:
//
//   bench_parquet_rewrite generate PATH ROWS [GROUP_ROWS]
//                                    writes a snappy file of 20 columns with DuckDB
//   bench_parquet_rewrite run PATH [RUNS]      saves it (one row deleted) beside itself,
//                                    RUNS times (default 3) in turn with DuckDB's COPY
//   bench_parquet_rewrite save PATH [TARGET]   one Save As alone (to profile it; TARGET kept)
//
// Ours is the window's Save As through the commands: parquet_open,
// parquet_toggle_delete_row and parquet_save to its `done` event.
// The rewrite keeps each column's codec; the target is a file within a few
// percent of its source, written in at most the time of DuckDB's COPY of the
// file (one row left out) at sixteen threads, printed beside it with the
// one-thread time; ours and the COPY at sixteen threads take turns and the
// best of each is printed (with the worst, for the noise). A save syncs its
// file before the rename and the COPY does not, so the COPY is also timed
// with an fsync of its file after it. Per column: compressed bytes, pages, and whether
// the chunks are dictionary-encoded, in the source and in the rewrite.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "parquet_bench_support.hpp"
#include "parquet_viewer/parquet_service.hpp"

namespace {

using namespace fw::parquet;

int generate(const std::string& path, long rows, long group_rows) {
  duckdb_database db = nullptr;
  duckdb_connection con = nullptr;
  duckdb_open(nullptr, &db);
  duckdb_connect(db, &con);
  std::string sql =
      "COPY (SELECT i::BIGINT AS c0, (i * 7 % 1000003)::INTEGER AS c1, i / 3.0 AS c2, "
      "'name-' || (i % 100000) AS c3, 'city-' || (i % 977) AS c4, DATE '2000-01-01' + (i % 9000)::INTEGER AS c5, "
      "TIMESTAMP '2020-01-01' + INTERVAL (i % 100000000) SECOND AS c6, (i % 3 = 0) AS c7, "
      "(i * 31 % 65536)::INTEGER AS c8, hash(i) % 1000000007 AS c9, (i % 1000) / 7.0 AS c10, "
      "md5(i::VARCHAR) AS c11, (i % 12)::INTEGER AS c12, i * 2 AS c13, 'x' || (i % 31) AS c14, "
      "(i % 100)::DOUBLE AS c15, CASE WHEN i % 5 = 0 THEN NULL ELSE i END AS c16, (i % 7)::SMALLINT AS c17, "
      "(i % 86400)::INTEGER AS c18, repeat('y', (i % 20)::INTEGER) AS c19 FROM range(0, " +
      std::to_string(rows) + ") r(i)) TO '" + path + "' (FORMAT parquet, COMPRESSION snappy" +
      (group_rows > 0 ? ", ROW_GROUP_SIZE " + std::to_string(group_rows) : std::string()) + ")";
  duckdb_result r;
  if (duckdb_query(con, sql.c_str(), &r) == DuckDBError) {
    std::fprintf(stderr, "DuckDB: %s\n", duckdb_result_error(&r));
    return 1;
  }
  duckdb_destroy_result(&r);
  duckdb_disconnect(&con);
  duckdb_close(&db);
  return 0;
}

struct ColumnSummary {
  uint64_t bytes = 0;
  uint64_t raw = 0;  // uncompressed
  uint64_t chunks = 0;
  uint64_t dictionary_chunks = 0;
  uint64_t pages = 0;
};

std::vector<ColumnSummary> summarize(const ParquetFile& file) {
  const auto& meta = file.metadata->file;
  std::vector<ColumnSummary> out(file.metadata->schema->leaves().size());
  for (size_t g = 0; g < meta.row_groups.size(); ++g) {
    for (size_t c = 0; c < out.size(); ++c) {
      const auto& md = *meta.row_groups[g].columns[c].meta_data;
      out[c].bytes += static_cast<uint64_t>(std::max<int64_t>(md.total_compressed_size, 0));
      out[c].raw += static_cast<uint64_t>(std::max<int64_t>(md.total_uncompressed_size, 0));
      ++out[c].chunks;
      if (md.dictionary_page_offset) ++out[c].dictionary_chunks;
      if (const auto* idx = file.metadata->offset_index(g, c); idx && *idx)
        out[c].pages += (*idx)->page_locations.size();
    }
  }
  return out;
}

namespace pb = fw::bench::parquet;

// The user's Save As: the file opened, one row deleted, saved under a new
// name, each a command to its answer (the save to its `done` event). Answers
// the seconds from the deletion to the `done` event.
double save_as(const std::string& path, const std::string& target) {
  const fw::Json info = pb::open_local(path);
  const std::string id = info["id"].get<std::string>();
  auto t0 = std::chrono::steady_clock::now();
  fw::bench::call("parquet_toggle_delete_row", {{"id", id}, {"row", 0}});
  pb::run_job("parquet_save", {{"id", id}, {"dest", target}});
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  pb::close_file(info);
  return secs;
}

// Processor seconds of the whole process so far (every thread, user and
// system): on a shared machine they move less than the wall time.
double cpu_secs() {
  struct rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

uint64_t size_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// One Save As; the new file is kept when its path is given.
int save_once(const std::string& path, const std::string& keep) {
  const std::string target = keep.empty() ? path + ".rewrite.parquet" : keep;
  const double cpu = cpu_secs();
  const double secs = save_as(path, target);
  std::printf("Save As: %.3f s (%.1f processor s), %llu bytes\n", secs, cpu_secs() - cpu,
              static_cast<unsigned long long>(size_of(target)));
  if (keep.empty()) std::remove(target.c_str());
  return 0;
}

int run(const std::string& path, int runs) {
  auto file = parquet_open_local(path);
  if (!file) {
    std::fprintf(stderr, "%s\n", file.message().c_str());
    return 1;
  }
  const std::string target = path + ".rewrite.parquet";
  double secs = save_as(path, target);
  auto saved = parquet_open_local(target);
  if (!saved) {
    std::fprintf(stderr, "%s\n", saved.message().c_str());
    return 1;
  }
  auto a = summarize(**file), b = summarize(**saved);
  const auto& leaves = (*file)->metadata->schema->leaves();
  std::printf(
      "| column | source bytes (uncompressed) | rewrite bytes (uncompressed) | ratio | source pages | rewrite pages | "
      "dictionary chunks |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (size_t c = 0; c < a.size(); ++c)
    std::printf("| %s | %llu (%llu) | %llu (%llu) | %.3f | %llu | %llu | %llu/%llu → %llu/%llu |\n",
                leaves[c].dotted_path.c_str(), static_cast<unsigned long long>(a[c].bytes),
                static_cast<unsigned long long>(a[c].raw), static_cast<unsigned long long>(b[c].bytes),
                static_cast<unsigned long long>(b[c].raw),
                a[c].bytes ? static_cast<double>(b[c].bytes) / static_cast<double>(a[c].bytes) : 0.0,
                static_cast<unsigned long long>(a[c].pages), static_cast<unsigned long long>(b[c].pages),
                static_cast<unsigned long long>(a[c].dictionary_chunks), static_cast<unsigned long long>(a[c].chunks),
                static_cast<unsigned long long>(b[c].dictionary_chunks), static_cast<unsigned long long>(b[c].chunks));
  const double ratio = static_cast<double>((*saved)->file_size) / static_cast<double>((*file)->file_size);
  std::printf("\n| file | source | rewrite | ratio | target |\n|---|---|---|---|---|\n");
  std::printf("| bytes | %llu | %llu | %.3f | at most 1.05 |\n", static_cast<unsigned long long>((*file)->file_size),
              static_cast<unsigned long long>((*saved)->file_size), ratio);
  std::printf("| row groups | %zu | %zu | | |\n", (*file)->num_row_groups(), (*saved)->num_row_groups());
  const uint64_t ours_bytes = (*saved)->file_size;
  saved->reset();
  std::remove(target.c_str());
  // DuckDB's COPY of the same rows (the first left out) with the same codec.
  // A save ends with its file on the disk; DuckDB's COPY leaves it in the
  // page cache. `copy_sync` is what an fsync of DuckDB's file then takes.
  uint64_t duck_bytes = 0;
  double copy_cpu = 0, copy_sync = 0;
  auto copy_secs = [&](int threads) {
    pb::Duck duck(threads);
    const double cpu = cpu_secs();
    const std::string sql = "COPY (SELECT * EXCLUDE (file_row_number) FROM read_parquet(" + pb::sql_quoted(path) +
                            ", file_row_number = true) WHERE file_row_number <> 0) TO " + pb::sql_quoted(target) +
                            " (FORMAT parquet, COMPRESSION snappy)";
    auto t = std::chrono::steady_clock::now();
    duck.run(sql);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    copy_cpu = cpu_secs() - cpu;
    duck_bytes = size_of(target);
    auto synced = std::chrono::steady_clock::now();
    if (int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC); fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
    copy_sync = std::chrono::duration<double>(std::chrono::steady_clock::now() - synced).count();
    std::remove(target.c_str());
    return s;
  };
  // Ours and the COPY at sixteen threads take turns, so that a load that
  // comes and goes weighs on both; the first Save As above warmed the page
  // cache for either.
  double ours_best = secs, ours_worst = secs, many_best = 1e300, many_worst = 0;
  double ours_cpu = 1e300, many_cpu = 1e300, durable_best = 1e300;
  for (int r = 0; r < runs; ++r) {
    const double m = copy_secs(16);
    many_best = std::min(many_best, m);
    many_worst = std::max(many_worst, m);
    durable_best = std::min(durable_best, m + copy_sync);
    many_cpu = std::min(many_cpu, copy_cpu);
    if (r + 1 == runs) break;
    const double cpu = cpu_secs();
    const double o = save_as(path, target);
    ours_cpu = std::min(ours_cpu, cpu_secs() - cpu);
    std::remove(target.c_str());
    ours_best = std::min(ours_best, o);
    ours_worst = std::max(ours_worst, o);
  }
  if (runs == 1) ours_cpu = 0;
  const double one = copy_secs(1);
  std::printf("| file bytes | Fennowick | DuckDB COPY | ratio |\n|---|---|---|---|\n");
  std::printf("| %.1f MiB source | %llu | %llu | %.3f |\n", static_cast<double>((*file)->file_size) / 1048576.0,
              static_cast<unsigned long long>(ours_bytes), static_cast<unsigned long long>(duck_bytes),
              duck_bytes ? static_cast<double>(ours_bytes) / static_cast<double>(duck_bytes) : 0.0);
  std::printf(
      "\n| Save As with one row deleted (parquet_toggle_delete_row, parquet_save), best of %d (worst) | Fennowick | "
      "DuckDB COPY (1 thread) | DuckDB COPY (16 threads) | ratio to 16 threads | target |\n|---|---|---|---|---|---|\n",
      runs);
  std::printf(
      "| %.1f MiB, %llu rows, %zu row groups; ours on %u threads | %.2f s (%.2f) | %.2f s | %.2f s (%.2f) | %.2f | at "
      "most 1.0 |\n"
      "| processor seconds, least of the runs | %.1f | %.1f | %.1f | %.2f | |\n"
      "| the COPY at 16 threads, then an fsync of its file (on the disk, as a save leaves it) | | | %.2f s | %.2f | "
      "|\n",
      static_cast<double>((*file)->file_size) / 1048576.0, static_cast<unsigned long long>((*file)->num_rows()),
      (*file)->num_row_groups(), pb::cores(), ours_best, ours_worst, one, many_best, many_worst, ours_best / many_best,
      ours_cpu, copy_cpu, many_cpu, ours_cpu / many_cpu, durable_best, ours_best / durable_best);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "generate")
    return generate(argv[2], std::atol(argv[3]), argc >= 5 ? std::atol(argv[4]) : 0);
  if (argc >= 3 && std::string(argv[1]) == "run") return run(argv[2], argc >= 4 ? std::max(1, std::atoi(argv[3])) : 3);
  if (argc >= 3 && std::string(argv[1]) == "save") return save_once(argv[2], argc >= 4 ? argv[3] : "");
  std::fprintf(stderr,
               "usage: bench_parquet_rewrite generate PATH ROWS [GROUP_ROWS] | run PATH [RUNS] | save PATH [TARGET]\n");
  return 64;
}
