#!/usr/bin/env bash
# The CSV quick search ignoring case beside rg -c -i -F, in one run on the same
# generated file with a warm page cache: 1 GiB of CSV with quoted multi-line
# fields and non-ASCII words (Zürich, Straße, Ελλάδα, 東京 …), unsorted, with
# rare words (bench_csv generate-search): zebrafish in about one row of
# 100,000, été / ÉTÉ in one of 20,000, kelvin spelt with the Kelvin sign
# (U+212A) in one of 50,000 and the sign alone in one of 500. Each figure of
# ours is csv_filter_start through the dispatcher up to its done event, best
# of three; rg's is its best of three. The case-sensitive search of the
# rare literal is shown for scale.
#
#   bench/csv/run_csv_any_case_bench.sh [SIZE_MIB]      default: 1024
#
# The file goes to $FENNOWICK_BENCH_DIR (default build/bench-csv/data) and is
# kept for the next run; the Release build to $FENNOWICK_BENCH_BUILD (default
# build/bench-csv-jobs).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$top"
size="${1:-1024}"
build="${FENNOWICK_BENCH_BUILD:-$top/build/bench-csv-jobs}"
data="${FENNOWICK_BENCH_DIR:-$top/build/bench-csv/data}"
mkdir -p "$data"
file="$data/gen-search-${size}m.csv"
need=$((256 * 1024 * 1024))
[ -f "$file" ] || need=$((need + size * 1024 * 1024))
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

export XDG_DATA_HOME="$data/xdg-any-case"
rm -rf "$XDG_DATA_HOME"
[ -f "$file" ] || "$gen" generate-search "$file" $((size * 1024 * 1024))
cat "$file" >/dev/null  # warm the page cache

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

lines() { local n; n=$(rg "$@" || true); echo "${n:-0}"; }  # rg -c prints nothing when no line matches
row() { printf '%-46s | %10s | %-14s | %10s | %s\n' "$@"; }
echo
echo "CSV quick search ignoring case, warm cache, $(nproc) processors; $(python3 -c "print(round($(stat -c %s "$file")/2**30,2))") GiB ($file)"
row search "ours (ms)" peer "peer (ms)" "rows ours / lines rg"
echo "-----------------------------------------------+------------+----------------+------------+---------------------"
exact=$("$drv" quick "$file" ZEBRAFISH 3)
row "case kept \"ZEBRAFISH\"" "$(field "$exact" ms)" "rg -c -F" "$(best_ms rg -c -F ZEBRAFISH "$file")" \
  "$(field "$exact" matches) / $(lines -c -F ZEBRAFISH "$file")"
for needle in ZEBRAFISH ÉTÉ KELVIN; do
  ours=$("$drv" quick_any "$file" "$needle" 3)
  row "any case \"$needle\"" "$(field "$ours" ms)" "rg -c -i -F" "$(best_ms rg -c -i -F "$needle" "$file")" \
    "$(field "$ours" matches) / $(lines -c -i -F "$needle" "$file")"
done
echo
echo "Ours: csv_filter_start to its done event with the file open (index cached), $(field "$exact" threads) range threads; rg on its own threads."
echo "Rows and lines differ where a match sits in a quoted multi-line field (one row, several lines) or rg's case rule"
echo "differs (it folds case; ours lowers: the Kelvin sign matches k in both). Target: every any-case line at or under rg."
