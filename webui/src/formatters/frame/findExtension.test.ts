import { describe, expect, it } from "vitest";
import { findAll } from "./findExtension";

describe("findAll", () => {
  it("matches literally and without regard to case", () => {
    expect(findAll("Abc abc ABC", "abc")).toEqual([
      { from: 0, to: 3 },
      { from: 4, to: 7 },
      { from: 8, to: 11 },
    ]);
    expect(findAll("a.c abc", ".")).toEqual([{ from: 1, to: 2 }]);
    expect(findAll("aaaa", "aa")).toEqual([
      { from: 0, to: 2 },
      { from: 2, to: 4 },
    ]);
    expect(findAll("text", "")).toEqual([]);
  });
});
