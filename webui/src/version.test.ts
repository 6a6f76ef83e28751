import { describe, expect, it } from "vitest";
import { versionLabel } from "./version";

describe("versionLabel", () => {
  it.each([
    ["0.8.1", "Version 0.8.1"],
    ["1.2.3-beta.1", "Version 1.2.3-beta.1"],
    ["", "Version unknown"],
    ["x.y", "Version unknown"],
  ])("%s -> %s", (input, expected) => {
    expect(versionLabel(input)).toBe(expected);
  });
});
