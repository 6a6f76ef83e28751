#!/bin/bash
# The application key in a real keyring: gnome-keyring on a private session
# bus. Unlocked, the key goes into the keyring and never into the data
# folder or the database; locked later, the key cannot be read and no second
# key is made. Skips (77) when the keyring daemon is not installed.
set -euo pipefail
invoke="$1"
command -v gnome-keyring-daemon >/dev/null && command -v dbus-run-session >/dev/null || exit 77

home="$(mktemp -d /tmp/fennowick-keyring-XXXXXX)"
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
  XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/run"
data="$XDG_DATA_HOME/com.marlowen.Fennowick"

ask='{"cmd":"app_encryption_key","args":{"legacyKey":null}}'

# 1. Unlocked: the same key twice, kept in the keyring.
unlocked=$(dbus-run-session -- bash -c '
  echo -n test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  printf "%s\n%s\n" "$1" "$1" | "$2"' _ "$ask" "$invoke" 2>/dev/null | grep '"ok"')
first=$(sed -n 1p <<<"$unlocked")
second=$(sed -n 2p <<<"$unlocked")
key=$(jq -r .ok <<<"$first")
[ "${#key}" = 44 ] || { echo "no key: $unlocked"; exit 1; }
[ "$first" = "$second" ] || { echo "two different keys: $unlocked"; exit 1; }
[ -f "$data/app-key.keyring" ] || { echo "no keyring reference"; exit 1; }
[ ! -e "$data/app-key" ] || { echo "the key went to a file although the keyring answered"; exit 1; }
if grep -rqF -- "$key" "$data"; then echo "the key is readable in the data folder"; exit 1; fi

# 2. The keyring locked (the daemon started without the password): the
# key cannot be read, and no new key replaces it.
locked=$(dbus-run-session -- bash -c '
  gnome-keyring-daemon --start --components=secrets >/dev/null
  printf "%s\n" "$1" | "$2"' _ "$ask" "$invoke" 2>/dev/null | grep -E '"(ok|err)"')
case "$locked" in
  *'"err":"Failed to read the app key: the key is in your keyring, which is locked'*) ;;
  *) echo "a locked keyring answered: $locked"; exit 1 ;;
esac
[ ! -e "$data/app-key" ] || { echo "a second key was made"; exit 1; }

# 3. Unlocked again: the first key is back.
again=$(dbus-run-session -- bash -c '
  echo -n test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  printf "%s\n" "$1" | "$2"' _ "$ask" "$invoke" 2>/dev/null | grep '"ok"')
[ "$again" = "$first" ] || { echo "the key changed: $again"; exit 1; }
echo "keyring: 3 passed, 0 failed"
