#!/usr/bin/env bash
# The JSON formatter's worker code formatting about 10 MB of JSON under Node,
# against `jq .` on the same file (median of RUNS each, warm page cache),
# printed with the ratio.
#
#   bench/webui/run_jsonformat_bench.sh [RUNS]      default: 5
#
# The file is generated once under build/bench-webui and never committed.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
runs="${1:-5}"
out="$top/build/bench-webui"
mkdir -p "$out"
data="$out/records-10mb.json"
if [ ! -f "$data" ]; then
  node -e '
    const parts = [];
    let size = 2;
    for (let i = 0; size < 10 * 1024 * 1024; i++) {
      const rec = JSON.stringify({ id: i, big: "9007199254740993" + i, name: `item ${i}`, price: (i % 997) / 7, tags: ["a", "b", i % 3 ? "c" : "d"], nested: { ok: i % 2 === 0, note: null } });
      parts.push(rec);
      size += rec.length + 1;
    }
    require("fs").writeFileSync(process.argv[1], `[${parts.join(",")}]`);
  ' "$data"
fi
cd "$top/webui"
npx rolldown "$top/bench/webui/jsonformat.bench.ts" --format esm --platform browser --external node:fs --file "$out/jsonformat.bench.mjs" >/dev/null
cat "$data" >/dev/null
ours=$(node "$out/jsonformat.bench.mjs" "$data" "$runs" | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).medianMs.toFixed(1)))')
jq_times=()
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  jq . "$data" >/dev/null
  jq_times+=($((($(date +%s%N) - start) / 1000)))
done
jq_ms=$(printf '%s\n' "${jq_times[@]}" | sort -n | awk -v n="$runs" 'NR == int(n / 2) + 1 { printf "%.1f", $1 / 1000 }')
bytes=$(stat -c %s "$data")
printf '%-44s %10s %10s\n' "format $((bytes / 1024 / 1024)) MB of JSON, 2 spaces" "ms" "vs jq ."
printf '%-44s %10s %10s\n' "json-formatter worker code (Node)" "$ours" "$(awk -v a="$ours" -v b="$jq_ms" 'BEGIN { printf "%.2fx", a / b }')"
printf '%-44s %10s %10s\n' "jq ." "$jq_ms" "1.00x"
