#!/bin/sh
# Starts the real window under a virtual X server in self-test mode, twice,
# with HOME and the XDG folders in a fresh folder:
#   window_smoke.sh EXECUTABLE OUTPUT_DIR REQUIRE_ASSETS(ON|OFF) SIGN_TOOL
# The window loads its entry page, runs the checks of the page's facilities
# (commands, channels, events, the invoke key, the content security policy,
# web storage, IndexedDB, crypto.subtle, module workers, WebAssembly) and of
# every plugin the interface uses (dialogs answered by the self-test's
# script, the opener recording instead of launching, updates from a loopback
# HTTPS server), writes OUTPUT_DIR/run-N.json and a screenshot
# OUTPUT_DIR/run-N.json.png, and exits 0 only when all passed.
# The second run must find what the first stored in localStorage. Each run
# also starts the program a second time (it must raise this window and end),
# sends the window to an outside page (refused), and with the interface
# takes screenshots OUTPUT_DIR/run-N.json.NAME.png: the sidebar, rail mode,
# the settings' System section, and every tool page the interface has.
# The first run judges how every tool page looks in the light and the dark
# theme with its page at each size of $look_sizes, with the checks the
# browser tests run (src/platform/gtk/selftest_look.js: no two controls
# overlap, none is cut off or leaves the window, every text reads at 4.5:1,
# no character shows as an empty box), and photographs each one as
# OUTPUT_DIR/run-1.json.tool-ID-THEME-WxH.png; a fault names the theme, the
# size, the page and the elements (in run-1.json, check page_look).
# It then sets the largest text size in the settings and checks and
# photographs the JSON formatter and the Grok page at the smallest size
# (OUTPUT_DIR/run-1.json.tool-ID-x-large.png; check largest_text_size).
# A last run with a read-only data folder must show the start-up failure in
# a dialog with its real cause (OUTPUT_DIR/fatal.json and fatal.json.png).
set -u
exe=$1
out=$2
require_assets=$3
sign=$4
here=$(cd "$(dirname "$0")" && pwd)
# Nothing here waits on a clock: each step waits for its condition. A hung
# run is ended by the window's own watchdog, which writes the check and the
# condition that never came into the result; the limits of `timeout` below
# only end a window that cannot even do that. A sanitizer build runs several
# times slower (CMake sets the factor).
scale=${FENNOWICK_TIMEOUT_SCALE:-1}

home=$(mktemp -d "${TMPDIR:-/tmp}/fennowick-window-XXXXXX") || exit 1
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
mkdir -p "$home/.local/share" "$home/.cache" "$home/.config" "$home/run" "$out"
chmod 700 "$home/run"
rm -f "$out"/run-*.json "$out"/run-*.json.*png
# The page sizes of the first run's look at every tool page; the virtual
# screen holds the largest.
look_sizes="900x600 1400x900"
screen="-screen 0 1600x1200x24"

fail() {
  echo "window smoke test: $*" >&2
  exit 1
}

# What the file-system checks find: AWS credentials (in the global scope), a
# Downloads folder (writable only where a dialog allowed it), a folder to pick
# with a link that points out of it, and a file outside every scope.
mkdir -p "$home/.aws" "$home/Downloads" "$home/picked"
printf '[default]\naws_access_key_id = AKIAEXAMPLE\n' >"$home/.aws/credentials"
echo denied >"$home/Downloads/denied.txt"
echo inside >"$home/picked/inner.txt"
echo secret >"$home/secret.txt"
ln -s ../secret.txt "$home/picked/escape"

# The update server: a signed update (one program file in a tar.gz), and a
# manifest whose signature belongs to other bytes.
srv="$home/update-server"
mkdir -p "$srv/new" "$srv/evil" "$home/install"
echo "old program" >"$home/install/Fennowick"
echo "new program 9.0.0" >"$srv/new/Fennowick"
echo "evil program" >"$srv/evil/Fennowick"
tar -czf "$srv/update.tar.gz" -C "$srv/new" Fennowick
tar -czf "$srv/evil.tar.gz" -C "$srv/evil" Fennowick
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -days 1 -keyout "$home/tls-key.pem" -out "$home/tls-cert.pem" \
  2>/dev/null || fail "openssl could not make a certificate"
pubkey=$("$sign" keygen "$home/update-key.pem") || fail "no update key"
signature=$("$sign" sign "$home/update-key.pem" "$srv/update.tar.gz") || fail "no signature"
python3 "$here/https_files.py" "$srv" "$home/tls-cert.pem" "$home/tls-key.pem" >"$home/server.out" 2>&1 &
server_pid=$!
# Waits for the port line while the server runs.
until grep -q '^PORT' "$home/server.out"; do
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
port=$(sed -n 's/^PORT //p' "$home/server.out")
[ -n "$port" ] || fail "the update server did not start: $(cat "$home/server.out")"
for name in good bad; do
  file=update.tar.gz
  [ $name = bad ] && file=evil.tar.gz
  printf '{"version":"9.0.0","notes":"Release notes","pub_date":"2025-01-31T00:00:00Z","platforms":{"linux-x86_64":{"url":"https://127.0.0.1:%s/%s","signature":"%s"}}}\n' \
    "$port" "$file" "$signature" >"$srv/$name.json"
done

