#!/usr/bin/env bash
# The JSONL viewer through fennowick-invoke, as a person at the terminal
# would drive it: open, page, edit a cell and a line, delete a line, save,
# read back, export to CSV and JSON Lines, the refusal to export over the
# file itself, and a filter whose matches are exported. Compares every answer and event line, with timings and ids
# left out.
set -euo pipefail
bin="$1"
home="$(mktemp -d "${TMPDIR:-/tmp}/fennowick-invoke-jsonl-XXXXXX")"
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/data" "$home/cache" "$home/config" "$home/run" "$home/tmp" "$home/files"
chmod 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
  XDG_RUNTIME_DIR="$home/run" TMPDIR="$home/tmp"
f="$home/files/people.jsonl"
printf '%s\n' \
  '{"id":1,"name":"ann","city":{"name":"Oslo"},"amount":10.50}' \
  '{"id":2,"name":"bob","city":{"name":"Rome, IT"},"amount":25,"big":123456789012345678901}' \
  '{"id":3,"name":"cy","city":{"name":"Oslo"},"amount":7}' >"$f"
printf '{"id":4,"name":"dee","amount":40}\r\n' >>"$f"

actual="$("$bin" <<LINES | grep -v '"end":true' |
{"cmd":"jsonl_open","args":{"source":{"kind":"local","path":"$f"}}}
{"cmd":"jsonl_read_window","args":{"id":"\$0.id","start":0,"limit":10,"columns":[1,2]}}
{"cmd":"jsonl_set_cell","args":{"id":"\$0.id","row":1,"column":2,"value":"Paris"}}
{"cmd":"jsonl_set_line","args":{"id":"\$0.id","row":3,"text":" {\"id\":4,\"name\":\"dee\",\"amount\":41} "}}
{"cmd":"jsonl_toggle_delete_line","args":{"id":"\$0.id","line":2}}
{"cmd":"jsonl_edited_lines","args":{"id":"\$0.id"}}
{"cmd":"jsonl_save","args":{"id":"\$0.id","onEvent":"__CHANNEL__:1"}}
{"cmd":"jsonl_edit_status","args":{"id":"\$0.id"}}
{"cmd":"jsonl_read_window","args":{"id":"\$0.id","start":0,"limit":10,"columns":[1,2,3]}}
{"cmd":"jsonl_export","args":{"id":"\$0.id","options":{"format":"csv","path":"$home/files/out.csv","header":true,"columns":[1,2,3]},"onEvent":"__CHANNEL__:2"}}
{"cmd":"jsonl_export","args":{"id":"\$0.id","options":{"format":"jsonl","path":"$home/files/out.jsonl","columns":[0,2]},"onEvent":"__CHANNEL__:3"}}
{"cmd":"jsonl_export","args":{"id":"\$0.id","options":{"format":"jsonl","path":"$home/files/copy.jsonl"},"onEvent":"__CHANNEL__:4"}}
{"cmd":"jsonl_export","args":{"id":"\$0.id","options":{"format":"csv","path":"$f"},"onEvent":"__CHANNEL__:5"}}
{"cmd":"jsonl_filter_start","args":{"id":"\$0.id","spec":{"combine":"all","predicates":[{"kind":"text","column":1,"op":"equals","value":"bob"}]},"onEvent":"__CHANNEL__:6"}}
{"cmd":"jsonl_read_window","args":{"id":"\$0.id","start":0,"limit":10,"columns":[1]}}
{"cmd":"jsonl_export","args":{"id":"\$0.id","options":{"format":"jsonl","path":"$home/files/bob.jsonl","matchesOnly":true},"onEvent":"__CHANNEL__:7"}}
LINES
  jq -c 'walk(if type == "object" then del(.elapsedMs, .indexMs, .id, .bytesRead) else . end)
         | if .ok? | type == "object" and has("sourceLabel") then {ok: {numLines: .ok.numLines, columns: [.ok.columns[].name]}} else . end')"

