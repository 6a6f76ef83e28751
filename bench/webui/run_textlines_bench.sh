#!/usr/bin/env bash
# The line processor (dedup, sort A→Z, occurrence counts) on about 10 MB of
# lines against `sort | uniq -c`, and the text diff's unified patch against
# `git diff --no-index --diff-algorithm=myers` on the same two files (median
# of RUNS each), printed with the ratios.
#
#   bench/webui/run_textlines_bench.sh [RUNS]      default: 5
#
# The files are generated once under build/bench-webui and never committed.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
runs="${1:-5}"
out="$top/build/bench-webui"
mkdir -p "$out"
lines="$out/lines-10mb.txt"
old="$out/diff-old.txt"
new="$out/diff-new.txt"
if [ ! -f "$lines" ] || [ ! -f "$new" ]; then
  node -e '
    const fs = require("fs");
    let seed = 42;
    const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    const parts = [];
    let size = 0;
    while (size < 10 * 1024 * 1024) {
      const line = `host-${Math.floor(rnd() * 200000)}.region-${Math.floor(rnd() * 40)} item ${Math.floor(rnd() * 1000)}`;
      parts.push(line);
      size += line.length + 1;
    }
    fs.writeFileSync(process.argv[1], parts.join("\n") + "\n");
    const base = [];
    for (let i = 0; i < 40000; i++) base.push(`line ${i}: ${Math.floor(rnd() * 1e9).toString(36)} some text to compare`);
    const changed = base.map((l, i) => (rnd() < 0.01 ? `${l} (edited ${i})` : l)).filter(() => rnd() > 0.005);
    for (let i = 0; i < 200; i++) changed.splice(Math.floor(rnd() * changed.length), 0, `inserted ${i}`);
    fs.writeFileSync(process.argv[2], base.join("\n") + "\n");
    fs.writeFileSync(process.argv[3], changed.join("\n") + "\n");
  ' "$lines" "$old" "$new"
fi
cd "$top/webui"
npx rolldown "$top/bench/webui/textlines.bench.ts" --format esm --platform browser --external node:fs --file "$out/textlines.bench.mjs" >/dev/null
median_ms() { node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).medianMs.toFixed(1)))'; }
peer_ms() {
  local times=()
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    bash -c "$1" >/dev/null || true
    times+=($((($(date +%s%N) - start) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v n="$runs" 'NR == int(n / 2) + 1 { printf "%.1f", $1 / 1000 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }
cat "$lines" "$old" "$new" >/dev/null

ours=$(node "$out/textlines.bench.mjs" lines "$lines" "$runs" | median_ms)
peer=$(peer_ms "LC_ALL=C sort '$lines' | uniq -c")
printf '%-48s %10s %14s\n' "dedup + sort $(($(stat -c %s "$lines") / 1024 / 1024)) MB of lines" "ms" "vs sort|uniq -c"
printf '%-48s %10s %14s\n' "processLines (Node)" "$ours" "$(ratio "$ours" "$peer")"
printf '%-48s %10s %14s\n' "LC_ALL=C sort | uniq -c" "$peer" "1.00x"

ours=$(node "$out/textlines.bench.mjs" diff "$old" "$new" "$runs" | median_ms)
peer=$(peer_ms "git diff --no-index --diff-algorithm=myers -U4 '$old' '$new'")
printf '%-48s %10s %14s\n' "unified patch of $(wc -l <"$old") lines" "ms" "vs git diff"
printf '%-48s %10s %14s\n' "computeTextDiff patch (Node)" "$ours" "$(ratio "$ours" "$peer")"
printf '%-48s %10s %14s\n' "git diff --no-index --diff-algorithm=myers" "$peer" "1.00x"
