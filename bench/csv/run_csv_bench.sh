#!/usr/bin/env bash
# Benchmarks of the CSV viewer on generated files, warm page cache, printed as
# one table. Each figure of ours is a command through the dispatcher with its
# JSON answer:
#   csv_open without a cached index (the index build) against `wc -l` and
#   DuckDB's count(*) over read_csv on as many threads; csv_open with the
#   cached index; csv_read_window at random rows (p50, p99).
#
#   bench/csv/run_csv_bench.sh [SIZE_GIB ...]      default: 1 4
#
# The files go to $FENNOWICK_BENCH_DIR (default build/bench-csv/data) and are
# kept for the next run; they are never part of the repository.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$top"
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(1 4)
build="$top/build/bench-csv"
data="${FENNOWICK_BENCH_DIR:-$build/data}"
mkdir -p "$data"

# Free disk: every missing file plus 1 GiB of room.
need=$((1024 * 1024 * 1024))
for g in "${sizes[@]}"; do
  [ -f "$data/gen-${g}g.csv" ] || need=$((need + g * 1024 * 1024 * 1024))
done
avail=$(($(df --output=avail -k "$data" | tail -1) * 1024))
if [ "$avail" -lt "$need" ]; then
  echo "Not enough free disk in $data: $((avail >> 30)) GiB free, $((need >> 30)) GiB needed." >&2
  exit 1
fi

# Build the driver (Release, only the CSV viewer).
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFENNOWICK_BUILD_SHELL=OFF \
  -DFENNOWICK_BUILD_WEBUI=OFF -DFENNOWICK_BUILD_TESTS=OFF -DFENNOWICK_BUILD_BENCH=ON \
  -DFENNOWICK_SUBSYSTEMS="csv;viewer" >/dev/null
cmake --build "$build" --target bench_csv >/dev/null
driver="$build/bench/csv/bench_csv"

# The index cache goes to a folder of the benchmark, not the user's.
export XDG_DATA_HOME="$data/xdg"
rm -rf "$XDG_DATA_HOME"

field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }
best_ms() {  # best wall time of three runs of a command, in ms
  local best=""
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null
    t1=$(date +%s%N)
    local ms=$(((t1 - t0) / 1000000))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

rows=()
for g in "${sizes[@]}"; do
  f="$data/gen-${g}g.csv"
  [ -f "$f" ] || "$driver" generate "$f" $((g * 1024 * 1024 * 1024))
  cat "$f" >/dev/null  # warm the page cache
  bytes=$(stat -c %s "$f")
  idx=$("$driver" index "$f" 3)
  wc_ms=$(best_ms wc -l "$f")
  threads=$(field "$idx" threads)
  duck=$("$driver" duckdb "$f" "$threads")
  reopen=$("$driver" reopen "$f" 10)
  pages=$("$driver" pages "$f" 2000)
  rows+=("$(printf '%7.2f GiB | %9.1f ms %6.2f GB/s | %8s ms | %12s ms | %12.1f ms | %6.2f ms | %6.2f ms' \
    "$(python3 -c "print($bytes/2**30)")" "$(field "$idx" ms)" "$(field "$idx" gbps)" "$wc_ms" \
    "$(python3 -c "import json;v=json.loads('$duck')['ms'];print('n/a' if v is None else round(v,1))")" \
    "$(field "$reopen" ms_median)" "$(field "$pages" p50_ms)" "$(field "$pages" p99_ms)")")
done

echo
echo "CSV viewer on generated files, warm cache, $(nproc) processors; the index build and DuckDB run ${threads:-?} threads"
printf '%11s | %-25s | %-11s | %-15s | %-15s | %-9s | %s\n' file "index build" "wc -l" "DuckDB count(*)" \
  "reopen (cached)" "page p50" "page p99"
echo "------------+---------------------------+-------------+-----------------+-----------------+-----------+----------"
for r in "${rows[@]}"; do echo "$r"; done
echo
echo "Targets: index build >= 2 GB/s and faster than wc -l; reopen of a 4 GiB file < 100 ms; page p99 < 10 ms."