expected='{"ok":{"numLines":4,"columns":["id","name","city.name","amount","big"]}}
{"ok":{"start":0,"len":4,"columnIndices":[1,2],"columns":[{"values":["ann","bob","cy","dee"],"truncated":[]},{"values":["Oslo","Rome, IT","Oslo",null],"truncated":[]}],"bytesDownloaded":0,"rowIndices":null,"badRows":[]}}
{"ok":{"editedLines":1,"deletedLines":0,"bytes":85,"full":false}}
{"ok":{"editedLines":2,"deletedLines":0,"bytes":118,"full":false}}
{"ok":true}
{"ok":[{"line":1,"columns":[2]},{"line":3,"columns":[3]}]}
{"channel":1,"message":{"type":"done","linesWritten":3,"bytes":181},"index":0}
{"ok":null}
{"ok":{"editedLines":0,"deletedLines":0,"bytes":0,"full":false}}
{"ok":{"start":0,"len":3,"columnIndices":[1,2,3],"columns":[{"values":["ann","bob","dee"],"truncated":[]},{"values":["Oslo","Paris",null],"truncated":[]},{"values":["10.50","25","41"],"truncated":[]}],"bytesDownloaded":0,"rowIndices":null,"badRows":[]}}
{"channel":2,"message":{"type":"done","rowsWritten":3,"bytes":58,"path":"'"$home"'/files/out.csv","fastPath":false},"index":0}
{"ok":null}
{"channel":3,"message":{"type":"done","rowsWritten":3,"bytes":66,"path":"'"$home"'/files/out.jsonl","fastPath":false},"index":0}
{"ok":null}
{"channel":4,"message":{"type":"done","rowsWritten":3,"bytes":181,"path":"'"$home"'/files/copy.jsonl","fastPath":true},"index":0}
{"ok":null}
{"channel":5,"message":{"type":"failed","message":"The export cannot be written over the file it reads from. Choose another name or folder."},"index":0}
{"err":"The export cannot be written over the file it reads from. Choose another name or folder."}
{"channel":6,"message":{"type":"done","matches":1,"linesScanned":3,"linesParsed":3,"linesSkippedByPrefilter":0,"typeMismatches":0},"index":0}
{"ok":null}
{"ok":{"start":0,"len":1,"columnIndices":[1],"columns":[{"values":["bob"],"truncated":[]}],"bytesDownloaded":0,"rowIndices":[1],"badRows":[]}}
{"channel":7,"message":{"type":"done","rowsWritten":1,"bytes":86,"path":"'"$home"'/files/bob.jsonl","fastPath":false},"index":0}
{"ok":null}'

status=0
if [ "$actual" != "$expected" ]; then
  echo "answers differ:"
  diff <(echo "$expected") <(echo "$actual") || true
  status=1
fi
saved="$(printf '%s\n' \
  '{"id":1,"name":"ann","city":{"name":"Oslo"},"amount":10.50}' \
  '{"amount":25,"big":123456789012345678901,"city":{"name":"Paris"},"id":2,"name":"bob"}'
  printf '{"id":4,"name":"dee","amount":41}\r\n')"
if [ "$(cat "$f")" != "$saved" ]; then
  echo "the saved file differs:"; od -c "$f"; status=1
fi
csv='name,city.name,amount
ann,Oslo,10.50
bob,Paris,25
dee,,41'
if [ "$(cat "$home/files/out.csv")" != "$csv" ]; then
  echo "the CSV export differs:"; cat "$home/files/out.csv"; status=1
fi
jsonl='{"id":1,"city.name":"Oslo"}
{"id":2,"city.name":"Paris"}
{"id":4}'
if [ "$(cat "$home/files/out.jsonl")" != "$jsonl" ]; then
  echo "the JSON Lines export differs:"; cat "$home/files/out.jsonl"; status=1
fi
if [ "$(cat "$home/files/bob.jsonl")" != "$(sed -n 2p "$f")" ]; then
  echo "the export of the matches differs:"; cat "$home/files/bob.jsonl"; status=1
fi
if ! cmp -s "$f" "$home/files/copy.jsonl"; then
  echo "the copy differs"; status=1
fi
exit $status
