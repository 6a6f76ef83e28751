// Filters on sorted columns, with and without a column index, beside
// DuckDB, printed as a table by bench/parquet/run_parquet_pages_bench.sh:
//
//   bench_parquet_pages generate DIR ROWS   writes DIR/indexed.parquet and DIR/plain.parquet
//   bench_parquet_pages run DIR [RUNS]      the table
//
// Both files hold the same rows, written by our writer with its defaults
// (row groups of 1,048,576 rows, pages of about 1 MiB, ZSTD 1): id, a
// BIGINT ascending; ts, a DOUBLE ascending; t, a text of about 20
// characters. One has a column index, the other not. Ours runs through the
// commands (parquet_open, parquet_filter_start to its `done` event) on every
// core; DuckDB reads the indexed file with one thread and with sixteen.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "parquet/writer.hpp"
#include "parquet_bench_support.hpp"

namespace {

using fw::Json;
using fw::bench::best_ms;
using namespace fw::bench::parquet;
namespace col = fw::columnar;

int write_file(const std::string& path, int64_t rows, bool column_index) {
  auto sink = fw::parquet::FileSink::create(path);
  if (!sink) {
    std::fprintf(stderr, "%s\n", sink.message().c_str());
    return 1;
  }
  auto schema = std::make_shared<col::Schema>();
  schema->fields = {col::field("id", col::int64(), false), col::field("ts", col::float64(), false),
                    col::field("t", col::utf8(), false)};
  fw::parquet::WriterOptions opts;
  opts.column_index = column_index;
  auto writer = fw::parquet::ParquetWriter::open(**sink, *schema, std::nullopt, opts);
  if (!writer) {
    std::fprintf(stderr, "%s\n", writer.message().c_str());
    return 1;
  }
  const int64_t step = 1 << 20;
  for (int64_t at = 0; at < rows; at += step) {
    const int64_t n = std::min(step, rows - at);
    col::ArrayBuilder ids(col::int64()), ts(col::float64()), texts(col::utf8());
    for (int64_t i = at; i < at + n; ++i) {
      ids.append_value(i);
      ts.append_value(static_cast<double>(i) * 0.001);
      texts.append_string("text-" + std::to_string((i * 2654435761) % 1000000007));
    }
    col::RecordBatch b{schema, n, {ids.finish(), ts.finish(), texts.finish()}};
    if (auto st = (*writer)->write(b); !st) {
      std::fprintf(stderr, "%s\n", st.message().c_str());
      return 1;
    }
  }
  if (auto st = (*writer)->close(); !st) {
    std::fprintf(stderr, "%s\n", st.message().c_str());
    return 1;
  }
  return (*sink)->close() ? 0 : 1;
}

int generate(const std::string& dir, int64_t rows) {
  std::filesystem::create_directories(dir);
  if (int rc = write_file(dir + "/indexed.parquet", rows, true)) return rc;
  return write_file(dir + "/plain.parquet", rows, false);
}

struct Case {
  std::string name;
  Json spec;
  std::string where;
};

Json compare(int column, const char* op, const std::string& value) {
  return {{"kind", "compare"}, {"column", column}, {"op", op}, {"value", value}};
}

int run(const std::string& dir, int runs) {
  const std::string indexed = dir + "/indexed.parquet", plain = dir + "/plain.parquet";
  Json with = open_local(indexed), without = open_local(plain);
  const uint64_t rows = with.value("numRows", uint64_t{0});
  const std::string mid = std::to_string(rows / 2 + 12345);
  const std::string run_end = std::to_string(rows / 2 + 12345 + 50000);
  const std::string ts_value = std::to_string(static_cast<double>(rows / 3 + 777) * 0.001);
  const std::vector<Case> cases = {
      {"id = " + mid, {{"predicates", {compare(0, "eq", mid)}}}, "id = " + mid},
      {"id in a run of 50,000",
       {{"predicates", {compare(0, "gte", mid), compare(0, "lt", run_end)}}},
       "id >= " + mid + " AND id < " + run_end},
      {"ts = " + ts_value, {{"predicates", {compare(1, "eq", ts_value)}}}, "ts = " + ts_value},
      {"id in a run of 50,000 and t contains '77'",
       {{"predicates",
         {compare(0, "gte", mid), compare(0, "lt", run_end),
          Json{{"kind", "text"}, {"column", 2}, {"op", "contains"}, {"value", "77"}, {"caseSensitive", true}}}}},
       "id >= " + mid + " AND id < " + run_end + " AND contains(t, '77')"},
  };
  std::printf("%llu rows; with column index %.0f MiB, without %.0f MiB; ours on %u threads (every core)\n",
              static_cast<unsigned long long>(rows),
              static_cast<double>(std::filesystem::file_size(indexed)) / (1 << 20),
              static_cast<double>(std::filesystem::file_size(plain)) / (1 << 20), cores());
  std::printf("| filter | matches | ours, column index | ours, none | DuckDB (1 thread) | DuckDB (16 threads) |\n");
  std::printf("|---|---|---|---|---|---|\n");
  Duck one(1), many(16);
  for (const auto& c : cases) {
    const std::string sql = "SELECT file_row_number FROM read_parquet(" + sql_quoted(indexed) +
                            ", file_row_number = true) WHERE " + c.where;
    // Each side once untimed, then in turns.
    run_filter(with["id"], c.spec);
    run_filter(without["id"], c.spec);
    one.run(sql);
    many.run(sql);
    double ours = 1e300, bare = 1e300, t1 = 1e300, t16 = 1e300;
    uint64_t matches = 0, bare_matches = 0, duck_matches = 0;
    for (int r = 0; r < runs; ++r) {
      ours =
          std::min(ours, best_ms(1, [&] { matches = run_filter(with["id"], c.spec).value("matches", uint64_t{0}); }));
      bare = std::min(
          bare, best_ms(1, [&] { bare_matches = run_filter(without["id"], c.spec).value("matches", uint64_t{0}); }));
      t1 = std::min(t1, best_ms(1, [&] { duck_matches = one.run(sql); }));
      t16 = std::min(t16, best_ms(1, [&] { many.run(sql); }));
    }
    if (matches != duck_matches || bare_matches != duck_matches) {
      std::fprintf(stderr, "%s: %llu and %llu matches, DuckDB %llu\n", c.name.c_str(),
                   static_cast<unsigned long long>(matches), static_cast<unsigned long long>(bare_matches),
                   static_cast<unsigned long long>(duck_matches));
      return 3;
    }
    std::printf("| %s | %llu | %.1f ms | %.1f ms | %.1f ms | %.1f ms |\n", c.name.c_str(),
                static_cast<unsigned long long>(matches), ours, bare, t1, t16);
  }
  close_file(with);
  close_file(without);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc >= 2 ? argv[1] : "";
  if (argc >= 4 && mode == "generate") return generate(argv[2], std::atoll(argv[3]));
  if (argc >= 3 && mode == "run") return run(argv[2], argc >= 4 ? std::atoi(argv[3]) : 5);
  std::fprintf(stderr, "usage: bench_parquet_pages generate DIR ROWS | run DIR [RUNS]\n");
  return 64;
}
