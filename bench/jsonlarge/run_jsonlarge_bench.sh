#!/usr/bin/env bash
# Benchmarks of the large JSON inspector on generated documents, warm page
# cache, printed as one table beside their peers:
#   validation      against simdjson (DOM parse in memory, the ceiling) and `jq empty`
#   formatting      (2 spaces) against `jq .`
#   search          against `grep -c -F`
#   line index and structure checkpoints of the formatted copy
# Targets: validation ≥ 1 GB/s on one core and ≥ 5× `jq empty`; formatting
# ≥ 5× `jq .`.
#
#   bench/jsonlarge/run_jsonlarge_bench.sh [SIZE_GIB ...]      default: 1
#
# The files go to $FENNOWICK_BENCH_DIR (default build/bench-jsonlarge/data)
# and are kept for the next run; they are never part of the repository.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$top"
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(1)
build="$top/build/bench-jsonlarge"
data="${FENNOWICK_BENCH_DIR:-$build/data}"
mkdir -p "$data"

# Free disk: each document, its formatted copy (about 1.5×) and 1 GiB of room.
need=$((1024 * 1024 * 1024))
for g in "${sizes[@]}"; do
  need=$((need + g * 1024 * 1024 * 1024 * 3))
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

for g in "${sizes[@]}"; do
  doc="$data/gen-${g}g.json"
  copy="$data/gen-${g}g-2.json"
  [ -f "$doc" ] || "$driver" generate "$doc" $((g * 1024 * 1024 * 1024))
  bytes=$(stat -c %s "$doc")
  cat "$doc" >/dev/null  # warm the page cache
  echo "== ${g} GiB document ($bytes bytes)"

  v=$("$driver" validate "$doc" 3)
  v_ms=$(field "$v" ms)
  row "validate (ours, one core)" "${v_ms%.*}" "$(field "$v" mb_per_s | cut -d. -f1)" "target ≥ 1000 MB/s"
  m=$("$driver" validate-memory "$doc" 3)
  row "validate in memory (ours, one core)" "$(field "$m" ms | cut -d. -f1)" "$(field "$m" mb_per_s | cut -d. -f1)" "no reads; beside simdjson's in-memory parse"
  s=$("$driver" simdjson "$doc" 3)
  row "simdjson DOM parse (in memory)" "$(field "$s" ms | cut -d. -f1)" "$(field "$s" mb_per_s | cut -d. -f1)" "load $(field "$s" load_ms | cut -d. -f1) ms"
  jq_empty=$(wall_ms jq empty "$doc")
  row "jq empty" "$jq_empty" "$(mbps "$bytes" "$jq_empty")" "ours is $(ratio "$jq_empty" "$v_ms")× faster (target ≥ 5×)"

  f=$("$driver" format "$doc" "$copy" 2)
  f_ms=$(field "$f" ms)
  row "format, 2 spaces (ours)" "${f_ms%.*}" "$(field "$f" mb_per_s | cut -d. -f1)"
  jq_dot=$(wall_ms jq . "$doc")
  row "jq ." "$jq_dot" "$(mbps "$bytes" "$jq_dot")" "ours is $(ratio "$jq_dot" "$f_ms")× faster (target ≥ 5×)"

  copy_bytes=$(stat -c %s "$copy")
  cat "$copy" >/dev/null
  q="user4242"
  se=$("$driver" search "$copy" "$q")
  se_ms=$(field "$se" ms)
  row "search \"$q\" in the copy (ours)" "${se_ms%.*}" "$(field "$se" mb_per_s | cut -d. -f1)" "$(field "$se" total) matches"
  grep_ms=$(wall_ms grep -c -F "$q" "$copy")
  row "grep -c -F" "$grep_ms" "$(mbps "$copy_bytes" "$grep_ms")" "ours takes $(ratio "$se_ms" "$grep_ms")× grep's time"

  ix=$("$driver" index "$copy")
  row "line index of the copy" "$(field "$ix" ms | cut -d. -f1)" "$(field "$ix" mb_per_s | cut -d. -f1)" "$(field "$ix" lines) lines"
  cp=$("$driver" checkpoints "$copy")
  row "index + structure checkpoints" "$(field "$cp" ms | cut -d. -f1)" "$(field "$cp" mb_per_s | cut -d. -f1)" "$(field "$cp" checkpoints) checkpoints"
  rm -f "$copy"
done
