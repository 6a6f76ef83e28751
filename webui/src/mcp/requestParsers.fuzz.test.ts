// Mutation fuzzing of the two readers of outside request text: .http files
// and pasted curl commands. The test command runs a fixed seed for a fixed
// number of inputs over the inputs kept in fuzz-kept/, so a run is the same
// every time; scripts/fuzz runs it with random seeds for a while
// (FENNOWICK_FUZZ_SEED, FENNOWICK_FUZZ_RUNS, FENNOWICK_FUZZ_KEEP).
// What must hold for every input: the .http reader never throws, and what
// it reads is written back into a text that reads the same; the curl reader
// either reads a request that can be written into a file or refuses with
// one of its sentences.
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { METHOD_REFUSED, parseCurlCommand } from "./curlCommand";
import { parseRequestFile, unwritableReason, writeRequestFile, writeRequestText, type ParsedRequest } from "./requestFile";

const seed = Number(process.env.FENNOWICK_FUZZ_SEED ?? 1);
const runs = Number(process.env.FENNOWICK_FUZZ_RUNS ?? 4000);

function generator(start: number) {
  let s = start >>> 0 || 1;
  const next = () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const below = (n: number) => Math.floor(next() * n);
  return { below, pick: <T>(items: readonly T[]) => items[below(items.length)]! };
}

// Pieces that mean something to one of the readers, so mutations reach
// their branches rather than only their first check.
const TOKENS = [
  "\n",
  "\r\n",
  "\r",
  " ",
  "\t",
  "###",
  "### name",
  "#",
  "//",
  "# @no-redirect",
  "# @insecure",
  "# @timeout 5",
  "# @timeout x",
  "# @name n",
  "@v = 1",
  "@",
  "=",
  "<",
  "< {%",
  "%}",
  "> {%",
  ">",
  ">>",
  "< ./file.txt",
  "{{host}}",
  "{{",
  "}}",
  "GET",
  "POST",
  "https://",
  "http://e.com/a?b=1",
  "/",
  ":",
  "Name: value",
  "# Name: off",
  "'",
  '"',
  "\\",
  "\\\n",
  "$",
  "-X",
  "-H",
  "-d",
  "--data=x",
  "--json",
  "-F",
  "a=@./f;type=x",
  "-G",
  "-I",
  "-u",
  "ü€:pass",
  "-m",
  "2.5",
  "--url",
  "--url=",
  "-k",
  "-L",
  "-o",
  "curl",
  "é",
  "\u0000",
  "\uFEFF",
  "😀",
  "\u2028",
];

const HTTP_SEEDS = [
  '@host = https://e.com\n\n### list\n# @timeout 3\nGET {{host}}/users?page=1\nAccept: application/json\n# X-Off: 1\n\n###\nPOST {{host}}/users\nContent-Type: application/json\n\n{"name":"ada"}\n\n> {%\nclient.test(\'ok\', () => {});\n%}\n',
  "< {% request.variables.set('a', '1') %}\nPUT /a\n\nbody\n> ./after.js\n",
  '### upload\nPOST https://e.com/u\nContent-Type: multipart/form-data; boundary=WebAppBoundary\n\n--WebAppBoundary\nContent-Disposition: form-data; name="f"; filename="a.txt"\n\n< ./a.txt\n--WebAppBoundary--\n',
];

const CURL_SEEDS = [
  "curl -X POST https://e.com/a -H 'Content-Type: application/json' -d '{\"a\":1}'",
  "curl -G https://e.com/s --data-urlencode q=z -u user:pass -A agent -e ref -b c=1 -m 2.5 -k -L -o out",
  "curl --url=https://e.com/j --json '{\"a\":1}' -F name=ada -F file=@./docs/cv.pdf",
  'curl -H "A: b c" "x\\"y" a\\ b \\\n -sS -I {{host}}/health',
];

