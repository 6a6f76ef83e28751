import { describe, expect, it } from "vitest";
import { HEX_SAMPLES, bytesText, hexDump, hexOutcome, hexRows, readHex, textBytes, textRows } from "./hexText";

const values = (rows: { label: string; value: string; hint: string }[]) => Object.fromEntries(rows.map((r) => [r.label, r.value]));
const hints = (rows: { label: string; value: string; hint: string }[]) => Object.fromEntries(rows.map((r) => [r.label, r.hint]));

describe("text to hex", () => {
  it("writes AB in every notation", () => {
    const { bytes, replaced } = textBytes("AB", "utf8");
    expect(values(hexRows(bytes, replaced))).toEqual({
      Hex: "4142",
      Spaced: "41 42",
      Uppercase: "41 42",
      "0x bytes": "0x41, 0x42",
      "\\x escapes": "\\x41\\x42",
      "Colon-separated": "41:42",
      Bytes: "2",
    });
  });

  it.each([
    ["€", "utf8", "e282ac", 0],
    ["€", "latin1", "3f", 1],
    ["é€😀", "latin1", "e93f3f", 2],
    ["Café", "latin1", "436166e9", 0],
  ] as const)("%j in %s is %s with %i replaced", (text, enc, hex, replaced) => {
    const b = textBytes(text, enc);
    expect(b.replaced).toBe(replaced);
    const rows = hexRows(b.bytes, b.replaced);
    expect(values(rows).Hex).toBe(hex);
    if (replaced === 1) expect(hints(rows).Hex).toBe('1 character above U+00FF became "?" in Latin-1');
    if (replaced === 2) expect(hints(rows).Hex).toBe('2 characters above U+00FF became "?" in Latin-1');
  });
});

describe("hex to text", () => {
  it.each([
    ["48 65 6c 6c 6f", "Hello"],
    ["\\x50\\x4b\\x03\\x04 0x48,0x69", "PK\u0003\u0004Hi"],
    ["46:65:6E:6E:6F", "Fenno"],
    ["0X41-0x42;43", "ABC"],
  ])("reads %j", (hex, text) => {
    const r = readHex(hex);
    expect(r.ok && bytesText(r.bytes, "utf8")).toBe(text);
  });

  it.each([
    ["4", "1 hex digit: a byte is two digits, so one is missing."],
    ["zz", '"z" is not a hex digit.'],
    ["41 4g", '"g" is not a hex digit.'],
  ])("refuses %j", (hex, error) => {
    expect(readHex(hex)).toEqual({ ok: false, error });
  });

  it("reads nothing as no bytes", () => {
    expect(readHex(" , ")).toEqual({ ok: true, bytes: new Uint8Array() });
  });

  it("flags bytes that are not UTF-8 and reads them as Latin-1", () => {
    const r = readHex("c3 28");
    if (!r.ok) throw new Error(r.error);
    const utf8 = textRows(r.bytes, "utf8");
    expect(values(utf8)).toEqual({ "Text (UTF-8)": "\ufffd(", "As Latin-1": "Ã(", "Normalized hex": "c3 28", Bytes: "2" });
    expect(hints(utf8)["Text (UTF-8)"]).toBe("Some bytes are not valid UTF-8 (shown as �): try Latin-1, or this is binary data");
    const latin = textRows(r.bytes, "latin1");
    expect(latin.map((x) => x.label)).toEqual(["Text (Latin-1)", "As UTF-8", "Normalized hex", "Bytes"]);
    expect(values(latin)["Text (Latin-1)"]).toBe("Ã(");
  });

  it("reads the certificate serial sample as the word Fennowick", () => {
    const r = readHex(HEX_SAMPLES[3].input);
    expect(r.ok && bytesText(r.bytes, "utf8")).toBe("Fennowick");
  });
});

describe("hex dump", () => {
  it("puts 17 bytes on two lines, the second at offset 00000010", () => {
    const bytes = textBytes("ABCDEFGHIJKLMNOP\n", "utf8").bytes;
    expect(hexDump(bytes).split("\n")).toEqual([
      "00000000  41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  |ABCDEFGHIJKLMNOP|",
      "00000010  0a                                                |.|",
    ]);
  });

  it("shows bytes outside 32–126 as dots", () => {
    expect(hexDump(Uint8Array.from([0x1f, 0x20, 0x7e, 0x7f, 0xff]))).toBe("00000000  1f 20 7e 7f ff                                    |. ~..|");
    expect(hexDump(new Uint8Array())).toBe("");
  });
});

describe("the page's outcome", () => {
  it.each([
    [
      "a\ud83d",
      "61 ef bf bd",
      "The text holds a lone surrogate (U+D83D at character 2), half of a character that UTF-8 cannot encode, so each became U+FFFD (ef bf bd).",
    ],
    [
      "\ude00\ud800",
      "ef bf bd ef bf bd",
      "The text holds 2 lone surrogates (the first is U+DE00 at character 1), half of a character that UTF-8 cannot encode, so each became U+FFFD (ef bf bd).",
    ],
    ["a\ud83d\ude00", "61 f0 9f 98 80", ""],
  ])("Text → Hex of %j says what became of a lone surrogate", (input, spaced, hint) => {
    const rows = hexOutcome({ direction: "toHex", input, encoding: "utf8" }).rows;
    expect(rows.find((r) => r.label === "Spaced")!.value).toBe(spaced);
    expect(rows.find((r) => r.label === "Hex")!.hint).toBe(hint);
  });

  it("gives the bytes, rows and dump both ways, and the reason for unreadable hex", () => {
    const toHex = hexOutcome({ direction: "toHex", input: "Hi", encoding: "utf8" });
    expect([...toHex.bytes]).toEqual([0x48, 0x69]);
    expect(toHex.dump).toBe(hexDump(toHex.bytes));
    expect(toHex.rows.length).toBeGreaterThan(0);
    const back = hexOutcome({ direction: "toText", input: "48 69", encoding: "utf8" });
    expect([...back.bytes]).toEqual([0x48, 0x69]);
    expect(hexOutcome({ direction: "toText", input: "4", encoding: "utf8" })).toMatchObject({
      rows: [],
      dump: "",
      error: "1 hex digit: a byte is two digits, so one is missing.",
    });
  });
});
