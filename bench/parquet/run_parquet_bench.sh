#!/usr/bin/env bash
# Builds the Parquet benchmark, generates a file of about 1.3 GiB once (kept
# in the build folder) and prints the table of Fennowick beside DuckDB.
#   bench/parquet/run_parquet_bench.sh [ROWS]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$top/build/bench-parquet"
rows="${1:-35000000}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFENNOWICK_BUILD_SHELL=OFF \
  -DFENNOWICK_BUILD_WEBUI=OFF -DFENNOWICK_BUILD_TESTS=OFF -DFENNOWICK_BUILD_BENCH=ON \
  -DFENNOWICK_SUBSYSTEMS="columnar;parquet;parquet_viewer;viewer" >/dev/null
cmake --build "$build" --target bench_parquet >/dev/null
file="$build/bench-$rows.parquet"
if [ ! -f "$file" ]; then
  echo "Generating $rows rows into $file …" >&2
  "$build/bench/parquet/bench_parquet" generate "$file" "$rows"
fi
ls -l "$file" >&2
"$build/bench/parquet/bench_parquet" run "$file" 3
