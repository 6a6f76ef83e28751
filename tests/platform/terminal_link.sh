#!/bin/sh
# The terminal client reaches the real window once the user made the link
# ~/.local/bin/fennowick to the program and started it (no page of the
# window turns terminal access on), with HOME and the XDG folders in a fresh
# folder:
#   terminal_link.sh EXECUTABLE
# The launch writes the marker and the handshake file (both 0600),
# `fennowick secret list` through the link answers from the window's empty
# vault, and SIGTERM ends the window, removing the handshake file and
# keeping the marker for the next launch.
set -u
exe=$(readlink -f "$1")
# Each step waits for its condition; the limits only end a hung run. A
# sanitizer build runs several times slower (CMake sets the factor).
scale=${FENNOWICK_TIMEOUT_SCALE:-1}

home=$(mktemp -d "${TMPDIR:-/tmp}/fennowick-link-XXXXXX") || exit 1
data="$home/.local/share/com.marlowen.Fennowick"
app=
cleanup() {
  if [ -n "$app" ]; then
    # The window itself, then the virtual X server's wrapper.
    window=$(sed -n 's/.*"pid":\([0-9]*\).*/\1/p' "$data/secret-helper.json" 2>/dev/null)
    [ -n "$window" ] && kill "$window" 2>/dev/null
    kill "$app" 2>/dev/null
  fi
  wait
  rm -rf "$home"
}
trap cleanup EXIT
trap "exit 1" HUP INT TERM
fail() {
  echo "terminal link test: $*" >&2
  [ -f "$home/app.out" ] && cat "$home/app.out" >&2
  exit 1
}
mkdir -p "$home/.local/share" "$home/.cache" "$home/.config" "$home/run" "$home/.local/bin"
chmod 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
  XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/run" TMPDIR="$home"
# The application key goes to a key file in the fresh data folder, never to
# the keyring of whoever runs the test.
unset DBUS_SESSION_BUS_ADDRESS
link="$home/.local/bin/fennowick"
ln -s "$exe" "$link"

xvfb-run -a -s "-screen 0 1400x900x24" "$exe" </dev/null >"$home/app.out" 2>&1 &
app=$!
deadline=$(($(date +%s) + 300 * scale))
until [ -s "$data/secret-helper.json" ]; do
  kill -0 "$app" 2>/dev/null || fail "the window ended before terminal access started"
  [ "$(date +%s)" -lt "$deadline" ] || fail "terminal access did not start"
  sleep 0.2
done
for file in secret-helper.on secret-helper.json; do
  [ "$(stat -c %a "$data/$file")" = 600 ] || fail "$file is not readable by its owner only"
done

# A request made before the page listens waits out its time and is told so;
# the next one is answered.
until out=$("$link" secret list 2>&1); do
  case "$out" in
  *"did not answer within"*) ;;
  *) fail "secret list failed: $out" ;;
  esac
  [ "$(date +%s)" -lt "$deadline" ] || fail "the window never answered secret list"
done
[ -z "$out" ] || fail "the empty vault listed: $out"

pid=$(sed -n 's/.*"pid":\([0-9]*\).*/\1/p' "$data/secret-helper.json")
[ -n "$pid" ] || fail "the handshake file names no process"
kill -TERM "$pid"
wait "$app"
app=
[ -e "$data/secret-helper.json" ] && fail "the handshake file outlived the window"
[ -e "$data/secret-helper.on" ] || fail "the marker did not stay for the next launch"
echo "terminal link test passed"
