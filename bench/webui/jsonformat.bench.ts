// Formats a JSON file with the JSON formatter worker's own code under Node
// and prints the median time of a few runs.
//
//   node jsonformat.bench.mjs FILE [RUNS]
import { readFileSync } from "node:fs";
import { handleFormatRequest } from "../../webui/src/tools/json-formatter/formatRequest";

const [file, runsText] = process.argv.slice(2);
if (!file) {
  console.error("usage: jsonformat.bench.mjs FILE [RUNS]");
  process.exit(2);
}
const text = readFileSync(file, "utf8");
const runs = Number(runsText ?? 5);
const times: number[] = [];
let outputChars = 0;
for (let i = 0; i < runs; i++) {
  const started = performance.now();
  const reply = handleFormatRequest({ id: i, input: text, format: "json", indentSize: "2", keepComments: false, sortKeys: false });
  times.push(performance.now() - started);
  if (!reply?.ok) throw new Error(`formatting failed: ${reply && !reply.ok ? reply.error : "no reply"}`);
  outputChars = reply.formatted.length;
}
times.sort((a, b) => a - b);
console.log(JSON.stringify({ medianMs: times[Math.floor(times.length / 2)], inputChars: text.length, outputChars }));
