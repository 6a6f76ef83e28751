#!/usr/bin/env bash
# Whole values and a file of tiny records, each figure beside its peer:
#   csv_get_cell of one field of VALUE_MIB (a quoted field with doubled
#   quotes and line feeds) beside Python's csv reading that row, and
#   csv_get_record and csv_get_row of its record beside the same;
#   csv_read_window of the same file (its cells cut to 200 characters);
#   jsonl_get_line of a line of VALUE_MIB beside Python's json.loads of it,
#   jsonl_get_cell of the one string that line holds and jsonl_open of the
#   file (its column sample reads that line) beside the same;
#   notes_read of a note of VALUE_MIB beside `jq -Rs`;
#   decode_x509_data of a PEM of VALUE_MIB / 2, its arguments read as the
#   window's transport reads them, beside `openssl x509`;
#   csv_open of 2^RECORDS_LOG2 one-byte records ("a\n") beside `wc -l`,
#   with the figures scaled to 2^31 records (a 4 GiB file): the time by the
#   ratio, the memory as that of opening a two-record file plus the ratio
#   times the rest (so the read buffers, which do not grow, are counted as
#   if they did). RECORDS_LOG2=31 measures 2^31 itself.
# Peak memory is the process's high-water mark of resident memory (ours from
# getrusage in a process that runs one command, the peers' from
# /usr/bin/time); times are wall times with a warm page cache.
#
#   bench/values/run_values_bench.sh       env: VALUE_MIB (200), RECORDS_LOG2 (28), BENCH_DRIVER
#
# The files go to $FENNOWICK_BENCH_DIR (default build/bench-values/data) and
# are kept for the next run; they are never part of the repository.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$top"
mib="${VALUE_MIB:-200}"
log2="${RECORDS_LOG2:-28}"
build="$top/build/bench-values"
data="${FENNOWICK_BENCH_DIR:-$build/data}"
mkdir -p "$data/lib/Notes"

