#!/usr/bin/env bash
# Builds the file-shape benchmark, generates (once, in the build folder) the
# same rows sorted or scrambled, with a column index or without, with
# dictionaries or plain, and prints the filters of Fennowick on each file
# beside DuckDB on the same file: which shape gives which figure.
#   bench/parquet/run_parquet_pages_bench.sh [ROWS [RUNS]]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$top/build/bench-parquet"
rows="${1:-20000000}"
runs="${2:-5}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFENNOWICK_BUILD_SHELL=OFF \
  -DFENNOWICK_BUILD_WEBUI=OFF -DFENNOWICK_BUILD_TESTS=OFF -DFENNOWICK_BUILD_BENCH=ON \
  -DFENNOWICK_SUBSYSTEMS="columnar;parquet;parquet_viewer;viewer" >/dev/null
cmake --build "$build" --target bench_parquet_pages >/dev/null
dir="$build/shapes-$rows"
if [ ! -f "$dir/sorted-plain.parquet" ]; then
  echo "Generating $rows rows into $dir …" >&2
  "$build/bench/parquet/bench_parquet_pages" generate "$dir" "$rows"
fi
"$build/bench/parquet/bench_parquet_pages" run "$dir" "$runs"
