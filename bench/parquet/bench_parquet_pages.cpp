// The Parquet filters on files of different shapes, each beside DuckDB on
// the same file, printed as a table by bench/parquet/run_parquet_pages_bench.sh:
//
//   bench_parquet_pages generate DIR ROWS   writes the four files below into DIR
//   bench_parquet_pages run DIR [RUNS]      the table
//
// The files hold the same rows, written by our writer with its defaults
// (row groups of 1,048,576 rows, pages of about 1 MiB, ZSTD 1): id, a
// BIGINT; ts, a DOUBLE (id / 1000); t, a text of about 20 characters; k, a
// text of 1,000 values. Their shapes:
//   sorted-index     id ascending, a column index, dictionaries where they pay
//   sorted-noindex   the same without a column index
//   shuffled-index   id in a scrambled order (every value once), a column index
//   sorted-plain     as sorted-index, but every column without a dictionary
// A filter on a sorted column with a column index reads only the pages that
// can match (milliseconds); without the index, or on scrambled values, every
// row group whose statistics allow a match is read (a full scan). Ours runs
// through the commands (parquet_open, parquet_filter_start to its `done`
// event) on every core; DuckDB reads the same file with one thread and with
// sixteen. Every count of ours must equal DuckDB's.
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

struct Shape {
  const char* name;
  bool sorted, column_index, dictionary;
};
constexpr Shape kShapes[] = {{"sorted-index", true, true, true},
                             {"sorted-noindex", true, false, true},
                             {"shuffled-index", false, true, true},
                             {"sorted-plain", true, true, false}};

int write_file(const std::string& path, int64_t rows, const Shape& shape) {
  auto sink = fw::parquet::FileSink::create(path);
  if (!sink) {
    std::fprintf(stderr, "%s\n", sink.message().c_str());
    return 1;
  }
  auto schema = std::make_shared<col::Schema>();
  schema->fields = {col::field("id", col::int64(), false), col::field("ts", col::float64(), false),
                    col::field("t", col::utf8(), false), col::field("k", col::utf8(), false)};
  fw::parquet::WriterOptions opts;
  opts.column_index = shape.column_index;
  if (!shape.dictionary) opts.leaf_dictionary.assign(schema->fields.size(), false);
  auto writer = fw::parquet::ParquetWriter::open(**sink, *schema, std::nullopt, opts);
  if (!writer) {
    std::fprintf(stderr, "%s\n", writer.message().c_str());
    return 1;
  }
  const int64_t step = 1 << 20;
  for (int64_t at = 0; at < rows; at += step) {
    const int64_t n = std::min(step, rows - at);
    col::ArrayBuilder ids(col::int64()), ts(col::float64()), texts(col::utf8()), keys(col::utf8());
    for (int64_t i = at; i < at + n; ++i) {
      // A multiplier prime to every row count of the form 2^a 5^b: each id once.
      const int64_t id =
          shape.sorted
              ? i
              : static_cast<int64_t>((static_cast<unsigned __int128>(i) * 2654435761u) % static_cast<uint64_t>(rows));
      ids.append_value(id);
      ts.append_value(static_cast<double>(id) * 0.001);
      texts.append_string("text-" + std::to_string((id * 2654435761) % 1000000007));
      keys.append_string("k-" + std::to_string(id % 1000));
    }
    col::RecordBatch b{schema, n, {ids.finish(), ts.finish(), texts.finish(), keys.finish()}};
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
  for (const Shape& shape : kShapes)
    if (int rc = write_file(dir + "/" + shape.name + ".parquet", rows, shape)) return rc;
  return 0;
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
  const std::string first = dir + "/" + kShapes[0].name + ".parquet";
  Json info = open_local(first);
  const uint64_t rows = info.value("numRows", uint64_t{0});
  close_file(info);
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
      {"k = 'k-77' (1,000 values)",
       {{"predicates",
         {Json{{"kind", "text"}, {"column", 3}, {"op", "equals"}, {"value", "k-77"}, {"caseSensitive", true}}}}},
       "k = 'k-77'"},
  };
  std::printf("%llu rows a file; ours on %u threads (every core), DuckDB on the same file\n",
              static_cast<unsigned long long>(rows), cores());
  std::printf(
      "| filter | file shape | matches | ours | DuckDB (1 thread) | DuckDB (16 threads) | ratio to 16 threads |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  Duck one(1), many(16);
  for (const auto& c : cases) {
    for (const Shape& shape : kShapes) {
      const std::string path = dir + "/" + shape.name + ".parquet";
      Json file = open_local(path);
      const std::string sql =
          "SELECT file_row_number FROM read_parquet(" + sql_quoted(path) + ", file_row_number = true) WHERE " + c.where;
      // Each side once untimed, then in turns.
      run_filter(file["id"], c.spec);
      one.run(sql);
      many.run(sql);
      double ours = 1e300, t1 = 1e300, t16 = 1e300;
      uint64_t matches = 0, duck_matches = 0;
      for (int r = 0; r < runs; ++r) {
        ours =
            std::min(ours, best_ms(1, [&] { matches = run_filter(file["id"], c.spec).value("matches", uint64_t{0}); }));
        t1 = std::min(t1, best_ms(1, [&] { duck_matches = one.run(sql); }));
        t16 = std::min(t16, best_ms(1, [&] { many.run(sql); }));
      }
      close_file(file);
      if (matches != duck_matches) {
        std::fprintf(stderr, "%s on %s: %llu matches, DuckDB %llu\n", c.name.c_str(), shape.name,
                     static_cast<unsigned long long>(matches), static_cast<unsigned long long>(duck_matches));
        return 3;
      }
      std::printf("| %s | %s (%.0f MiB) | %llu | %.1f ms | %.1f ms | %.1f ms | %.2f |\n", c.name.c_str(), shape.name,
                  static_cast<double>(std::filesystem::file_size(path)) / (1 << 20),
                  static_cast<unsigned long long>(matches), ours, t1, t16, ours / t16);
    }
  }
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
