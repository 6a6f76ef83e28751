#!/usr/bin/env bash
# Benchmarks of the large JSON inspector through its commands (the time the
# page waits for, JSON answers included) on generated documents, warm page
# cache, printed as one table beside their peers:
#   validation (json_large_open until the status carries it) against
#     simdjson's DOM parse in memory (one core, the file already loaded) and `jq empty`,
#     with the grammar's two drivers alone beside it (one core each, in memory)
#   open to ready (validation, 2-space copy, line index) and re-format to 4
#     spaces against `jq .`
#   search of the copy against `grep -c -F` over the same copy, and in any
#     case against `grep -c -i -F`
#   a page of 400 lines from the middle of the copy
# Each size runs twice: on a minified document and on one indented by 2
# spaces (more bytes, the same structure).
# Targets: validation ≥ 2 GB/s and ≥ 5× `jq empty`; formatting ≥ 5× `jq .`.
#
#   bench/jsonlarge/run_jsonlarge_bench.sh [SIZE_MB ...]      default: 961
#
# The files go to $FENNOWICK_BENCH_DIR (default build/bench-jsonlarge/data)
# and are kept for the next run; they are never part of the repository. The
# inspector's copies go to the driver's own temporary home, removed at its end.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$top"
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(961)
build="$top/build/bench-jsonlarge"
data="${FENNOWICK_BENCH_DIR:-$build/data}"
mkdir -p "$data"

# Free disk: each document in both layouts, its two formatted copies
# (about 1.6× and 2.1× of the minified one) and 1 GiB of room.
need=$((1024 * 1024 * 1024))
for m in "${sizes[@]}"; do
  need=$((need + m * 1000 * 1000 * 10))
done
avail=$(($(df --output=avail -k "$data" | tail -1) * 1024))
if [ "$avail" -lt "$need" ]; then
  echo "Not enough free disk in $data: $((avail >> 30)) GiB free, $((need >> 30)) GiB needed." >&2
  exit 1
fi

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFENNOWICK_BUILD_SHELL=OFF \
  -DFENNOWICK_BUILD_WEBUI=OFF -DFENNOWICK_BUILD_TESTS=OFF -DFENNOWICK_BUILD_BENCH=ON \
  -DFENNOWICK_SUBSYSTEMS="jsonlarge" >/dev/null
cmake --build "$build" --target bench_jsonlarge >/dev/null
driver="$build/bench/jsonlarge/bench_jsonlarge"

field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }
wall_ms() {  # wall time of one run of a command, in ms, output discarded
  # (through a pipe: grep stops at the first match when it writes to /dev/null)
  local t0 t1
  t0=$(date +%s%N)
  "$@" | cat >/dev/null
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000000))
}
mbps() { python3 -c 'import sys; print("%.0f" % (int(sys.argv[1]) / 1e6 / (float(sys.argv[2]) / 1000)))' "$1" "$2"; }
ratio() { python3 -c 'import sys; print("%.1f" % (float(sys.argv[1]) / float(sys.argv[2])))' "$1" "$2"; }
row() { printf '%-34s %10s ms %8s MB/s   %s\n' "$1" "$2" "$3" "${4:-}"; }

cores=$(nproc)
for m in "${sizes[@]}"; do
for layout in minified pretty; do
  doc="$data/gen-${m}mb-$layout.json"
  [ -f "$doc" ] || "$driver" generate "$doc" $((m * 1000 * 1000)) "$layout"
  bytes=$(stat -c %s "$doc")
  cat "$doc" >/dev/null  # warm the page cache
  echo "== ${m} MB document, $layout ($bytes bytes), $cores cores"

  q="user4242"
  out=$("$driver" commands "$doc" "$q" 3)
  line() { grep "\"what\":\"$1\"" <<<"$out"; }
  v=$(line validate)
  v_ms=$(field "$v" ms)
  row "validate (json_large_open)" "${v_ms%.*}" "$(field "$v" mb_per_s | cut -d. -f1)" "target ≥ 2000 MB/s; reader, carrier, up to 6 indexers, grammar"
  s=$("$driver" simdjson "$doc" 3)
  row "  simdjson DOM parse (in memory)" "$(field "$s" ms | cut -d. -f1)" "$(field "$s" mb_per_s | cut -d. -f1)" "1 thread; load $(field "$s" load_ms | cut -d. -f1) ms not counted"
  gr=$("$driver" grammar "$doc" 3)
  gv=$(grep '"what":"validator"' <<<"$gr")
  gi=$(grep '"what":"index_check"' <<<"$gr")
  row "  byte validator alone (in memory)" "$(field "$gv" ms | cut -d. -f1)" "$(field "$gv" mb_per_s | cut -d. -f1)" "1 thread; what a refused quick pass falls back to"
  row "  quick pass alone (in memory)" "$(field "$gi" ms | cut -d. -f1)" "$(field "$gi" mb_per_s | cut -d. -f1)" "1 thread; index and grammar of every window in turn"
  gg=$(grep '"what":"grammar"' <<<"$gr")
  row "  its grammar alone (in memory)" "$(field "$gg" ms | cut -d. -f1)" "$(field "$gg" mb_per_s | cut -d. -f1)" "1 thread; the job's own thread, over bytes already indexed"
  jq_empty=$(wall_ms jq empty "$doc")
  row "  jq empty" "$jq_empty" "$(mbps "$bytes" "$jq_empty")" "1 thread; ours is $(ratio "$jq_empty" "$v_ms")× faster (target ≥ 5×)"

  o=$(line open)
  row "open to ready, 2 spaces" "$(field "$o" ms | cut -d. -f1)" "$(field "$o" mb_per_s | cut -d. -f1)" "validate + copy ($(field "$o" copy_bytes) bytes) + line index"
  f=$(line reformat)
  f_ms=$(field "$f" ms)
  row "re-format to 4 spaces" "${f_ms%.*}" "$(field "$f" mb_per_s | cut -d. -f1)" "copy + line index, $(field "$f" lines) lines"
  jq_dot=$(wall_ms jq --indent 4 . "$doc")
  row "  jq --indent 4 ." "$jq_dot" "$(mbps "$bytes" "$jq_dot")" "1 thread; ours is $(ratio "$jq_dot" "$f_ms")× faster (target ≥ 5×)"

  se=$(line search)
  se_ms=$(field "$se" ms)
  g_ms=$(field "$se" grep_ms)
  row "search \"$q\" in the copy" "${se_ms%.*}" "$(field "$se" mb_per_s | cut -d. -f1)" "$(field "$se" total) matches, answer $(field "$se" answer_bytes) bytes"
  row "  grep -c -F" "${g_ms%.*}" "$(mbps "$(field "$se" bytes)" "$g_ms")" "ours takes $(ratio "$se_ms" "$g_ms")× grep's time"
  sa=$(line search_any_case)
  sa_ms=$(field "$sa" ms)
  ga_ms=$(field "$sa" grep_ms)
  row "search \"$q\" in any case" "${sa_ms%.*}" "$(field "$sa" mb_per_s | cut -d. -f1)" "$(field "$sa" total) matches, full Unicode lowering"
  row "  grep -c -i -F" "${ga_ms%.*}" "$(mbps "$(field "$sa" bytes)" "$ga_ms")" "ours takes $(ratio "$sa_ms" "$ga_ms")× grep's time"
  l=$(line lines)
  row "400 lines from the middle" "$(printf %.1f "$(field "$l" ms)")" "-" "json_large_read_lines from line $(field "$l" from), answer $(field "$l" bytes) bytes"
done
done
