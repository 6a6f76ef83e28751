import { describe, expect, it } from "vitest";
import { conversions, extraBase, readNumber } from "./numberBase";

const rows = (v: bigint, base = 36) => Object.fromEntries(conversions(v, base).map((r) => [r.label, [r.value, r.hint]]));

describe("reading", () => {
  it.each([
    ["0xDEADBEEF", "auto", 3735928559n],
    ["-0xff", "auto", -255n],
    ["0b1", "auto", 1n],
    ["0b1", "16", 177n],
    ["0b1", "2", 1n],
    ["0o755", "auto", 493n],
    ["1010 1010", "2", 170n],
    ["1_000_000", "auto", 1000000n],
    ["0xFF FF", "auto", 65535n],
    ["1'234", "10", 1234n],
    ["ZZ", "36", 1295n],
    ["18446744073709551615", "10", 18446744073709551615n],
    ["123456789012345678901234567890", "auto", 123456789012345678901234567890n],
  ])("reads %j in base %s", (text, base, value) => {
    expect(readNumber(text, base)).toEqual({ ok: true, value });
  });

  it.each([
    ["-", "auto", "Enter a number."],
    ["0x", "auto", "Enter a number."],
    ["12a", "10", '"a" is not a base-10 digit.'],
    ["102", "2", '"2" is not a base-2 digit.'],
    ["0x1g", "auto", '"g" is not a base-16 digit.'],
    ["1.5", "auto", '"." is not a base-10 digit.'],
  ])("refuses %j in base %s", (text, base, error) => {
    expect(readNumber(text, base)).toEqual({ ok: false, error });
  });

  it("shows nothing for blank input", () => {
    expect(readNumber("  _ ", "auto")).toBeNull();
  });
});

describe("conversions", () => {
  it("shows -255 from 16 bits up", () => {
    const r = rows(-255n);
    expect(r["8-bit"]).toBeUndefined();
    expect(r["16-bit"]).toEqual(["0xFF01", "unsigned 65281 · signed -255"]);
    expect(r.Hexadecimal).toEqual(["-FF", ""]);
    expect(r.Binary).toEqual(["-11111111", "8 bits"]);
  });

  it("shows 2^64 − 1 only as 64 bits", () => {
    const r = rows(18446744073709551615n);
    expect(r["64-bit"]).toEqual(["0xFFFFFFFFFFFFFFFF", "unsigned 18446744073709551615 · signed -1"]);
    expect(r["32-bit"]).toBeUndefined();
    expect(r.Decimal).toEqual(["18446744073709551615", "18,446,744,073,709,551,615"]);
    expect(rows(18446744073709551616n)["64-bit"]).toBeUndefined();
  });

  it("reads 0xDEADBEEF as signed and unsigned 32 bits", () => {
    const r = rows(3735928559n, 16);
    expect(r.Hexadecimal).toEqual(["DEADBEEF", "DEAD BEEF"]);
    expect(r["32-bit"]).toEqual(["0xDEADBEEF", "unsigned 3735928559 · signed -559038737"]);
    expect(r["Base 16"]).toEqual(["deadbeef", ""]);
    expect(r.Octal![0]).toBe("33653337357");
  });

  it("shows -1 at every width and -128 as a byte", () => {
    const r = rows(-1n);
    expect(["8-bit", "16-bit", "32-bit", "64-bit"].map((w) => r[w]![0])).toEqual(["0xFF", "0xFFFF", "0xFFFFFFFF", "0xFFFFFFFFFFFFFFFF"]);
    expect(rows(-128n)["8-bit"]).toEqual(["0x80", "unsigned 128 · signed -128"]);
    expect(rows(-129n)["8-bit"]).toBeUndefined();
    expect(rows(255n)["8-bit"]).toEqual(["0xFF", "unsigned 255 · signed -1"]);
  });

  it("shows the character of a code point from 32 up", () => {
    expect(rows(31n).Unicode).toBeUndefined();
    expect(rows(0x1f680n).Unicode).toEqual(["🚀", "U+1F680"]);
    expect(rows(65n).Unicode).toEqual(["A", "U+0041"]);
    expect(rows(1_114_112n).Unicode).toBeUndefined();
  });

  it("counts the bits of zero as one", () => {
    expect(rows(0n).Binary).toEqual(["0", "1 bit · 0"]);
    expect(rows(170n).Binary).toEqual(["10101010", "8 bits · 1010 1010"]);
  });

  it.each([
    ["", 36],
    ["x", 36],
    ["1", 2],
    ["99", 36],
    ["7.9", 7],
  ])("a typed extra base %j is %i", (typed, base) => {
    expect(extraBase(typed)).toBe(base);
  });
});