# BENCH_DRIVER: a driver built already (e.g. in build/default with
# -DFENNOWICK_BUILD_BENCH=ON) instead of the Release build made here.
driver="${BENCH_DRIVER:-}"
if [ -z "$driver" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFENNOWICK_BUILD_SHELL=OFF \
    -DFENNOWICK_BUILD_WEBUI=OFF -DFENNOWICK_BUILD_TESTS=OFF -DFENNOWICK_BUILD_BENCH=ON \
    -DFENNOWICK_SUBSYSTEMS="csv;jsonl;notes;nettools;viewer;values" >/dev/null
  cmake --build "$build" --target bench_values >/dev/null
  driver="$build/bench/values/bench_values"
fi
export XDG_DATA_HOME="$data/xdg"
rm -rf "$XDG_DATA_HOME"

cell="$data/cell-${mib}m.csv"
line="$data/line-${mib}m.jsonl"
note="$data/lib/Notes/note-${mib}m.md"
tiny="$data/tiny-2e${log2}.csv"
pem="$data/pem-${mib}m.pem"
[ -f "$cell" ] || python3 - "$cell" "$mib" <<'PY'
import sys
piece = ('some text, "quoted" words\nand a line feed ' * 64).replace('"', '""').encode()
with open(sys.argv[1], 'wb') as f:
    f.write(b'k,"')
    left = int(sys.argv[2]) << 20
    while left > 0:
        f.write(piece); left -= len(piece)  # whole pieces: a cut could split an escape
    f.write(b'"\nnext,row\n')
PY
[ -f "$line" ] || python3 - "$line" "$mib" <<'PY'
import sys
piece = ('some text with \\"quotes\\" and \\u00e9 escapes ' * 64).encode()
with open(sys.argv[1], 'wb') as f:
    f.write(b'{"s":"')
    left = int(sys.argv[2]) << 20
    while left > 0:
        f.write(piece); left -= len(piece)  # whole pieces: a cut could split an escape
    f.write(b'"}\n{"s":"next"}\n')
PY
[ -f "$note" ] || python3 - "$note" "$mib" <<'PY'
import sys
piece = ('# A heading\nSome prose with "quotes", a tab\tand a backslash \\ in it.\n' * 64).encode()
with open(sys.argv[1], 'wb') as f:
    left = int(sys.argv[2]) << 20
    while left > 0:
        f.write(piece); left -= len(piece)  # whole pieces: a cut could split an escape
PY
[ -f "$tiny" ] || python3 - "$tiny" "$log2" <<'PY'
import sys
block = b'a\n' * (1 << 20)
with open(sys.argv[1], 'wb') as f:
    for _ in range(1 << (int(sys.argv[2]) - 20)):
        f.write(block)
PY
[ -f "$pem" ] || python3 - "$pem" "$mib" <<'PY'
import base64, sys
der = bytes(range(256)) * ((int(sys.argv[2]) << 20) // 2 // 256 * 3 // 4)
body = base64.encodebytes(der)
with open(sys.argv[1], 'wb') as f:
    f.write(b'-----BEGIN CERTIFICATE-----\n' + body + b'-----END CERTIFICATE-----\n')
PY
# The page's request for it: the arguments' JSON text, as the window's
# transport receives it.
[ -f "$pem.json" ] || python3 - "$pem" <<'PY'
import json, sys
text = open(sys.argv[1], encoding='ascii').read()
with open(sys.argv[1] + '.json', 'w', encoding='ascii') as f:
    json.dump({'dataType': 'certificate', 'value': text, 'timeoutSeconds': 5}, f)
PY
cat "$cell" "$line" "$note" "$tiny" "$pem" "$pem.json" >/dev/null  # warm the page cache

field() { python3 -c 'import json,sys; v=json.loads(sys.argv[1])[sys.argv[2]]; print(round(v) if isinstance(v,float) else v)' "$1" "$2"; }
peer() {  # "seconds peak_KiB" of a command
  /usr/bin/time -f '%e %M' -o "$data/time.txt" "$@" >/dev/null
  cat "$data/time.txt"
}
row() {  # what, ours (JSON), peer name, peer "s KiB"
  local s kib
  read -r s kib <<<"$4"
  printf '%-34s | %8s ms %7s MiB | %-22s | %8.0f ms %7.0f MiB\n' "$1" "$(field "$2" ms)" "$(field "$2" peak_mib)" \
    "$3" "$(python3 -c "print($s*1000)")" "$(python3 -c "print($kib/1024)")"
}

echo
echo "Whole values of $mib MiB and 2^$log2 one-byte records, warm cache, $(nproc) processors"
printf '%-34s | %-23s | %-22s | %s\n' "what" "ours" "peer" "peer figure"
echo "-----------------------------------+-------------------------+------------------------+-------------------------"
row "csv_get_cell (one field)" "$("$driver" csv-cell "$cell")" "Python csv" \
  "$(peer python3 -c 'import csv,sys; csv.field_size_limit(sys.maxsize); r=csv.reader(open(sys.argv[1],newline="")); v=next(r)[1]' "$cell")"
pycsv_row='import csv,sys; csv.field_size_limit(sys.maxsize); r=csv.reader(open(sys.argv[1],newline="")); v=next(r)'
row "csv_get_record (its record)" "$("$driver" csv-record "$cell")" "Python csv" "$(peer python3 -c "$pycsv_row" "$cell")"
row "csv_get_row (its fields)" "$("$driver" csv-row "$cell")" "Python csv" "$(peer python3 -c "$pycsv_row" "$cell")"
row "csv_read_window (cut cells)" "$("$driver" csv-window "$cell")" "Python csv" \
  "$(peer python3 -c 'import csv,sys; csv.field_size_limit(sys.maxsize); r=csv.reader(open(sys.argv[1],newline="")); [next(r) for _ in range(2)]' "$cell")"
row "jsonl_get_line" "$("$driver" jsonl-line "$line")" "Python json" \
  "$(peer python3 -c 'import json,sys; json.loads(open(sys.argv[1]).readline())' "$line")"
row "jsonl_get_cell (one string)" "$("$driver" jsonl-cell "$line")" "Python json" \
  "$(peer python3 -c 'import json,sys; v=json.loads(open(sys.argv[1]).readline())["s"]' "$line")"
row "jsonl_open (its column sample)" "$("$driver" jsonl-open "$line")" "Python json" \
  "$(peer python3 -c 'import json,sys; k=list(json.loads(open(sys.argv[1]).readline()))' "$line")"
row "notes_read" "$("$driver" note "$data/lib" "$(basename "$note")")" "jq -Rs" "$(peer jq -Rs . "$note")"
row "decode_x509_data (PEM)" "$("$driver" pem "$pem.json")" "openssl x509" \
  "$(peer sh -c 'openssl x509 -in "$1" -noout -text 2>/dev/null || true' sh "$pem")"
# Each side the fastest of three runs (a loaded machine slows some), ours
# each time without a cached index.
fastest_open() {
  local best="" json
  for _ in 1 2 3; do
    rm -rf "$XDG_DATA_HOME"
    json=$("$driver" csv-open "$1")
    if [ -z "$best" ] || python3 -c "import sys; sys.exit(0 if $(field "$json" ms) < $(field "$best" ms) else 1)"; then
      best=$json
    fi
  done
  echo "$best"
}
fastest_peer() {
  local best="" s kib
  for _ in 1 2 3; do
    read -r s kib <<<"$(peer "$@")"
    if [ -z "$best" ] || python3 -c "import sys; sys.exit(0 if $s < ${best%% *} else 1)"; then best="$s $kib"; fi
  done
  echo "$best"
}
printf 'h\n1\n' >"$data/two-records.csv"
base_json=$(fastest_open "$data/two-records.csv")
open_json=$(fastest_open "$tiny")
read -r wc_s wc_kib <<<"$(fastest_peer wc -l "$tiny")"
scale=$((1 << (31 - log2)))
printf '%-34s | %8s ms %7s MiB | %-22s | %8.0f ms %7.0f MiB\n' "csv_open of 2^$log2 records" \
  "$(field "$open_json" ms)" "$(field "$open_json" peak_mib)" "wc -l" "$(python3 -c "print($wc_s*1000)")" \
  "$(python3 -c "print($wc_kib/1024)")"
printf '%-34s | %8s ms %7s MiB | %-22s | %8.0f ms %7.0f MiB\n' "  scaled to 2^31 records (x$scale)" \
  "$(python3 -c "print(round($(field "$open_json" ms)*$scale))")" \
  "$(python3 -c "b=$(field "$base_json" peak_mib); print(round(b+($(field "$open_json" peak_mib)-b)*$scale))")" \
  "wc -l, scaled" \
  "$(python3 -c "print($wc_s*1000*$scale)")" "$(python3 -c "print($wc_kib/1024)")"
echo
echo "Targets: a whole value at most its size + 512 MiB; cut cells never hold the field; csv_open within"
echo "about 2x wc -l, its memory the index (16 bytes a Block, one Block per 512 records) plus buffers."
