#!/usr/bin/env bash
# The CSV viewer's long jobs side by side with their peers, in one run on the
# same generated files with a warm page cache. Every figure of ours is the
# command through the dispatcher up to the event that ends the job:
#   a rare literal quick search               against  rg -c -F
#   a frequent literal (about 1.4M rows)      against  rg -c -F
#   a rare non-ASCII literal in a text file with quoted multi-line fields
#                                             against  rg -c -F
#   the quick searches ignoring case          against  rg -c -i -F
#   a numeric comparison filter (amount>99990) against DuckDB on every processor
#   a save of 1,000 scattered cell edits      against  cp of the file (and cp + sync)
#   an export to JSON Lines                   against  DuckDB COPY … (FORMAT json) on 16 threads,
#                                             the two in turn, each run to a new file
#
#   bench/csv/run_csv_jobs_bench.sh [SIZE_MIB [TEXT_MIB]]      default: 1024 1335 (1.4 GB)
#
# The files go to $FENNOWICK_BENCH_DIR (default build/bench-csv/data), the
# Release build to $FENNOWICK_BENCH_BUILD (default build/bench-csv-jobs); the
# generated input is kept for the next run, the outputs are removed. Four
# times the file's size must be free there.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$top"
size="${1:-1024}"
text_size="${2:-1335}"
build="${FENNOWICK_BENCH_BUILD:-$top/build/bench-csv-jobs}"
data="${FENNOWICK_BENCH_DIR:-$top/build/bench-csv/data}"
mkdir -p "$data"
src="$data/gen-${size}m.csv"
text="$data/gen-text-${text_size}m.csv"
need=$(((size * 4 + 256) * 1024 * 1024))
[ -f "$src" ] || need=$((need + size * 1024 * 1024))
[ -f "$text" ] || need=$((need + text_size * 1024 * 1024))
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
[ -f "$text" ] || "$gen" generate-text "$text" $((text_size * 1024 * 1024))
work="$data/jobs-work.csv"
out_ours="$data/jobs-out.jsonl"
out_duck="$out_ours.duckdb.json"
copy="$data/jobs-copy.csv"
trap 'rm -f "$work" "$out_ours" "$out_duck" "$copy"' EXIT
cp "$src" "$work"
cat "$src" "$work" "$text" >/dev/null  # warm the page cache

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
frequent=2024-03
quick_freq=$("$drv" quick "$src" "$frequent" 3)
rg_freq_ms=$(best_ms rg -c -F "$frequent" "$src")
text_needle="Ørsted 42424"
quick_text=$("$drv" quick "$text" "$text_needle" 3)
rg_text_ms=$(best_ms rg -c -F "$text_needle" "$text")
any_needle=NAME424242
quick_any=$("$drv" quick_any "$src" "$any_needle" 3)
rg_any_ms=$(best_ms rg -c -i -F "$any_needle" "$src")
any_text_needle="øRSTED 42424"
quick_any_text=$("$drv" quick_any "$text" "$any_text_needle" 3)
rg_any_text_ms=$(best_ms rg -c -i -F "$any_text_needle" "$text")
cores=$(nproc)
numeric=$("$drv" numeric "$src" 3 gt 99990 3)
duck_filter=$("$drv" duckdb_filter "$src" "amount > 99990" "$cores")
save=$("$drv" save "$work" 1000 3)
cp_ms=$(best_ms cp "$src" "$copy")
cp_sync_ms=$(best_ms sh -c 'cp "$1" "$2" && sync "$2"' sh "$src" "$copy")
export_json=$("$drv" export "$src" "$out_ours" 16 3)

gib() { python3 -c "print(round($(stat -c %s "$1")/2**30,2))"; }
row() { printf '%-44s | %10s | %-30s | %10s\n' "$@"; }
echo
echo "CSV viewer jobs, warm cache, $cores processors; our filters run $(field "$quick" threads) range threads, rg one"
echo "generated: $(gib "$src") GiB ($src); text with quoted multi-line fields and non-ASCII words: $(gib "$text") GiB"
row job "ours (ms)" peer "peer (ms)"
echo "---------------------------------------------+------------+--------------------------------+-----------"
row "quick \"$needle\" ($(field "$quick" matches) rows)" "$(field "$quick" ms)" "rg -c -F" "$rg_ms"
row "quick \"$frequent\" ($(field "$quick_freq" matches) rows)" "$(field "$quick_freq" ms)" "rg -c -F" "$rg_freq_ms"
row "text file: quick \"$text_needle\" ($(field "$quick_text" matches) rows)" "$(field "$quick_text" ms)" "rg -c -F" "$rg_text_ms"
row "any case \"$any_needle\" ($(field "$quick_any" matches) rows)" "$(field "$quick_any" ms)" "rg -c -i -F" "$rg_any_ms"
row "text file: any case \"$any_text_needle\" ($(field "$quick_any_text" matches) rows)" "$(field "$quick_any_text" ms)" "rg -c -i -F" "$rg_any_text_ms"
row "filter amount > 99990 ($(field "$numeric" matches) rows)" "$(field "$numeric" ms)" "DuckDB read_csv, $cores threads" "$(field "$duck_filter" ms)"
row "save of 1,000 scattered edits ($(field "$save" threads) thread)" "$(field "$save" ms)" "cp" "$cp_ms"
row "" "" "cp + sync of the copy" "$cp_sync_ms"
row "export to JSON Lines ($(field "$export_json" threads) threads)" "$(field "$export_json" ms)" "DuckDB COPY json, $(field "$export_json" duckdb_threads) threads" "$(field "$export_json" duckdb_ms)"
echo
echo "Ours: csv_filter_start to its done event, csv_save and csv_export to theirs, with the file open (index cached)."
echo "Targets: quick search at least as fast as rg (-F, and -i for any case); numeric filter and export at least as fast as DuckDB; save within 1.5x of cp."
echo "The save writes a new copy and syncs it before the rename; cp does not sync, so cp + sync is shown beside it."
