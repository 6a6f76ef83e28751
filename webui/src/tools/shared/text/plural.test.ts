import { describe, expect, it } from "vitest";
import { isApplePlatform, modKey } from "../../../common/platform";
import { countOf } from "./plural";

describe("countOf", () => {
  it.each([
    [0, "line", undefined, "0 lines"],
    [1, "line", undefined, "1 line"],
    [2, "duplicate removed", "duplicates removed", "2 duplicates removed"],
    [1, "duplicate removed", "duplicates removed", "1 duplicate removed"],
    [1204, "line", undefined, (1204).toLocaleString() + " lines"],
  ])("%d %s", (n, word, many, text) => {
    expect(countOf(n, word, many)).toBe(text);
  });
});

describe("modKey", () => {
  it.each([
    ["MacIntel", "⌘V", true],
    ["iPad", "⌘V", true],
    ["Linux x86_64", "Ctrl+V", false],
    ["Win32", "Ctrl+V", false],
    ["", "Ctrl+V", false],
  ])("%s", (platform, label, apple) => {
    expect(modKey("V", platform)).toBe(label);
    expect(isApplePlatform(platform)).toBe(apple);
  });
});
