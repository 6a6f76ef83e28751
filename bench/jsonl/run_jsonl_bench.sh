#!/usr/bin/env bash
# Benchmarks of the JSONL viewer on a generated file, warm page cache, each
# figure the command the window sends up to its JSON answer (the filters to
# their done event), printed as one table beside its peer:
#   open (line index built afresh, columns sampled) against `wc -l` and
#   DuckDB's schema read of read_json;
#   a nested member filter (`user.age` = 42, a number, so every line is read)
#   and one that no line matches and whose text no literal can rule in
#   (`user.age` > 90), each against DuckDB read_json on every processor;
#   a quick search for a rare text, case kept and any case, against
#   `rg -c -F` and `rg -c -i -F`;
#   a page of 100 lines in the middle against DuckDB's LIMIT 100 OFFSET;
#   an export of every line to CSV against DuckDB's COPY … (FORMAT csv) on
#   16 threads, the two in turn, each run to a new file (removed after).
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
f="$data/gen2-${size_gib}g.jsonl"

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

cores=$(nproc)
read_json="read_json('{file}', format = 'newline_delimited')"
opened=$("$driver" open "$f" 3)
wc_ms=$(best_ms 3 wc -l "$f")
schema=$("$driver" duckdb "$f" "DESCRIBE SELECT * FROM $read_json" "$cores")
member=$("$driver" member "$f" user.age 42 3)
duck=$("$driver" duckdb "$f" "SELECT count(*) FROM $read_json WHERE \"user\".age = 42" "$cores")
member_gt=$("$driver" member "$f" user.age 90 3 gt)
duck_gt=$("$driver" duckdb "$f" "SELECT count(*) FROM $read_json WHERE \"user\".age > 90" "$cores")
quick=$("$driver" quick "$f" needle-7f3a kept 3)
quick_any=$("$driver" quick "$f" needle-7f3a any 3)
rg_ms=n/a
rg_i_ms=n/a
if command -v rg >/dev/null; then
  rg_ms=$(best_ms 3 rg -c -F needle-7f3a "$f")
  rg_i_ms=$(best_ms 3 rg -c -i -F needle-7f3a "$f")
fi
page=$("$driver" page "$f" 5)
duck_page=$("$driver" duckdb "$f" "SELECT * FROM $read_json LIMIT 100 OFFSET $(field "$page" start)" "$cores")
out="$data/export-out.csv"
trap 'rm -f "$out" "$out.duckdb.csv"' EXIT
exported=$("$driver" export "$f" "$out" 16 3)
rm -f "$out" "$out.duckdb.csv"

echo
echo "JSONL viewer on a generated file of $(python3 -c "print(round($bytes/2**30,2))") GiB ($bytes bytes, $(field "$opened" lines) lines), warm cache, $cores processors"
echo "Fennowick: each figure is the command up to its JSON answer; filters use one thread per processor ($(field "$member" threads)), the index at most 8. DuckDB: $cores threads."
printf '%-44s | %12s | %s\n' "measure" "Fennowick" "peer"
echo "---------------------------------------------+--------------+------------------------------------------"
printf '%-44s | %9s ms | %s ms (wc -l), %s ms (DuckDB schema read)\n' "open: index and columns (jsonl_open)" \
  "$(field "$opened" ms)" "$wc_ms" "$(field "$schema" ms)"
printf '%-44s | %9s ms | %s ms (DuckDB read_json, %s matches)\n' \
  "member filter user.age = 42 ($(field "$member" matches) lines)" "$(field "$member" ms)" "$(field "$duck" ms)" \
  "$(field "$duck" first)"
printf '%-44s | %9s ms | %s ms (DuckDB read_json, %s matches)\n' \
  "member filter user.age > 90 ($(field "$member_gt" matches) lines)" "$(field "$member_gt" ms)" "$(field "$duck_gt" ms)" \
  "$(field "$duck_gt" first)"
printf '%-44s | %9s ms | %s ms (rg -c -F)\n' "quick search, case kept ($(field "$quick" matches) lines)" \
  "$(field "$quick" ms)" "$rg_ms"
printf '%-44s | %9s ms | %s ms (rg -c -i -F)\n' "quick search, any case ($(field "$quick_any" matches) lines)" \
  "$(field "$quick_any" ms)" "$rg_i_ms"
printf '%-44s | %9s ms | %s ms (DuckDB LIMIT 100 OFFSET)\n' "page of 100 lines in the middle" "$(field "$page" ms)" \
  "$(field "$duck_page" ms)"
printf '%-44s | %9s ms | %s ms (DuckDB COPY csv, %s threads)\n' \
  "export to CSV ($(field "$exported" threads) threads)" "$(field "$exported" ms)" "$(field "$exported" duckdb_ms)" \
  "$(field "$exported" duckdb_threads)"
echo
echo "Targets: open faster than wc -l; member filter and export at least as fast as DuckDB; quick searches at least as fast as rg."