function mutate(text: string, g: ReturnType<typeof generator>): string {
  let out = text;
  for (let n = 1 + g.below(4); n > 0; n--) {
    const at = g.below(out.length + 1);
    switch (g.below(4)) {
      case 0:
        out = out.slice(0, at) + g.pick(TOKENS) + out.slice(at);
        break;
      case 1:
        out = out.slice(0, at) + out.slice(at + 1 + g.below(8));
        break;
      case 2: {
        const from = g.below(out.length + 1);
        out = out.slice(0, at) + out.slice(from, from + 1 + g.below(16)) + out.slice(at);
        break;
      }
      default:
        out = out.slice(0, at) + String.fromCharCode(g.below(0x80)) + out.slice(at + 1);
    }
  }
  return out;
}

const CURL_SENTENCES = ["Expected a command starting with curl.", "No URL found in the cURL command.", METHOD_REFUSED];

/** The .http property: what is read is written into a text that reads the same. */
function checkHttp(input: string): void {
  const once = writeRequestFile(parseRequestFile(input));
  const twice = writeRequestFile(parseRequestFile(once));
  if (twice !== once) expect({ input: JSON.stringify(input), once, twice }).toEqual({ input: JSON.stringify(input), once, twice: once });
}

/** The curl property: a request that is written and read back the same, or one of the reader's sentences. */
function checkCurl(input: string): void {
  let request: ParsedRequest;
  try {
    request = parseCurlCommand(input).request;
  } catch (e) {
    expect({ input: JSON.stringify(input), error: String(e) }).toEqual({
      input: JSON.stringify(input),
      error: expect.toSatisfy((m: string) => CURL_SENTENCES.some((s) => m === `Error: ${s}`)),
    });
    return;
  }
  if (unwritableReason(request) !== null) return;
  const again = parseRequestFile(writeRequestText(request)).requests.map(({ method, url, headers, body, insecure, timeoutSec }) => ({
    method,
    url,
    headers,
    body,
    insecure,
    timeoutSec,
  }));
  const { method, url, insecure, timeoutSec } = request;
  // A field value's surrounding spaces are not part of it; the file's lines end in \n.
  const headers = request.headers.map((h) => ({ ...h, value: h.value.trim() }));
  const body = request.body.replace(/\r\n?/g, "\n").replace(/^\n+/, "").trimEnd();
  expect({ input: JSON.stringify(input), again }).toEqual({ input: JSON.stringify(input), again: [{ method, url, headers, body, insecure, timeoutSec }] });
}

// Inputs that once failed, replayed first every time; a failing input of a
// random run is added there when FENNOWICK_FUZZ_KEEP is set.
const keptDir = join(dirname(fileURLToPath(import.meta.url)), "fuzz-kept");
const kept = (kind: string) => {
  const dir = join(keptDir, kind);
  return existsSync(dir)
    ? readdirSync(dir)
        .sort()
        .map((name) => readFileSync(join(dir, name), "utf8"))
    : [];
};

function fuzz(kind: string, seeds: readonly string[], start: number, check: (input: string) => void): void {
  for (const input of kept(kind)) check(input);
  const g = generator(start);
  for (let run = 0; run < runs; run++) {
    const input = mutate(g.pick(seeds), g);
    try {
      check(input);
    } catch (e) {
      if (process.env.FENNOWICK_FUZZ_KEEP) {
        mkdirSync(join(keptDir, kind), { recursive: true });
        writeFileSync(join(keptDir, kind, `${createHash("sha1").update(input).digest("hex").slice(0, 16)}.txt`), input);
      }
      throw e;
    }
  }
}

describe("request readers under mutated input", () => {
  it("reads every .http text and writes back a text that reads the same", () => fuzz("http", HTTP_SEEDS, seed, checkHttp));

  it("reads every curl command into a request that is written and read back the same, or refuses it with a sentence", () =>
    fuzz("curl", CURL_SEEDS, seed + 1, checkCurl));
});
