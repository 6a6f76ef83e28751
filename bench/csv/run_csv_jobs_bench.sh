#!/usr/bin/env bash
# The CSV viewer's long jobs side by side with their peers, in one run on the
# same generated file with a warm page cache:
#   a selective literal quick search        against  rg -c -F
#   the same quick search ignoring case      against  rg -c -i
#   a numeric comparison filter (amount>99990) against DuckDB 1.4.4 on every processor
#   a save of 1,000 scattered cell edits     against  cp of the file (and cp + sync)
#   an export to JSON Lines                  against  DuckDB COPY … (FORMAT json)
#
#   bench/csv/run_csv_jobs_bench.sh [SIZE_MIB]      default: 1024
#
# The files go to $FENNOWICK_BENCH_DIR (default build/bench-csv/data), the
# Release build to $FENNOWICK_BENCH_BUILD (default build/bench-csv-jobs); the
# generated input is kept for the next run, the outputs are removed. Four
# times the file's size must be free there.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$top"
size="${1:-1024}"
build="${FENNOWICK_BENCH_BUILD:-$top/build/bench-csv-jobs}"
data="${FENNOWICK_BENCH_DIR:-$top/build/bench-csv/data}"
mkdir -p "$data"
src="$data/gen-${size}m.csv"
need=$(((size * 4 + 256) * 1024 * 1024))
[ -f "$src" ] || need=$((need + size * 1024 * 1024))
avail=$(($(df --output=avail -k "$data" | tail -1) * 1024))
if [ "$avail" -lt "$need" ]; then
  echo "Not enough free disk in $data: $((avail >> 30)) GiB free, $((need >> 30)) GiB needed." >&2
  exit 1
fi

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFENNOWICK_BUILD_SHELL=OFF \
  -DFENNOWICK_BUILD_WEBUI=OFF -DFENNOWICK_BUILD_TESTS=OFF -DFENNOWICK_BUILD_BENCH=ON \
  -DFENNOWICK_SUBSYSTEMS="csv;viewer" >/dev/null
cmake --build "$build" --target bench_csv bench_csv_jobs >/dev/null
gen="$build/bench/csv/bench_csv"
drv="$build/bench/csv/bench_csv_jobs"

export XDG_DATA_HOME="$data/xdg-jobs"
rm -rf "$XDG_DATA_HOME"
[ -f "$src" ] || "$gen" generate "$src" $((size * 1024 * 1024))
work="$data/jobs-work.csv"
out_ours="$data/jobs-out.jsonl"
out_duck="$data/jobs-duck.json"
copy="$data/jobs-copy.csv"
trap 'rm -f "$work" "$out_ours" "$out_duck" "$copy"' EXIT
cp "$src" "$work"
cat "$src" "$work" >/dev/null  # warm the page cache

field() { python3 -c 'import json,sys; v=json.loads(sys.argv[1])[sys.argv[2]]; print("n/a" if v is None else (round(v,1) if isinstance(v,float) else v))' "$1" "$2"; }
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

needle=name424242
quick=$("$drv" quick "$src" "$needle" 3)
rg_ms=$(best_ms rg -c -F "$needle" "$src")
any_needle=NAME424242
quick_any=$("$drv" quick_any "$src" "$any_needle" 3)
rg_any_ms=$(best_ms rg -c -i -F "$any_needle" "$src")
cores=$(nproc)
numeric=$("$drv" numeric "$src" 3 gt 99990 3)
duck_filter=$("$drv" duckdb_filter "$src" "amount > 99990" "$cores")
save=$("$drv" save "$work" 1000 3)
cp_ms=$(best_ms cp "$src" "$copy")
cp_sync_ms=$(best_ms sh -c 'cp "$1" "$2" && sync "$2"' sh "$src" "$copy")
export_json=$("$drv" export "$src" "$out_ours" 3)
duck_json=$("$drv" duckdb_json "$src" "$out_duck" "$cores")

bytes=$(stat -c %s "$src")
echo
echo "CSV viewer jobs on a generated file of $(python3 -c "print(round($bytes/2**30,2))") GiB, warm cache, $(nproc) processors"
printf '%-34s | %10s | %-28s | %10s\n' job "ours (ms)" peer "peer (ms)"
echo "-----------------------------------+------------+------------------------------+-----------"
printf '%-34s | %10s | %-28s | %10s\n' "quick search \"$needle\" ($(field "$quick" matches) hits)" "$(field "$quick" ms)" "rg -c -F" "$rg_ms"
printf '%-34s | %10s | %-28s | %10s\n' "any case \"$any_needle\" ($(field "$quick_any" matches) hits)" "$(field "$quick_any" ms)" "rg -c -i -F" "$rg_any_ms"
printf '%-34s | %10s | %-28s | %10s\n' "filter amount > 99990 ($(field "$numeric" matches) rows)" "$(field "$numeric" ms)" "DuckDB read_csv, $cores threads" "$(field "$duck_filter" ms)"
printf '%-34s | %10s | %-28s | %10s\n' "save of 1,000 scattered edits" "$(field "$save" ms)" "cp" "$cp_ms"
printf '%-34s | %10s | %-28s | %10s\n' "" "" "cp + sync of the copy" "$cp_sync_ms"
printf '%-34s | %10s | %-28s | %10s\n' "export to JSON Lines" "$(field "$export_json" ms)" "DuckDB COPY json, $cores threads" "$(field "$duck_json" ms)"
echo
echo "Our filters run one range thread per processor ($cores here)."
echo "Targets: quick search at least as fast as rg (-F, and -i for any case); numeric filter at least as fast as DuckDB; save within 1.5x of cp."
echo "The save writes a new copy and syncs it before the rename; cp does not sync, so cp + sync is shown beside it."
