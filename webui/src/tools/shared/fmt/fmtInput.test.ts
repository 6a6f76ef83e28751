import { describe, expect, it } from "vitest";
import { isOverLimit } from "./fmtInput";

describe("isOverLimit", () => {
  const limit = 10_485_760;
  it.each([
    ["exactly the limit in bytes", "a".repeat(limit), "bytes", false],
    ["one byte more", "a".repeat(limit + 1), "bytes", true],
    ["two-byte characters counted as bytes", "é".repeat(limit / 2 + 1), "bytes", true],
    ["the same text counted in characters", "é".repeat(limit / 2 + 1), "chars", false],
  ] as const)("%s", (_name, text, measure, over) => {
    expect(isOverLimit(text, measure)).toBe(over);
  });
});
