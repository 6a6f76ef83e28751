#!/usr/bin/env bash
# The JSONL viewer on wide and on giant lines, each figure beside Python's
# json module and jq doing the same read, each side in a process of its own
# (ours: the command to its answer text; memory: the process's high-water
# mark of resident memory, ours from getrusage, the peers' from
# /usr/bin/time), warm page cache:
#   jsonl_open of one line of 10,000 and of 90,000 members ("k0": 0, …) and
#   of a line of 99,999 short keys (about 800 KB), beside json.loads of the
#   line listing its keys and `jq -c keys_unsorted`;
#   on a file whose line 0 holds one string of GIANT_MIB MiB before a
#   one-character `id`: jsonl_read_window of 3 rows of the giant column, and
#   of the `id` column, and jsonl_get_cell of that `id`, beside json.loads
#   of the line and `jq -c .id`.
#
#   bench/jsonl/run_jsonl_lines_bench.sh       env: GIANT_MIB (1024), BENCH_DRIVER
#
# The files go to $FENNOWICK_BENCH_DIR (default build/bench-jsonl/data) and
# are kept for the next run; they are never part of the repository.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$top"
mib="${GIANT_MIB:-1024}"
build="$top/build/bench-jsonl"
data="${FENNOWICK_BENCH_DIR:-$build/data}"
mkdir -p "$data"

# BENCH_DRIVER: a driver built already (e.g. in build/default with
# -DFENNOWICK_BUILD_BENCH=ON) instead of the Release build made here.
driver="${BENCH_DRIVER:-}"
if [ -z "$driver" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFENNOWICK_BUILD_SHELL=OFF \
    -DFENNOWICK_BUILD_WEBUI=OFF -DFENNOWICK_BUILD_TESTS=OFF -DFENNOWICK_BUILD_BENCH=ON \
    -DFENNOWICK_SUBSYSTEMS="jsonl;viewer" >/dev/null
  cmake --build "$build" --target bench_jsonl >/dev/null
  driver="$build/bench/jsonl/bench_jsonl"
fi

wide10k="$data/wide-10000.jsonl"
wide90k="$data/wide-90000.jsonl"
keys="$data/keys-99999.jsonl"
giant="$data/giant-${mib}m.jsonl"
[ -f "$wide10k" ] || python3 -c 'import json,sys; open(sys.argv[1],"w").write(json.dumps({f"k{i}": i for i in range(10000)}, separators=(",", ":")) + "\n")' "$wide10k"
[ -f "$wide90k" ] || python3 -c 'import json,sys; open(sys.argv[1],"w").write(json.dumps({f"k{i}": i for i in range(90000)}, separators=(",", ":")) + "\n")' "$wide90k"
# Three-character keys of letters and digits, each with the value 0.
[ -f "$keys" ] || python3 - "$keys" <<'PY'
import string, sys
abc = string.ascii_letters + string.digits
names = (a + b + c for a in abc for b in abc for c in abc)
with open(sys.argv[1], 'w') as f:
    f.write('{' + ','.join('"%s":0' % next(names) for _ in range(99999)) + '}\n')
PY
[ -f "$giant" ] || python3 - "$giant" "$mib" <<'PY'
import sys
piece = b'some text of a giant value ' * 4096
with open(sys.argv[1], 'wb') as f:
    f.write(b'{"text":"')
    left = int(sys.argv[2]) << 20
    while left > 0:
        f.write(piece); left -= len(piece)
    f.write(b'","id":"a"}\n{"text":"short","id":"b"}\n{"text":"short","id":"c"}\n')
PY
cat "$wide10k" "$wide90k" "$keys" "$giant" >/dev/null  # warm the page cache

field() { python3 -c 'import json,sys; v=json.loads(sys.argv[1])[sys.argv[2]]; print(round(v) if isinstance(v,float) else v)' "$1" "$2"; }
peer() {  # "seconds peak_KiB" of a command
  /usr/bin/time -f '%e %M' -o "$data/time.txt" "$@" >/dev/null
  tail -1 "$data/time.txt"
}
row() {  # what, ours (JSON), then pairs of peer name and peer "s KiB"
  local what=$1 ours=$2
  shift 2
  local line
  line=$(printf '%-40s | %7s ms %6s MiB' "$what" "$(field "$ours" ms)" "$(field "$ours" peak_mib)")
  while [ "$#" -ge 2 ]; do
    local s kib
    read -r s kib <<<"$2"
    line+=$(printf ' | %-6s %7.0f ms %6.0f MiB' "$1" "$(python3 -c "print($s*1000)")" "$(python3 -c "print($kib/1024)")")
    shift 2
  done
  echo "$line"
}
py_keys='import json,sys; k=list(json.loads(open(sys.argv[1]).readline()))'
py_line='import json,sys; v=json.loads(open(sys.argv[1]).readline())'

echo
echo "JSONL viewer on wide lines and on a line of a $mib MiB string, warm cache, $(nproc) processors"
printf '%-40s | %-20s | %-27s | %s\n' "what" "ours" "Python json" "jq"
echo "-----------------------------------------+----------------------+-----------------------------+----------------------------"
for f in "$wide10k" "$wide90k" "$keys"; do
  ours=$("$driver" once "$f" open)
  row "jsonl_open, $(field "$ours" columns) columns ($(($(stat -c %s "$f") / 1000)) KB)" "$ours" \
    Python "$(peer python3 -c "$py_keys" "$f")" jq "$(peer jq -c keys_unsorted "$f")"
done
py_giant=$(peer python3 -c "$py_line" "$giant")
jq_giant=$(peer jq -c .id "$giant")
row "jsonl_read_window 3 rows, giant column" "$("$driver" once "$giant" window 0 3)" Python "$py_giant" jq "$jq_giant"
row "jsonl_read_window 3 rows, id column" "$("$driver" once "$giant" window 1 3)" Python "$py_giant" jq "$jq_giant"
row "jsonl_get_cell of the one-character id" "$("$driver" once "$giant" cell 1)" Python "$py_giant" jq "$jq_giant"
echo
echo "Targets: an open within a few times Python's; a page or a cell of a giant line within the value's"
echo "size + 512 MiB, a page of cut cells and a short cell far below (the line is never held)."
