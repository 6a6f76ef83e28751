#!/usr/bin/env bash
# The JSON inspector page in Chromium through the development transport, on a
# generated document (default 1 GiB): time from choosing the file to the first
# lines shown, and from a jump to a far line to its lines shown.
#
#   bench/jsonexplorer/run_jsonexplorer_bench.sh [SIZE_MIB]      default: 1024
#
# The document goes to $FENNOWICK_BENCH_DIR (default build/bench-jsonexplorer)
# and is kept for the next run. The application is $FENNOWICK_EXE, or the one
# of build/default (built when missing).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$top"
mib="${1:-1024}"
data="${FENNOWICK_BENCH_DIR:-$top/build/bench-jsonexplorer}"
mkdir -p "$data"
exe="${FENNOWICK_EXE:-$top/build/default/src/platform/Fennowick}"
if [ ! -x "$exe" ]; then
  cmake --preset default >/dev/null
  cmake --build build/default --target fennowick_app >/dev/null
fi
file="$data/doc-${mib}mib.json"
if [ ! -f "$file" ]; then
  node -e '
    const fs = require("fs");
    const [path, mib] = [process.argv[1], Number(process.argv[2])];
    const fd = fs.openSync(path + ".tmp", "w");
    const limit = mib * 1024 * 1024;
    let written = 1, k = 0, chunk = [];
    fs.writeSync(fd, "[");
    while (written < limit) {
      const text = JSON.stringify({ id: k, name: "item-" + k, tags: ["alpha", "beta"], score: k / 2, ok: k % 2 === 0, nested: { a: [1, 2, 3], b: null } });
      chunk.push(text);
      written += text.length + 1;
      k++;
      if (chunk.length === 20000) { fs.writeSync(fd, (k > 20000 ? "," : "") + chunk.join(",")); chunk = []; }
    }
    if (chunk.length) fs.writeSync(fd, (k > chunk.length ? "," : "") + chunk.join(","));
    fs.writeSync(fd, "]\n");
    fs.closeSync(fd);
    fs.renameSync(path + ".tmp", path);
  ' "$file" "$mib"
fi
node bench/jsonexplorer/bench_jsonexplorer.mjs "$exe" "$file"
