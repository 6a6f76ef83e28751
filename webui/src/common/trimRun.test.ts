import { describe, expect, it } from "vitest";
import { trimRun } from "./trimRun";

describe("trimRun", () => {
  it.each([
    ["//a/b//", "/", "both", "a/b"],
    ["//a/b//", "/", "start", "a/b//"],
    ["//a/b//", "/", "end", "//a/b"],
    ["-. x .-", "-. ", "both", "x"],
    ["////", "/", "both", ""],
    ["", "/", "both", ""],
    ["a", "/", "end", "a"],
  ] as const)("trims %j of %j at %s", (text, chars, ends, want) => {
    expect(trimRun(text, chars, ends)).toBe(want);
  });

  it("trims a run of a million in one pass", () => {
    expect(trimRun(`x${"/".repeat(1_000_000)}`, "/", "end")).toBe("x");
  });
});
