#!/bin/sh
# Starts the real window under a virtual X server in self-test mode, twice,
# with HOME and the XDG folders in a fresh folder:
#   window_smoke.sh EXECUTABLE OUTPUT_DIR REQUIRE_ASSETS(ON|OFF)
# The window loads its entry page, runs the checks of the page's facilities
# (commands, channels, events, the invoke key, web storage, IndexedDB,
# crypto.subtle, module workers, WebAssembly), writes OUTPUT_DIR/run-N.json and
# a screenshot OUTPUT_DIR/run-N.json.png, and exits 0 only when all passed.
# The second run must find what the first stored in localStorage.
set -u
exe=$1
out=$2
require_assets=$3

home=$(mktemp -d "${TMPDIR:-/tmp}/fennowick-window-XXXXXX") || exit 1
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.local/share" "$home/.cache" "$home/.config" "$home/run" "$out"
chmod 700 "$home/run"
rm -f "$out"/run-*.json "$out"/run-*.json.png

fail() {
  echo "window smoke test: $*" >&2
  exit 1
}

for run in 1 2; do
  result="$out/run-$run.json"
  HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
    XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/run" TMPDIR="$home" \
    FENNOWICK_SELFTEST="$result" \
    timeout 240 xvfb-run -a -s "-screen 0 1280x1024x24" "$exe" </dev/null
  code=$?
  [ -f "$result" ] || fail "run $run wrote no result (exit code $code)"
  cat "$result"
  [ "$code" -eq 0 ] || fail "run $run failed with exit code $code (see the checks above)"
  [ -s "$result.png" ] || fail "run $run took no screenshot"
  if [ "$require_assets" = "ON" ]; then
    grep -q '"entry_page": "assets"' "$result" || fail "the entry page did not come from the embedded interface"
  fi
done

# The first run found nothing stored, the second what the first stored: the
# web view keeps its data in the application's data folder.
tr -d ' \n' <"$out/run-1.json" | grep -q '"local_storage":{"detail":{"before":null}' ||
  fail "the first run found localStorage already filled"
tr -d ' \n' <"$out/run-2.json" | grep -q '"local_storage":{"detail":{"before":"kept"}' ||
  fail "localStorage did not outlive the first run"
[ -d "$home/.local/share/com.marlowen.Fennowick/webview/localstorage" ] ||
  fail "the web view's storage is not in the data folder"
echo "window smoke test passed; screenshot: $out/run-2.json.png"
