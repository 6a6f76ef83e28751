import { describe, expect, it } from "vitest";
import { textRows } from "./textRows";

const rowsOf = (text: string, perRow: number) => {
  const { count, bounds } = textRows(text, perRow);
  return Array.from({ length: count }, (_, r) => text.slice(bounds[2 * r], bounds[2 * r + 1]));
};

describe("textRows", () => {
  it.each([
    ["", 4, [""]],
    ["abc", 4, ["abc"]],
    ["abcdefghij", 4, ["abcd", "efgh", "ij"]],
    ["ab\ncd\n", 4, ["ab", "cd", ""]],
    ["\n\n", 4, ["", "", ""]],
    ["abcd\r\nef", 4, ["abcd", "\r", "ef"]],
    ["a🙂🙂", 2, ["a", "🙂", "🙂"]],
  ])("cuts %j at %i into %j", (text, perRow, rows) => {
    expect(rowsOf(text, perRow)).toEqual(rows);
  });

  it("keeps every unit of a long mixed text once, in order, within the width", () => {
    const text = "a".repeat(5000) + "\n🙂 שלום\r\nx\ud800".repeat(300) + "\n".repeat(5);
    const rows = rowsOf(text, 37);
    expect(rows.join("")).toBe(text.replace(/\n/g, ""));
    expect(rows.length).toBeGreaterThan(text.split("\n").length);
    expect(Math.max(...rows.map((r) => r.length))).toBeLessThanOrEqual(37);
    expect(rows.some((r) => /[\ud800-\udbff]$/.test(r) && r.length === 37)).toBe(false);
  });
});
