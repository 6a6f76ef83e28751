#!/usr/bin/env bash
# The CSV viewer through fennowick-invoke, as a person at the terminal would
# drive it: open, filter, edit, save, read back, export, and the refusal to
# export over the file itself. Compares every answer and event line, with
# timings and ids left out.
set -euo pipefail
bin="$1"
home="$(mktemp -d "${TMPDIR:-/tmp}/fennowick-invoke-csv-XXXXXX")"
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/data" "$home/cache" "$home/config" "$home/run" "$home/tmp" "$home/files"
chmod 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
  XDG_RUNTIME_DIR="$home/run" TMPDIR="$home/tmp"
f="$home/files/people.csv"
printf 'id,name,city,amount\n1,ann,Oslo,10\n2,bob,"Rome, IT",25\n3,cy,Oslo,7\n4,dee,Lima,40\r\n' >"$f"

actual="$("$bin" <<LINES | grep -v '"end":true' |
{"cmd":"csv_open","args":{"source":{"kind":"local","path":"$f"}}}
{"cmd":"csv_filter_start","args":{"id":"\$0.id","spec":{"combine":"all","predicates":[{"kind":"compare","column":3,"op":"gt","value":"9"}]},"onEvent":"__CHANNEL__:1"}}
{"cmd":"csv_read_window","args":{"id":"\$0.id","start":0,"limit":10,"columns":[1]}}
{"cmd":"csv_set_cell","args":{"id":"\$0.id","row":1,"column":2,"value":"Paris"}}
{"cmd":"csv_toggle_delete_row","args":{"id":"\$0.id","row":2}}
{"cmd":"csv_save","args":{"id":"\$0.id","onEvent":"__CHANNEL__:2"}}
{"cmd":"csv_edit_status","args":{"id":"\$0.id"}}
{"cmd":"csv_read_window","args":{"id":"\$0.id","start":0,"limit":10,"columns":[1,2]}}
{"cmd":"csv_export","args":{"id":"\$0.id","options":{"format":"jsonl","path":"$home/files/out.jsonl","columns":[1,3]},"onEvent":"__CHANNEL__:3"}}
{"cmd":"csv_export","args":{"id":"\$0.id","options":{"format":"csv","path":"$f"},"onEvent":"__CHANNEL__:4"}}
LINES
  jq -c 'walk(if type == "object" then del(.elapsedMs, .indexMs, .id, .columns?[]?.observedTypes, .bytesRead) else . end)
         | if .ok? | type == "object" and has("sourceLabel") then {ok: {numRows: .ok.numRows}} else . end')"

expected='{"ok":{"numRows":4}}
{"channel":1,"message":{"type":"done","matches":3,"rowsScanned":4,"rowsParsed":4,"rowsSkippedByPrefilter":0,"typeMismatches":0},"index":0}
{"ok":null}
{"ok":{"start":0,"len":3,"columnIndices":[1],"columns":[{"values":["ann","bob","dee"],"truncated":[]}],"bytesDownloaded":0,"rowIndices":[0,1,3],"badRows":[]}}
{"ok":{"editedRows":1,"deletedRows":0,"bytes":14,"full":false}}
{"ok":true}
{"channel":2,"message":{"type":"done","rowsWritten":4,"bytes":64},"index":0}
{"ok":null}
{"ok":{"editedRows":0,"deletedRows":0,"bytes":0,"full":false}}
{"ok":{"start":0,"len":3,"columnIndices":[1,2],"columns":[{"values":["ann","bob","dee"],"truncated":[]},{"values":["Oslo","Paris","Lima"],"truncated":[]}],"bytesDownloaded":0,"rowIndices":null,"badRows":[]}}
{"channel":3,"message":{"type":"done","rowsWritten":3,"bytes":81,"path":"'"$home"'/files/out.jsonl","fastPath":false},"index":0}
{"ok":null}
{"channel":4,"message":{"type":"failed","message":"The export cannot be written over the file it reads from. Choose another name or folder."},"index":0}
{"err":"The export cannot be written over the file it reads from. Choose another name or folder."}'

status=0
if [ "$actual" != "$expected" ]; then
  echo "answers differ:"
  diff <(echo "$expected") <(echo "$actual") || true
  status=1
fi
saved="$(printf 'id,name,city,amount\n1,ann,Oslo,10\n2,bob,Paris,25\n4,dee,Lima,40\r\n')"
if [ "$(cat "$f")" != "$saved" ]; then
  echo "the saved file differs:"; od -c "$f"; status=1
fi
exported='{"name":"ann","amount":10}
{"name":"bob","amount":25}
{"name":"dee","amount":40}'
if [ "$(cat "$home/files/out.jsonl")" != "$exported" ]; then
  echo "the export differs:"; cat "$home/files/out.jsonl"; status=1
fi
exit $status
