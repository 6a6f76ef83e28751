// Times the line processor and the text diff engine under Node on files
// given on the command line and prints the median of a few runs as JSON.
//
//   node textlines.bench.mjs lines FILE [RUNS]        dedup (keep first), sort A→Z, counts
//   node textlines.bench.mjs diff OLD NEW [RUNS]      the unified patch (Myers)
import { readFileSync } from "node:fs";
import { DEFAULT_LINE_OPTIONS, processLines } from "../../webui/src/tools/shared/text/lineProcessor";
import { computeTextDiff } from "../../webui/src/tools/shared/diff/textDiffEngine";

const [what, ...rest] = process.argv.slice(2);
const files = what === "diff" ? rest.slice(0, 2) : rest.slice(0, 1);
const runs = Number(rest[files.length] ?? 5);
if (!files.every(Boolean) || (what !== "lines" && what !== "diff")) {
  console.error("usage: textlines.bench.mjs lines FILE [RUNS] | diff OLD NEW [RUNS]");
  process.exit(2);
}
const texts = files.map((f) => readFileSync(f, "utf8"));
const times: number[] = [];
let outputChars = 0;
for (let i = 0; i < runs; i++) {
  const started = performance.now();
  if (what === "lines") {
    const r = processLines(texts[0]!, { ...DEFAULT_LINE_OPTIONS, sortKey: "alpha", showCounts: true });
    if (r.error) throw new Error(r.error);
    outputChars = r.output.length;
  } else {
    // No time limit here: the figure is the whole comparison.
    const r = computeTextDiff(texts[0], texts[1], "patch", 600_000);
    if (r.result === null) throw new Error(r.message ?? "no result");
    outputChars = r.stats.resultChars;
  }
  times.push(performance.now() - started);
}
times.sort((a, b) => a - b);
console.log(JSON.stringify({ medianMs: times[Math.floor(times.length / 2)], outputChars }));
