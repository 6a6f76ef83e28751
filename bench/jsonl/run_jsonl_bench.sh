#!/usr/bin/env bash
# Benchmarks of the JSONL viewer on a generated file, warm page cache,
# printed as one table with each figure beside its peer:
#   line index build (at most 8 threads) against `wc -l`;
#   a member-equality filter (`k` = 500, a number, so every line is read)
#   against `jq -c 'select(.k == 500)'` and DuckDB read_json on every processor;
#   a case-sensitive quick search for a rare literal against `rg -c -F`.
#
#   bench/jsonl/run_jsonl_bench.sh [SIZE_GIB]      default: 1
#
# The file goes to $FENNOWICK_BENCH_DIR (default build/bench-jsonl/data) and
# is kept for the next run; it is never part of the repository.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$top"
size_gib="${1:-1}"
build="$top/build/bench-jsonl"
data="${FENNOWICK_BENCH_DIR:-$build/data}"
mkdir -p "$data"
f="$data/gen-${size_gib}g.jsonl"

if [ ! -f "$f" ]; then
  avail=$(($(df --output=avail -k "$data" | tail -1) * 1024))
  need=$(((size_gib + 1) * 1024 * 1024 * 1024))
  if [ "$avail" -lt "$need" ]; then
    echo "Not enough free disk in $data: $((avail >> 30)) GiB free, $((need >> 30)) GiB needed." >&2
    exit 1
  fi
fi

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFENNOWICK_BUILD_SHELL=OFF \
  -DFENNOWICK_BUILD_WEBUI=OFF -DFENNOWICK_BUILD_TESTS=OFF -DFENNOWICK_BUILD_BENCH=ON \
  -DFENNOWICK_SUBSYSTEMS="jsonl;viewer" >/dev/null
cmake --build "$build" --target bench_jsonl >/dev/null
driver="$build/bench/jsonl/bench_jsonl"

[ -f "$f" ] || "$driver" generate "$f" $((size_gib * 1024 * 1024 * 1024))
cat "$f" >/dev/null  # warm the page cache
bytes=$(stat -c %s "$f")

field() { python3 -c 'import json,sys; v=json.loads(sys.argv[1])[sys.argv[2]]; print("n/a" if v is None else (round(v,1) if isinstance(v,float) else v))' "$1" "$2"; }
best_ms() {  # best wall time of RUNS runs of a command, in ms
  local runs=$1
  shift
  local best=""
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null
    t1=$(date +%s%N)
    local ms=$(((t1 - t0) / 1000000))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

idx=$("$driver" index "$f" 3)
wc_ms=$(best_ms 3 wc -l "$f")
member=$("$driver" member "$f" k 500 3)
cores=$(nproc)
duck=$("$driver" duckdb "$f" k 500 "$cores")
jq_ms=n/a
if command -v jq >/dev/null; then jq_ms=$(best_ms 1 jq -c 'select(.k == 500)' "$f"); fi
quick=$("$driver" quick "$f" needle-7f3a 3)
rg_ms=n/a
if command -v rg >/dev/null; then rg_ms=$(best_ms 3 rg -c -F needle-7f3a "$f"); fi

echo
echo "JSONL viewer on a generated file of $(python3 -c "print(round($bytes/2**30,2))") GiB ($(field "$idx" lines) lines), warm cache, $(nproc) processors (the index uses at most 8 threads, filters one per processor)"
printf '%-34s | %12s | %s\n' "measure" "Fennowick" "peer"
echo "-----------------------------------+--------------+------------------------------------------"
printf '%-34s | %9s ms | %s ms (wc -l)\n' "line index build" "$(field "$idx" ms)" "$wc_ms"
printf '%-34s | %9s ms | %s ms (DuckDB read_json, $cores threads), %s ms (jq)\n' \
  "member filter k = 500 ($(field "$member" matches) lines)" "$(field "$member" ms)" "$(field "$duck" ms)" "$jq_ms"
printf '%-34s | %9s ms | %s ms (rg -c -F)\n' "quick search ($(field "$quick" matches) lines)" "$(field "$quick" ms)" \
  "$rg_ms"
echo
echo "Targets: index build faster than wc -l; member filter at least as fast as DuckDB; quick search at least as fast as rg."
