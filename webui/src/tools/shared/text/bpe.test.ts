import { describe, expect, it } from "vitest";
import type { Tiktoken } from "js-tiktoken/lite";
import { encodeLinear } from "./bpe";
import { encoder, type EncodingName } from "./tokenizer";
import { countText } from "../../token-counter/tokenCount";

const ENCODINGS: EncodingName[] = ["cl100k_base", "p50k_base", "r50k_base"];

const TEXTS = [
  "Hello, world!",
  "Tokenizers split text into pieces: naïve café 🙂",
  "function add(a, b) {\n  return a + b; // sum\r\n}\r\t\tend",
  "👩‍👩‍👧‍👦 family, 🇫🇷 flag, שלום עולם, مرحبا بالعالم",
  "https://example.com/path?q=a%20b&x=1#frag eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig aGVsbG8gd29ybGQ=",
  "1234567890 3.14159 0xDEADBEEF 1e-10",
  "antidisestablishmentarianism pneumonoultramicroscopicsilicovolcanoconiosis",
  "    indented\n\n\n   spaces   \n",
  "lone \ud800 surrogate and \udfff another",
  "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
  "!!!!!!!!!!!!!!!!!!!!????????????...............------------=========",
  "ÄÖÜäöüß 日本語のテキスト 中文文本 한국어 텍스트",
];

/** Counts the lookups in the encoder's rank table while `run` runs. */
async function lookupsDuring(enc: Tiktoken, run: () => Promise<unknown>): Promise<number> {
  const table = (enc as unknown as { rankMap: Map<string, number> }).rankMap;
  const get = table.get;
  let lookups = 0;
  table.get = function (k: string) {
    lookups += 1;
    return get.call(this, k);
  };
  try {
    await run();
  } finally {
    table.get = get;
  }
  return lookups;
}

describe("encodeLinear", () => {
  it.each(ENCODINGS)("gives the encoder's own ids in %s", async (name) => {
    const enc = await encoder(name);
    for (const text of TEXTS) expect(encodeLinear(enc, text), text).toEqual(enc.encode(text));
    const mixed = TEXTS.join("\n").repeat(20);
    expect(encodeLinear(enc, mixed)).toEqual(enc.encode(mixed));
  });

  it("refuses a special token with the encoder's sentence", async () => {
    const enc = await encoder("cl100k_base");
    expect(() => encodeLinear(enc, "x <|endofprompt|> y")).toThrow("The text contains a special token that is not allowed: <|endofprompt|>");
  });

  it.each([
    ["a", "a".repeat(4000)],
    ["space", `${" ".repeat(4000)}x`],
    ["punctuation", "!".repeat(4000)],
    ["emoji", "🙂".repeat(1000)],
  ])("looks ranks up a number of times in proportion to a run of one %s", async (_what, run) => {
    const enc = await encoder("cl100k_base");
    const bytes = new TextEncoder().encode(run).length;
    const lookups = await lookupsDuring(enc, () => countText(run, "gpt-4"));
    expect(lookups).toBeLessThan(8 * bytes);
  });
});