for run in 1 2; do
  result="$out/run-$run.json"
  # The second run restarts itself through the process plugin; the program
  # started anew writes run-2-restarted.json.
  restart_result=
  [ $run = 2 ] && restart_result="$out/run-2-restarted.json"
  rm -f "$out/run-2-restarted.json"
  look=
  [ $run = 1 ] && look=$look_sizes
  FENNOWICK_SELFTEST_RESTART_RESULT="$restart_result" HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
    XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/run" TMPDIR="$home" \
    FENNOWICK_SELFTEST="$result" FENNOWICK_SELFTEST_LOOK="$look" \
    FENNOWICK_SELFTEST_UPDATER_ENDPOINT="https://127.0.0.1:$port/bad.json" \
    FENNOWICK_SELFTEST_UPDATER_PUBKEY="$pubkey" \
    FENNOWICK_SELFTEST_UPDATER_CA="$home/tls-cert.pem" \
    FENNOWICK_SELFTEST_UPDATER_TARGET="$home/install/Fennowick" \
    timeout $((1200 * scale)) xvfb-run -a -s "$screen" "$exe" </dev/null
  code=$?
  [ -f "$result" ] || fail "run $run wrote no result (exit code $code)"
  cat "$result"
  [ "$code" -eq 0 ] || fail "run $run failed with exit code $code (see the checks above)"
  [ -s "$result.png" ] || fail "run $run took no screenshot"
  if [ "$require_assets" = "ON" ]; then
    grep -q '"entry_page": "assets"' "$result" || fail "the entry page did not come from the embedded interface"
    for shot in sidebar rail settings-system; do
      [ -s "$result.$shot.png" ] || fail "run $run took no screenshot of the $shot"
    done
    if [ $run = 1 ]; then
      tr -d ' \n' <"$result" | grep -q '"page_look":{"ok":true,"detail":{"screenshots":[1-9]' ||
        fail "run 1 did not look at the tool pages"
      for size in $look_sizes; do
        for theme in light dark; do
          [ -s "$result.tool-json-formatter-$theme-$size.png" ] || fail "no screenshot of the JSON formatter, $theme, $size"
        done
      done
      tr -d ' \n' <"$result" | grep -q '"largest_text_size":{"ok":true' || fail "run 1 did not check the pages at the largest text size"
      for tool in json-formatter grok-tester; do
        [ -s "$result.tool-$tool-x-large.png" ] || fail "no screenshot of $tool at the largest text size"
      done
    fi
  fi
done

restarted="$out/run-2-restarted.json"
[ -f "$restarted" ] || fail "the program did not start anew after plugin:process|restart"
tr -d ' \n' <"$restarted" | grep -q '"passed":true' || { cat "$restarted"; fail "the restarted program's checks failed"; }
tr -d ' \n' <"$restarted" | grep -q '"process_restart":{"ok":true,"detail":"notasked"}' ||
  fail "the restarted program restarted again"

# The first run found nothing stored, the second what the first stored: the
# web view keeps its data in the application's data folder.
tr -d ' \n' <"$out/run-1.json" | grep -q '"local_storage":{"ok":true,"detail":{"before":null}' ||
  fail "the first run found localStorage already filled"
tr -d ' \n' <"$out/run-2.json" | grep -q '"local_storage":{"ok":true,"detail":{"before":"kept"}' ||
  fail "localStorage did not outlive the first run"
[ -d "$home/.local/share/com.marlowen.Fennowick/webview/localstorage" ] ||
  fail "the web view's storage is not in the data folder"

# The verified update replaced the program file; the one that failed its
# signature check never did.
[ "$(cat "$home/install/Fennowick")" = "new program 9.0.0" ] || fail "the update was not installed"
[ -x "$home/install/Fennowick" ] || fail "the installed program is not executable"
ls -A "$home/install" | grep -qv '^Fennowick$' && fail "installing left files beside the program"

# The page's log records: Info kept, Debug dropped.
log="$home/.local/share/com.marlowen.Fennowick/logs/Fennowick.log"
grep -q '\[webview:selftest\]\[INFO\] selftest log record' "$log" || fail "the page's log record is not in $log"
grep -q 'selftest debug record' "$log" && fail "a debug record reached the log file"
grep -q '\[fennowick::app::startup\]\[INFO\] Fennowick .* started' "$log" || fail "a window run wrote no log record"

# A data folder that cannot be created: the dialog names the real cause. As
# root, permissions do not stop us, so the folder above it is mounted
# read-only in a mount namespace of its own.
ro="$home/read-only"
mkdir -p "$ro"
fatal="$out/fatal.json"
rm -f "$fatal" "$fatal.png"
if [ "$(id -u)" = 0 ]; then
  set -- unshare -m sh -c 'mount --bind -o ro "$0" "$0" && exec "$@"' "$ro"
  cause="Read-only file system"
else
  chmod 500 "$ro"
  set --
  cause="Permission denied"
fi
HOME="$home" XDG_DATA_HOME="$ro" XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config" \
  XDG_RUNTIME_DIR="$home/run" TMPDIR="$home" FENNOWICK_SELFTEST="$fatal" \
  timeout $((600 * scale)) xvfb-run -a -s "$screen" "$@" "$exe" </dev/null
code=$?
chmod 700 "$ro"
[ -f "$fatal" ] || fail "the failed start wrote no result (exit code $code)"
cat "$fatal"
[ "$code" -ne 0 ] || fail "a start without a data folder ended with 0"
grep -q "Failed to create app data directory: .*$cause" "$fatal" || fail "the dialog did not name the cause ($cause)"
grep -q '"dialog_screenshot": true' "$fatal" && [ -s "$fatal.png" ] || fail "no screenshot of the start-up failure dialog"
echo "window smoke test passed; screenshots: $out/run-1.json.*.png, $fatal.png"
