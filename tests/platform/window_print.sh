#!/bin/sh
# Prints a note through the real window under a virtual X server, with HOME
# and the XDG folders in a fresh folder:
#   window_print.sh EXECUTABLE OUTPUT_DIR INVOKE
# The window runs the print checks (FENNOWICK_SELFTEST_CHECKS=print): a
# grammar check of the note, a print window that saves the note with
# headings, a table, code and an image to OUTPUT_DIR/print.json.note.pdf, and
# a hostile note whose page can call no command, and a note whose images,
# sources, posters, styles and refresh point at a loopback listener that
# must receive no request. Then pdftotext and pdfinfo
# (Debian package poppler-utils) read the PDF, and a later run of the
# program (INVOKE, the command tool) finds the word the window added to the
# library's dictionary.
set -u
exe=$1
out=$2
invoke=$3
# The window's own watchdog ends a hung run and names the check and the
# condition that never came; `timeout` only ends a window that cannot.
scale=${FENNOWICK_TIMEOUT_SCALE:-1}

home=$(mktemp -d "${TMPDIR:-/tmp}/fennowick-print-XXXXXX") || exit 1
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.local/share" "$home/.cache" "$home/.config" "$home/run" "$out"
chmod 700 "$home/run"
result="$out/print.json"
pdf="$result.note.pdf"
rm -rf "$result" "$result.png" "$pdf" "$result.library"

fail() {
  echo "window print test: $*" >&2
  exit 1
}

# The listener: records the first line of every request it gets.
requests="$home/listener.log"
: >"$requests"
python3 - "$home/listener.port" "$requests" <<'PY' &
import socket, sys
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(64)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.getsockname()[1]))
import os
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
while True:
    conn, _ = server.accept()
    conn.settimeout(5)
    try:
        line = conn.recv(4096).split(b"\r\n", 1)[0]
    except OSError:
        line = b"(connection without a request)"
    with open(sys.argv[2], "ab") as log:
        log.write(line + b"\n")
    try:
        conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    except OSError:
        pass
    conn.close()
PY
listener_pid=$!
trap 'kill "$listener_pid" 2>/dev/null; rm -rf "$home"' EXIT
while [ ! -s "$home/listener.port" ]; do
  kill -0 "$listener_pid" 2>/dev/null || fail "the listener did not start"
  sleep 0.05
done
listener="http://127.0.0.1:$(cat "$home/listener.port")"

HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config" \
  XDG_RUNTIME_DIR="$home/run" TMPDIR="$home" FENNOWICK_SELFTEST="$result" FENNOWICK_SELFTEST_CHECKS=print \
  FENNOWICK_SELFTEST_LISTENER="$listener" \
  timeout $((1200 * scale)) xvfb-run -a -s "-screen 0 1280x1024x24" "$exe" </dev/null
code=$?
[ -f "$result" ] || fail "the run wrote no result (exit code $code)"
cat "$result"
[ "$code" -eq 0 ] || fail "the run failed with exit code $code (see the checks above)"
[ -s "$pdf" ] || fail "no PDF at $pdf"
grep -q '"print_loads_nothing_from_outside"' "$result" || fail "the outside-loads check did not run"
[ -s "$requests" ] && fail "the print window reached the network: $(cat "$requests")"

info=$(pdfinfo "$pdf") || fail "pdfinfo cannot read $pdf"
echo "$info"
echo "$info" | grep -Eq '^Pages: +[1-9]' || fail "the PDF has no pages"
# The locale's paper: A4 or US Letter, upright.
echo "$info" | grep -Eq '^Page size: +(595(\.[0-9]+)? x 841(\.[0-9]+)?|595(\.[0-9]+)? x 842|612 x 792) pts' ||
  fail "the page size is neither A4 nor Letter"

text=$(pdftotext -layout "$pdf" -) || fail "pdftotext cannot read $pdf"
echo "$text"
for words in "Weekly notes" "The team shipped the release on time." "Numbers" "Service" "Latency" \
  "gateway" "41 ms" "billing" "87 ms" "const answer = 42;" "Closing words </script> stay text."; do
  echo "$text" | grep -qF "$words" || fail "the PDF lacks \"$words\""
done
# The paper's margins: the text starts 16 mm (45.35 pt) from the left edge
# and its first line just below 18 mm (51.02 pt) from the top.
pdftotext -bbox "$pdf" - | awk -F'"' '/<word / { if (x == "" || $2 < x) x = $2; if (y == "" || $4 < y) y = $4 }
  END { exit !(x > 44.85 && x < 45.85 && y >= 51.02 && y < 58) }' ||
  fail "the text does not sit at the 16 mm and 18 mm margins"
# The bar with the buttons is not printed.
echo "$text" | grep -qF "Save PDF" && fail "the bar was printed"
# The image is in the PDF.
pdfimages -list "$pdf" | awk 'NR > 2' | grep -q . || fail "the PDF holds no image"
# After a restart the library's dictionary still hides the word the window
# accepted; a library without it still reports the word.
grammar() {
  HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config" \
    XDG_RUNTIME_DIR="$home/run" TMPDIR="$home" "$invoke" notes_grammar_check \
    "{\"root\":\"$1\",\"text\":\"We shipped teh release.\",\"kind\":\"text\",\"dialect\":\"British\",\"off\":[],\"on\":[]}"
}
kept=$(grammar "$result.library") || fail "the command tool failed: $kept"
echo "$kept" | tr -d ' ' | grep -qx '{"ok":\[\]}' || fail "after a restart the accepted word is reported: $kept"
fresh=$(grammar "$home/other-library") || fail "the command tool failed: $fresh"
echo "$fresh" | grep -q '"text": *"teh"' || fail "a library without the word does not report it: $fresh"
echo "window print test passed: $pdf"
