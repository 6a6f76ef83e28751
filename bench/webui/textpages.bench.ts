// Times the work each text page does for one input under Node, on a text of
// a given size, and prints the median of a few runs as JSON: the page's own
// logic, the JSON/YAML converter's (the peer the pages are held to), and a
// plain pass over the same text (UTF-8 encoding and a JSON string copy) as
// the engine's baseline.
//
//   node textpages.bench.mjs CHARS [RUNS]
import { analyseString } from "../../webui/src/tools/string-utilities/stringAnalysis";
import { encodings, parseUrl } from "../../webui/src/tools/url-tool/urlTool";
import { urlHoldsCredential } from "../../webui/src/tools/shared/credential/credentialSniff";
import { hexOutcome, spacedHex } from "../../webui/src/tools/hex-ascii/hexText";
import {
  convert,
  inputHoldsCredential,
  outputHoldsCredential,
} from "../../webui/src/tools/base64-converter/base64Text";
import {
  readYamlForJson,
  writeYamlForConverter,
} from "../../webui/src/tools/shared/yaml/yamlCloudFormation";

const size = Number(process.argv[2]);
const runs = Number(process.argv[3] ?? 3);
if (!(size > 0)) {
  console.error("usage: textpages.bench.mjs CHARS [RUNS]");
  process.exit(2);
}
const text = "Hello Wörld, ça va? 🚀 abc-def_ghi & <tag> 100% x=1&y=2 "
  .repeat(Math.ceil(size / 56))
  .slice(0, size);
const hex = spacedHex(
  new TextEncoder().encode(text.slice(0, Math.floor(size / 3))),
);
const json = JSON.stringify(
  Array.from({ length: Math.ceil(size / 60) }, (_, i) => ({
    id: i,
    name: `item ${i}`,
    tags: ["a", "b"],
  })),
);
const yaml = writeYamlForConverter(JSON.parse(json));

const work: Record<string, () => unknown> = {
  baseline: () => [
    new TextEncoder().encode(text).length,
    JSON.stringify(text).length,
  ],
  "string-utilities": () => analyseString(text),
  "hex to-hex": () =>
    hexOutcome({ direction: "toHex", input: text, encoding: "utf8" }),
  "hex to-text": () =>
    hexOutcome({ direction: "toText", input: hex, encoding: "utf8" }),
  url: () => [urlHoldsCredential(text), parseUrl(text), encodings(text)],
  base64: () => {
    const out = convert(text, "encode");
    return [
      inputHoldsCredential(text, "encode"),
      outputHoldsCredential(out, text, "encode"),
    ];
  },
  "json-to-yaml (peer)": () => writeYamlForConverter(JSON.parse(json)),
  "yaml-to-json (peer)": () => JSON.stringify(readYamlForJson(yaml), null, 2),
};

const result: Record<string, number> = {};
for (const [name, run] of Object.entries(work)) {
  const times: number[] = [];
  for (let i = 0; i < runs; i++) {
    const started = performance.now();
    run();
    times.push(performance.now() - started);
  }
  times.sort((a, b) => a - b);
  result[name] = Math.round(times[Math.floor(times.length / 2)]!);
}
console.log(JSON.stringify(result));
