import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { charSize, computeTextDiff, diffText, lineNumberWidth, type DiffPart } from "./textDiffEngine";

const dir = mkdtempSync(join(tmpdir(), "fennowick-diff-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

/** git's own patch of the same texts, from the first hunk on. */
function gitHunks(a: string, b: string, context: number): string {
  writeFileSync(join(dir, "a"), a);
  writeFileSync(join(dir, "b"), b);
  const r = spawnSync("git", ["diff", "--no-index", "--no-color", "--diff-algorithm=myers", `-U${context}`, "a", "b"], { cwd: dir, encoding: "utf8" });
  const at = r.stdout.indexOf("\n@@");
  // git leaves out a count of 1 in hunk headers; our patches always write it.
  return at < 0
    ? ""
    : r.stdout.slice(at + 1).replace(/^@@ -(\d+)(,\d+)? \+(\d+)(,\d+)? @@.*$/gm, (_m, a, b, c, d) => `@@ -${a}${b ?? ",1"} +${c}${d ?? ",1"} @@`);
}

function ownHunks(patch: string): string {
  const at = patch.indexOf("\n@@");
  return at < 0 ? "" : patch.slice(at + 1);
}

const lines = (n: number, f: (i: number) => string) => Array.from({ length: n }, (_, i) => f(i)).join("\n") + "\n";

const CASES: [string, string, string][] = [
  ["one changed line", "a\nb\nc\n", "a\nB\nc\n"],
  ["insert at the start", "x\ny\n", "new\nx\ny\n"],
  ["delete everything", "x\ny\n", ""],
  ["from nothing", "", "x\n"],
  ["no final newline on one side", "a", "a\n"],
  ["two far hunks", lines(40, (i) => `line ${i}`), lines(40, (i) => (i === 3 || i === 30 ? `changed ${i}` : `line ${i}`))],
  ["json edit", '{\n  "a": 1,\n  "b": [1, 2],\n  "c": "x"\n}\n', '{\n  "a": 2,\n  "b": [1, 2, 3],\n  "c": "x",\n  "d": true\n}\n'],
];

describe("patch mode against git diff --no-index", () => {
  it.each(CASES)("%s", (_name, a, b) => {
    const r = computeTextDiff(a, b, "patch");
    const patch = r.result as string;
    expect(patch.startsWith(`${"=".repeat(67)}\n--- Source\n+++ Target\n`)).toBe(true);
    expect(ownHunks(patch)).toBe(gitHunks(a, b, 4));
  });

  it("writes no hunk for identical texts and marks a missing final newline", () => {
    expect(computeTextDiff("same\n", "same\n", "patch").result).toBe(`${"=".repeat(67)}\n--- Source\n+++ Target\n`);
    expect(computeTextDiff("a", "a\n", "patch").result).toContain("-a\n\\ No newline at end of file\n+a\n");
  });
});

describe("lines, words and chars", () => {
  const join = (parts: DiffPart[], skip: "added" | "removed") =>
    parts
      .filter((p) => !p[skip])
      .map((p) => p.value)
      .join("");

  it.each(CASES)("line parts of %s change the lines git changes", (_name, a, b) => {
    const parts = computeTextDiff(a, b, "lines").result as DiffPart[];
    expect(join(parts, "added")).toBe(a);
    expect(join(parts, "removed")).toBe(b);
    const git = gitHunks(a, b, 0).split("\n");
    const own = (flag: "added" | "removed") => parts.filter((p) => p[flag]).flatMap((p) => p.value.replace(/\n$/, "").split("\n"));
    expect(own("removed")).toEqual(git.filter((l) => l.startsWith("-")).map((l) => l.slice(1)));
    expect(own("added")).toEqual(git.filter((l) => l.startsWith("+")).map((l) => l.slice(1)));
  });

  it("compares words without counting white space and characters one by one", () => {
    const words = computeTextDiff("the quick  brown fox", "the quick brown cat", "words").result as DiffPart[];
    expect(words.filter((p) => p.removed).map((p) => p.value.trim())).toEqual(["fox"]);
    expect(words.filter((p) => p.added).map((p) => p.value.trim())).toEqual(["cat"]);
    const chars = computeTextDiff("kitten", "sitting", "chars").result as DiffPart[];
    expect(join(chars, "added")).toBe("kitten");
    expect(join(chars, "removed")).toBe("sitting");
    expect(chars.every((p) => p.value !== "")).toBe(true);
  });
});

describe("size rules and failures", () => {
  it.each([
    [5000, 4000, "chars", "words", "Character mode is limited to ~8k characters; using words mode for this size."],
    [30000, 20000, "chars", "lines", "Character mode is limited to ~8k characters; using lines mode for this size."],
    [30000, 20000, "words", "lines", "Word mode is limited to ~40k characters; using line mode for this size."],
    [3000, 3000, "chars", "chars", null],
    [10, 10, "bogus", "patch", null],
  ])("%i + %i in %s", (x, y, mode, effective, message) => {
    const r = computeTextDiff("a".repeat(x), "b".repeat(y), mode);
    expect(r.effectiveMode).toBe(effective);
    expect(r.message).toBe(message);
  });

  it("answers idle for two empty texts and treats missing ones as empty", () => {
    expect(computeTextDiff(undefined, "", "lines")).toEqual({
      result: null,
      effectiveMode: "lines",
      message: null,
      preferRawPatch: false,
      stats: { originalChars: 0, modifiedChars: 0, resultChars: 0, durationMs: 0 },
    });
    expect(diffText(computeTextDiff(null, "x", "lines").result)).toBe("x");
  });

  it("prefers the raw patch when it is large", () => {
    const a = lines(3000, (i) => `left ${i} ${"x".repeat(20)}`);
    const b = lines(3000, (i) => `right ${i} ${"y".repeat(20)}`);
    const r = computeTextDiff(a, b, "patch");
    expect(r.preferRawPatch).toBe(true);
    expect(r.message).toMatch(/^Large patch \(\d+\.\d (KB|MB)\) — showing unified view for speed\.$/);
    expect(r.stats.resultChars).toBe((r.result as string).length);
  });

  it("gives up after the time limit", () => {
    const a = lines(4000, (i) => `${i % 7} ${(i * 31) % 97}`);
    const b = lines(4000, (i) => `${i % 5} ${(i * 17) % 89}`);
    const r = computeTextDiff(a, b, "lines", 1);
    expect(r.result).toBeNull();
    expect(r.message).toBe("These texts differ in too many places to compare within 0 s. Compare smaller parts, or texts that are closer to each other.");
  });

  it("formats sizes and the line-number width", () => {
    expect([999, 1500, 2_500_000].map(charSize)).toEqual(["999 chars", "1.5k chars", "2.50M chars"]);
    expect(lineNumberWidth("@@ -1,3 +1,4 @@\n@@ -95,6 +96,7 @@\n")).toBe(5.5);
    expect(lineNumberWidth("")).toBe(3.5);
  });
});

describe("line endings in the line view", () => {
  const patchLines = (a: string, b: string) =>
    ownHunks(computeTextDiff(a, b, "patch").result as string)
      .split("\n")
      .filter((l) => /^[-+ ]/.test(l));

  it.each([
    ["lone CR", "x\ry\r", "x\ry\rz\r"],
    ["CR LF", "x\r\ny\r\n", "x\r\ny\r\nz\r\n"],
    ["LF", "x\ny\n", "x\ny\nz\n"],
  ])("shows a line added after lines ending in %s", (_name, a, b) => {
    expect(patchLines(a, b)).toEqual([" x", " y", "+z"]);
    const added = (computeTextDiff(a, b, "lines").result as DiffPart[]).filter((p) => p.added);
    expect(added.map((p) => p.value)).toEqual(["z\n"]);
  });

  it.each([
    ["CR LF against LF", "x\r\ny\n", "x\ny\n", ["-x\u240d\u240a", "+x", " y"]],
    ["lone CR against LF", "x\ny\r", "x\ny\n", [" x", "-y\u240d", "+y"]],
    ["lone CR against CR LF", "x\r", "x\r\n", ["-x\u240d", "+x\u240d\u240a"]],
  ])("marks a line whose only change is its ending: %s", (_name, a, b, want) => {
    expect(patchLines(a, b)).toEqual(want);
  });

  it("keeps a missing final line ending visible", () => {
    expect(computeTextDiff("a\r\nb", "a\r\nb\r\n", "patch").result).toContain("-b\n\\ No newline at end of file\n+b\n");
  });
});

describe("sizes", () => {
  it.each([
    [1, "1 char"],
    [2, "2 chars"],
    [999, "999 chars"],
    [1500, "1.5k chars"],
    [2_500_000, "2.50M chars"],
  ])("writes %d characters as %j", (n, text) => {
    expect(charSize(n)).toBe(text);
  });
});
