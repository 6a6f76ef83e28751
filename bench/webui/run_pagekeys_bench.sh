#!/usr/bin/env bash
# Every page with a text field in Chromium against the real back end: the
# longest block of the page's thread on one typed character after 1 MB of
# mixed text, and after 1 MB on one line, was pasted into its main field,
# beside the JSON formatter's on the same text (see pagekeys.bench.mjs).
#
#   bench/webui/run_pagekeys_bench.sh [PATH/TO/fennowick-dev-test] [TOOL…]
#
# The program defaults to build/default/tools/fennowick-dev-test. A page that
# has not settled within FENNOWICK_BENCH_CAP_MS (default 60000) shows ">" and
# the cap. Raw readings go to build/bench-webui/pagekeys.jsonl.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
exe="${1:-$top/build/default/tools/fennowick-dev-test}"
shift || true
out="$top/build/bench-webui"
mkdir -p "$out"
tools=("$@")
# The JSON formatter is the peer every page is set beside: measure it first.
if [ "${#tools[@]}" -gt 0 ]; then tools=(json-formatter "${tools[@]}"); fi
node "$top/bench/webui/pagekeys.bench.mjs" "$exe" "${tools[@]}" >"$out/pagekeys.jsonl"
node -e '
  const lines = require("fs").readFileSync(process.argv[1], "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l));
  const pages = new Map();
  for (const r of lines) {
    if (!r.field || r.error) continue;
    const row = pages.get(r.tool) ?? { field: r.field };
    const reading = r.key ?? r.paste;
    row[r.input] = reading ? `${reading.settled ? "" : ">"}${reading.ms}` : "?";
    row[`${r.input} paste`] = r.paste ? `${r.paste.settled ? "" : ">"}${r.paste.ms}` : "?";
    pages.set(r.tool, row);
  }
  const peer = pages.get("json-formatter") ?? {};
  const ratio = (v, p) => (/^\d+$/.test(v ?? "") && /^\d+$/.test(p ?? "") ? `${(Number(v) / Math.max(Number(p), 1)).toFixed(2)}x` : "");
  console.log("longest block per typed character after a 1 MB paste, ms (paste in brackets)");
  console.log("page".padEnd(26) + "field".padEnd(10) + "mixed".padStart(16) + "vs json".padStart(9) + "one line".padStart(16) + "vs json".padStart(9));
  for (const [tool, row] of pages) {
    const cell = (k) => `${row[k] ?? "?"} (${row[`${k} paste`] ?? "?"})`;
    console.log(tool.padEnd(26) + row.field.padEnd(10) + cell("mixed").padStart(16) + ratio(row.mixed, peer.mixed).padStart(9) + cell("one line").padStart(16) + ratio(row["one line"], peer["one line"]).padStart(9));
  }
  for (const r of lines) if (r.error) console.log(`${r.tool} (${r.input}): ${r.error}`);
' "$out/pagekeys.jsonl"
