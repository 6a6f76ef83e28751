import { describe, expect, it } from "vitest";
import { markedMatches, matchStatus, readHandedText, runRegex, toggleFlag, type RegexAnswer } from "./regex";

const run = (pattern: string, flags: string, text: string, replacement?: string) => runRegex({ id: 1, pattern, flags, text, replacement });
const ok = (a: RegexAnswer) => {
  if (!a.ok) throw new Error(a.error);
  return a;
};

describe("runRegex", () => {
  it("names groups, including one that did not take part", () => {
    const a = ok(run("(?<word>[a-z]+)(?<digits>\\d+)?(!)?", "g", "ab1 cd"));
    expect(a.matches.map((m) => m.groups)).toEqual([
      [
        { name: "word", value: "ab", start: 0, end: 2 },
        { name: "digits", value: "1", start: 2, end: 3 },
        { name: "3", value: undefined, start: undefined, end: undefined },
      ],
      [
        { name: "word", value: "cd", start: 4, end: 6 },
        { name: "digits", value: undefined, start: undefined, end: undefined },
        { name: "3", value: undefined, start: undefined, end: undefined },
      ],
    ]);
  });

  it("without g lists the first match and replaces only the first", () => {
    const a = ok(run("\\d", "", "1 2 3", "#"));
    expect(a.matches.map((m) => m.value)).toEqual(["1"]);
    expect(a.replaced).toBe("# 2 3");
    expect(ok(run("\\d", "g", "1 2 3", "#")).replaced).toBe("# # #");
  });

  it("stops at 5000 matches of an empty pattern and says so", () => {
    const a = ok(run("", "g", "x".repeat(10_000)));
    expect(a.matches).toHaveLength(5000);
    expect(a.truncated).toBe(true);
    expect(matchStatus(a, "x")).toBe("5000+ matches");
  });

  it("steps over a surrogate pair after an empty match with u", () => {
    expect(ok(run("", "gu", "😀")).matches.map((m) => m.index)).toEqual([0, 2]);
  });

  it("replaces with named references", () => {
    expect(ok(run("(?<level>INFO|WARN) (?<msg>.+)", "gm", "INFO up\nWARN slow", "[$<level>] $<msg>")).replaced).toBe("[INFO] up\n[WARN] slow");
  });

  it("supports look-behind and the v flag", () => {
    expect(ok(run("(?<=\\$)\\d+", "g", "$12 and 7")).matches.map((m) => m.value)).toEqual(["12"]);
    expect(ok(run("[\\p{L}--[a-z]]", "gv", "aBc")).matches.map((m) => m.value)).toEqual(["B"]);
  });

  it("answers the engine's message for a bad pattern", () => {
    const a = run("(", "g", "x");
    expect(a.ok).toBe(false);
    expect(!a.ok && a.error).toMatch(/Unterminated group/);
  });
});

describe("page helpers", () => {
  it.each([
    ["", "g", "g"],
    ["gim", "i", "gm"],
    ["gu", "v", "gv"],
    ["gv", "u", "gu"],
    ["yx", "g", "gy"],
    ["my", "s", "msy"],
  ])("toggling %s with %s gives %s", (flags, flag, expected) => {
    expect(toggleFlag(flags, flag)).toBe(expected);
  });

  it.each([
    ["/\\d+/gi", { pattern: "\\d+", flags: "gi" }],
    ["  /a\nb/m \n", { pattern: "a\nb", flags: "m" }],
    ["hello", { text: "hello" }],
    ["/x/q", { text: "/x/q" }],
  ])("reads handed text %j", (text, expected) => {
    expect(readHandedText(text)).toEqual(expected);
  });

  it("marks each match once, skipping overlaps and what lies past the text", () => {
    const matches = [
      { index: 0, end: 2, value: "ab", groups: [] },
      { index: 1, end: 3, value: "bc", groups: [] },
      { index: 4, end: 4, value: "", groups: [] },
      { index: 4, end: 9, value: "e...", groups: [] },
    ];
    expect(markedMatches(matches, 5)).toEqual([
      { index: 0, end: 2, k: 1 },
      { index: 4, end: 4, k: 3 },
    ]);
  });

  it.each([
    ["", null, "Type a pattern"],
    ["a", { id: 1, ok: false, error: "x" }, "No result"],
    ["a", { id: 1, ok: true, matches: [{ index: 0, end: 1, value: "a", groups: [{ name: "1" }] }], truncated: false }, "1 match · 1 group"],
  ] as const)("status for %j", (pattern, answer, expected) => {
    expect(matchStatus(answer as RegexAnswer | null, pattern)).toBe(expected);
  });
});
