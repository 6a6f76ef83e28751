#!/usr/bin/env bash
# Builds the rewrite benchmark, generates a snappy file with DuckDB once
# (kept in the build folder) and prints the size and time of a Save As beside
# DuckDB's COPY, the two taking turns RUNS times (default 3).
#   bench/parquet/run_parquet_rewrite_bench.sh [ROWS [GROUP_ROWS [RUNS]]]
# With SAVE_ONCE=1 it runs one Save As alone, under PROFILE when given
# (e.g. PROFILE="perf record -g -o /tmp/save.perf").
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$top/build/bench-parquet"
rows="${1:-20000000}"
groups="${2:-0}"
runs="${3:-3}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFENNOWICK_BUILD_SHELL=OFF \
  -DFENNOWICK_BUILD_WEBUI=OFF -DFENNOWICK_BUILD_TESTS=OFF -DFENNOWICK_BUILD_BENCH=ON \
  -DFENNOWICK_SUBSYSTEMS="columnar;parquet;parquet_viewer;viewer" >/dev/null
cmake --build "$build" --target bench_parquet_rewrite >/dev/null
file="$build/rewrite-$rows-$groups.snappy.parquet"
if [ ! -f "$file" ]; then
  echo "Generating $rows rows into $file …" >&2
  "$build/bench/parquet/bench_parquet_rewrite" generate "$file" "$rows" "$groups"
fi
if [ "${SAVE_ONCE:-0}" = 1 ]; then
  ${PROFILE:-} "$build/bench/parquet/bench_parquet_rewrite" save "$file"
else
  "$build/bench/parquet/bench_parquet_rewrite" run "$file" "$runs"
fi
