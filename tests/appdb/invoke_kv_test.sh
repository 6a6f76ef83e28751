#!/usr/bin/env bash
# Runs the kv_ commands through fennowick-invoke against a fresh data folder
# and compares every answer line.
set -euo pipefail
bin="$1"
home="$(mktemp -d "${TMPDIR:-/tmp}/fennowick-invoke-kv-XXXXXX")"
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/data" "$home/cache" "$home/config" "$home/run" "$home/tmp"
chmod 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
  XDG_RUNTIME_DIR="$home/run" TMPDIR="$home/tmp"

actual="$("$bin" <<'LINES' | jq -c 'if (.ok | type) == "array" then .ok |= map(del(.created_at)) else . end'
{"cmd":"kv_set","args":{"options":{"namespace":"ui","key":"theme","value":"dark"}}}
{"cmd":"kv_get","args":{"options":{"namespace":"ui","key":"theme","account_id":null}}}
{"cmd":"kv_list","args":{"options":{"namespace":"ui"}}}
{"cmd":"kv_append","args":{"options":{"namespace":"ui","key":"recent","value":"a"}}}
{"cmd":"kv_append","args":{"options":["ui","recent",null,null,"arn:me","b"]}}
{"cmd":"kv_history_list","args":{"options":{"namespace":"ui","key":"recent"}}}
{"cmd":"kv_history_rename","args":{"options":{"namespace":"ui","from":"recent","to":"old"}}}
{"cmd":"kv_history_delete","args":{"options":{"namespace":"ui","key":"old","id":"$3"}}}
{"cmd":"kv_history_clear","args":{"options":{"namespace":"ui","key":"old"}}}
{"cmd":"kv_get","args":{"options":{"key":"theme"}}}
{"cmd":"kv_set","args":{}}
{"cmd":"kv_clear_namespace","args":{"options":["ui"]}}
{"cmd":"kv_get","args":{"options":{"namespace":"ui","key":"theme"}}}
LINES
)"

expected='{"ok":null}
{"ok":"dark"}
{"ok":[{"key":"theme","account_id":"","region":"","value":"dark"}]}
{"ok":1}
{"ok":2}
{"ok":[{"id":2,"value":"b","user_arn":"arn:me"},{"id":1,"value":"a","user_arn":""}]}
{"ok":2}
{"ok":true}
{"ok":1}
{"err":"invalid args `options` for command `kv_get`: missing field `namespace`"}
{"err":"invalid args `options` for command `kv_set`: command kv_set missing required key options"}
{"ok":null}
{"ok":null}'

if [ "$actual" != "$expected" ]; then
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") || true
  exit 1
fi
# The database the harness wrote is private to the user.
[ "$(stat -c %a "$XDG_DATA_HOME/com.marlowen.Fennowick/fennowick.db")" = 600 ]
echo "kv commands through fennowick-invoke: ok"
