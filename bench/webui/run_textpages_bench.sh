#!/usr/bin/env bash
# Each text page's work for one input of 1 MB and 10 MB (median of RUNS),
# beside the JSON/YAML converter's on a document of the same size and a
# plain pass over the text (UTF-8 encoding and a JSON string copy), with
# each page's ratio to the converter.
#
#   bench/webui/run_textpages_bench.sh [RUNS]      default: 3
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
runs="${1:-3}"
out="$top/build/bench-webui"
mkdir -p "$out"
cd "$top/webui"
npx rolldown "$top/bench/webui/textpages.bench.ts" --format esm --platform node --file "$out/textpages.bench.mjs" >/dev/null
for chars in 1048576 10485760; do
  node --max-old-space-size=8192 "$out/textpages.bench.mjs" "$chars" "$runs" | node -e '
    let s = "";
    process.stdin.on("data", (d) => (s += d)).on("end", () => {
      const r = JSON.parse(s);
      const peer = r["yaml-to-json (peer)"];
      console.log(`${(process.argv[1] / 1048576).toFixed(0)} MB`.padEnd(28) + "ms".padStart(10) + "vs yaml-to-json".padStart(18));
      for (const [name, ms] of Object.entries(r)) console.log(`${name}`.padEnd(28) + String(ms).padStart(10) + `${(ms / Math.max(peer, 1)).toFixed(2)}x`.padStart(18));
    });' "$chars"
done
