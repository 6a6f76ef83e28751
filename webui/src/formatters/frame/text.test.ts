import { describe, expect, it } from "vitest";
import { frameHeight } from "./SplitLayout";
import { defaultFileName, historyHint, saveDialogOptions, lineCount, linesLabel, nextSample, sizeLabel, timeAgo, utf8Length } from "./text";

const at = new Date(2026, 9, 24, 9, 41, 7);

describe("defaultFileName", () => {
  it.each([
    [["json-formatted"], "json", "json-formatted-20261024-094107.json"],
    [["a/b", "c"], ".txt", "a-b-c-20261024-094107.txt"],
    [["  ..report: v2?  "], "csv", "report- v2-20261024-094107.csv"],
    [["data-20250101-120000"], "json", "data-20261024-094107.json"],
    [["data-2025-01-01-12-00"], "json", "data-20261024-094107.json"],
    [["", "///"], "sql", "20261024-094107.sql"],
  ])("%j with %s", (parts, ext, expected) => {
    expect(defaultFileName(parts, ext, at)).toBe(expected);
  });
});

describe("saveDialogOptions", () => {
  it("offers every extension of the filter and keeps a fixed name as it is", () => {
    expect(saveDialogOptions({ name: "yaml-formatter", extension: "yaml", filterName: "YAML Files", filterExtensions: ["yaml", "yml"] }, at)).toEqual({
      defaultName: "yaml-formatter-20261024-094107.yaml",
      filter: { name: "YAML Files", extensions: ["yaml", "yml"] },
    });
    expect(saveDialogOptions({ name: "x", extension: ".csv", filterName: "CSV" }, at).filter.extensions).toEqual(["csv"]);
    expect(saveDialogOptions({ name: "", extension: "env", fileName: ".env", filterName: ".env file" }, at).defaultName).toBe(".env");
  });
});

describe("status figures", () => {
  it.each([
    ["", 0, "0 lines"],
    ["a", 1, "1 line"],
    ["a\nb", 2, "2 lines"],
    ["a\n", 2, "2 lines"],
  ])("counts the lines of %j", (text, n, label) => {
    expect(lineCount(text)).toBe(n);
    expect(linesLabel(text)).toBe(label);
  });
  it("measures UTF-8 bytes and prints sizes", () => {
    expect(utf8Length("a\nb")).toBe(3);
    expect(utf8Length("é€😀")).toBe(2 + 3 + 4);
    expect(sizeLabel(1023)).toBe("1023 B");
    expect(sizeLabel(1024)).toBe("1.0 KB");
    expect(sizeLabel(1_048_576)).toBe("1.0 MB");
    expect(historyHint(50, 1_000_000)).toMatch(/the last 50, for documents up to 976\.6 KB\.$/);
  });
});

describe("sample counter", () => {
  it("cycles through two samples: first, second, first", () => {
    let counter = 0;
    const loaded: number[] = [];
    for (let i = 0; i < 3; i++) {
      const step = nextSample(counter, 2);
      loaded.push(step.index);
      counter = step.counter;
    }
    expect(loaded).toEqual([0, 1, 0]);
  });
});

describe("timeAgo", () => {
  it.each([
    [10_000, "just now"],
    [5 * 60_000, "5 minutes ago"],
    [60 * 60_000, "1 hour ago"],
    [3 * 86_400_000, "3 days ago"],
  ])("%d ms", (ms, expected) => {
    expect(timeAgo(0, ms)).toBe(expected);
  });
});

describe("frame height", () => {
  it("fills the window below its top, less 12 px, never under 240 px", () => {
    expect(frameHeight(768, 100)).toBe(656);
    expect(frameHeight(300, 100)).toBe(240);
  });
});
