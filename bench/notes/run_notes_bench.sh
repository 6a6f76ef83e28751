#!/usr/bin/env bash
# The notes search through its command (`notes_search`, the JSON answer the
# page receives included) beside `rg -c -i` over the same folder, on a
# generated library (default 50,000 notes in 1,000 folders), warm: the
# search's entry cache filled and the page cache warm for both; then the
# first search of a new process (entry cache empty), rg started anew beside
# it. The two run alternately ROUNDS times; each figure is the median, the
# best beside it. Queries: a rare word (one note in 997), a word of no note,
# a common word (the 300-hit limit). Target: ours at or under rg.
#
#   bench/notes/run_notes_bench.sh            env: NOTES (50000), ROUNDS (9)
#
# The library goes to $FENNOWICK_BENCH_DIR (default build/bench-notes/data)
# and is kept for the next run; it is never part of the repository.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$top"
notes="${NOTES:-50000}"
rounds="${ROUNDS:-9}"
build="$top/build/bench-notes"
data="${FENNOWICK_BENCH_DIR:-$build/data}"
command -v rg >/dev/null || { echo "rg (ripgrep) is missing." >&2; exit 1; }
mkdir -p "$data"

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFENNOWICK_BUILD_SHELL=OFF \
  -DFENNOWICK_BUILD_WEBUI=OFF -DFENNOWICK_BUILD_TESTS=OFF -DFENNOWICK_BUILD_BENCH=ON \
  -DFENNOWICK_SUBSYSTEMS="notes" >/dev/null
cmake --build "$build" --target bench_notes >/dev/null
driver="$build/bench/notes/bench_notes"

library="$data/library-$notes"
if [ ! -f "$library/.complete" ]; then
  "$driver" generate "$library" "$notes"
  touch "$library/.complete"
fi

field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }
num() { printf %.0f "$1"; }
ratio() { python3 -c 'import sys; print("%.2f" % (float(sys.argv[1]) / float(sys.argv[2])))' "$1" "$2"; }
row() { printf '%-40s %8s ms (best %5s ms)   %s\n' "$1" "$2" "$3" "${4:-}"; }

cores=$(nproc)
threads=$((cores < 16 ? cores : 16))
for q in zanzibar quetzal alpha; do
  r=$("$driver" search "$library" "$q" "$rounds")
  echo "== notes search \"$q\": $(field "$r" notes) notes, $(field "$r" bytes) bytes, $cores cores, $rounds rounds," \
    "load $(cut -d' ' -f1-3 /proc/loadavg)"
  row "notes_search (ours, $threads threads)" "$(num "$(field "$r" ours_ms)")" "$(num "$(field "$r" ours_best_ms)")" \
    "$(field "$r" hits) hits, answer $(field "$r" answer_bytes) bytes; $(ratio "$(field "$r" ours_ms)" "$(field "$r" rg_ms)")× rg (target ≤ 1×)"
  row "  rg -c -i (its default threads)" "$(num "$(field "$r" rg_ms)")" "$(num "$(field "$r" rg_best_ms)")"
  f=$("$driver" fresh "$library" "$q" "$rounds")
  row "first search of a new process (ours)" "$(num "$(field "$f" ours_ms)")" "$(num "$(field "$f" ours_best_ms)")" \
    "$(ratio "$(field "$f" ours_ms)" "$(field "$f" rg_ms)")× rg, both started anew (target ≤ 1×)"
  row "  rg -c -i, in the same rounds" "$(num "$(field "$f" rg_ms)")" "$(num "$(field "$f" rg_best_ms)")"
done
