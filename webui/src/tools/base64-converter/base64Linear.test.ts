// The page's work over a long input stays linear: every pattern that
// converting and checking 40,000 letters (and their Base64) runs is one that
// the super-linear rules of the lint accept. A pattern that backtracks over
// each start of a long run of letters froze the page for seconds.
import { Linter } from "eslint";
import regexp from "eslint-plugin-regexp";
import { afterEach, describe, expect, it, vi } from "vitest";
import { convert, inputHoldsCredential, outputHoldsCredential, swapDirection } from "./base64Text";

const LETTERS = "abcdefghijklmnopqrstuvwxyz".repeat(1_539).slice(0, 40_000);

/** The patterns a run of `work` executes, as `/source/flags`. */
function patternsRun(work: () => void): string[] {
  const seen = new Set<string>();
  const exec = RegExp.prototype.exec;
  vi.spyOn(RegExp.prototype, "exec").mockImplementation(function (this: RegExp, text: string) {
    seen.add(`/${this.source}/${this.flags}`);
    return exec.call(this, text);
  });
  work();
  vi.restoreAllMocks();
  return [...seen];
}

/** What the super-linear rules report for a pattern. */
function superLinear(pattern: string): string[] {
  const linter = new Linter({ configType: "flat" });
  const messages = linter.verify(`export const p = ${pattern};\n`, [
    {
      plugins: { regexp },
      rules: { "regexp/no-super-linear-backtracking": "error", "regexp/no-super-linear-move": "error" },
    },
  ]);
  return messages.map((m) => m.message);
}

describe("Base64 page over 40,000 letters", () => {
  afterEach(() => vi.restoreAllMocks());

  it.each(["encode", "decode"] as const)("runs only linear patterns to %s and check the text", (direction) => {
    const input = direction === "encode" ? LETTERS : convert(LETTERS, "encode");
    const patterns = patternsRun(() => {
      const output = convert(input, direction);
      inputHoldsCredential(input, direction);
      outputHoldsCredential(output, input, direction);
      swapDirection(output);
    });
    expect(patterns.length).toBeGreaterThan(0);
    expect(patterns.map((p) => [p, superLinear(p)]).filter(([, found]) => found!.length > 0)).toEqual([]);
  });

  it("sees a pattern that backtracks over a run of letters", () => {
    expect(superLinear(String.raw`/[a-z][a-z0-9+.-]*:\/\/x/i`)).not.toEqual([]);
  });
});
