#!/usr/bin/env bash
# Builds the filter and export benchmark, generates (once, in the build
# folder) a file of about 1.3 GiB for the filters and a smaller one for the
# exports, and prints the tables of Fennowick beside DuckDB (the filters also
# on one core).
#   bench/parquet/run_parquet_filter_export_bench.sh [FILTER_ROWS] [EXPORT_ROWS]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$top/build/bench-parquet"
filter_rows="${1:-35000000}"
export_rows="${2:-5000000}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFENNOWICK_BUILD_SHELL=OFF \
  -DFENNOWICK_BUILD_WEBUI=OFF -DFENNOWICK_BUILD_TESTS=OFF -DFENNOWICK_BUILD_BENCH=ON \
  -DFENNOWICK_SUBSYSTEMS="columnar;parquet;parquet_viewer;viewer" >/dev/null
cmake --build "$build" --target bench_parquet bench_parquet_filter_export >/dev/null
for rows in "$filter_rows" "$export_rows"; do
  file="$build/bench-$rows.parquet"
  if [ ! -f "$file" ]; then
    echo "Generating $rows rows into $file …" >&2
    "$build/bench/parquet/bench_parquet" generate "$file" "$rows"
  fi
  ls -l "$file" >&2
done
"$build/bench/parquet/bench_parquet_filter_export" filter "$build/bench-$filter_rows.parquet" 3
# The same filters on one core, beside DuckDB on one thread.
taskset -c 0 "$build/bench/parquet/bench_parquet_filter_export" filter "$build/bench-$filter_rows.parquet" 3
"$build/bench/parquet/bench_parquet_filter_export" export "$build/bench-$export_rows.parquet" "$build/export-out" 2
