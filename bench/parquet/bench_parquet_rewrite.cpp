// The size of a Save As against its source, printed as a table by
// bench/parquet/run_parquet_rewrite_bench.sh:
//
//   bench_parquet_rewrite generate PATH ROWS [GROUP_ROWS]
//                                    writes a snappy file of 20 columns with DuckDB
//   bench_parquet_rewrite run PATH             saves it (one row deleted) beside itself
//
// Ours is the window's Save As through the commands: parquet_open,
// parquet_toggle_delete_row and parquet_save to its `done` event.
// The rewrite keeps each column's codec; the target is a file within a few
// percent of its source, written in at most the time of DuckDB's COPY of the
// file (one row left out) at sixteen threads, printed beside it with the
// one-thread time. Per column: compressed bytes, pages, and whether
// the chunks are dictionary-encoded, in the source and in the rewrite.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "parquet/parquet_service.hpp"
#include "parquet_bench_support.hpp"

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

int run(const std::string& path) {
  auto file = parquet_open_local(path);
  if (!file) {
    std::fprintf(stderr, "%s\n", file.message().c_str());
    return 1;
  }
  const std::string target = path + ".rewrite.parquet";
  // The user's Save As: the file opened, one row deleted, saved under a new
  // name, each a command to its answer (the save to its `done` event).
  namespace pb = fw::bench::parquet;
  const fw::Json info = pb::open_local(path);
  const std::string id = info["id"].get<std::string>();
  auto t0 = std::chrono::steady_clock::now();
  fw::bench::call("parquet_toggle_delete_row", {{"id", id}, {"row", 0}});
  pb::run_job("parquet_save", {{"id", id}, {"dest", target}});
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  pb::close_file(info);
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
  std::remove(target.c_str());
  // DuckDB's COPY of the same rows (the first left out) with the same codec.
  auto copy_secs = [&](int threads) {
    pb::Duck duck(threads);
    const std::string sql = "COPY (SELECT * EXCLUDE (file_row_number) FROM read_parquet(" + pb::sql_quoted(path) +
                            ", file_row_number = true) WHERE file_row_number <> 0) TO " + pb::sql_quoted(target) +
                            " (FORMAT parquet, COMPRESSION snappy)";
    auto t = std::chrono::steady_clock::now();
    duck.run(sql);
    std::remove(target.c_str());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  };
  const double one = copy_secs(1), many = copy_secs(16);
  std::printf(
      "\n| Save As with one row deleted (parquet_toggle_delete_row, parquet_save) | Fennowick | DuckDB COPY (1 thread) "
      "| DuckDB COPY (16 threads) | "
      "ratio to 16 threads | target |\n|---|---|---|---|---|---|\n");
  std::printf(
      "| %.1f MiB, %llu rows, %zu row groups; ours on %u threads | %.2f s | %.2f s | %.2f s | %.2f | at most 1.0 |\n",
      static_cast<double>((*file)->file_size) / 1048576.0, static_cast<unsigned long long>((*file)->num_rows()),
      (*file)->num_row_groups(), pb::cores(), secs, one, many, secs / many);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "generate")
    return generate(argv[2], std::atol(argv[3]), argc >= 5 ? std::atol(argv[4]) : 0);
  if (argc >= 3 && std::string(argv[1]) == "run") return run(argv[2]);
  std::fprintf(stderr, "usage: bench_parquet_rewrite generate PATH ROWS [GROUP_ROWS] | run PATH\n");
  return 64;
}
