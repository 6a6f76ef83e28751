import { describe, expect, it } from "vitest";
import { fileSizeLabel, formatDelay, openJsonFile, problemLabel, type OpenFileDeps } from "./formatterLogic";

const LIMIT = 10_485_760;

function deps(path: string | null, size: number, text = "{}"): OpenFileDeps & { reads: number } {
  const d = {
    reads: 0,
    pick: () => Promise.resolve(path),
    fileSize: () => Promise.resolve(size),
    readText: () => {
      d.reads++;
      return Promise.resolve(text);
    },
    errorText: (e: unknown) => (e instanceof Error ? e.message : String(e)),
  };
  return d;
}

describe("opening a file", () => {
  it("hands a file one byte over the limit to the inspector without reading it", async () => {
    const d = deps("/data/big.json", LIMIT + 1);
    expect(await openJsonFile(d, LIMIT)).toEqual({ kind: "large", name: "big.json", size: LIMIT + 1, path: "/data/big.json" });
    expect(d.reads).toBe(0);
  });

  it.each([
    ["/data/at-limit.json", undefined],
    ["/data/Settings.JSONC", "jsonc"],
    ["/data/conf.json5", "json5"],
  ])("opens %s", async (path, dialect) => {
    const r = await openJsonFile(deps(path, LIMIT, "[1]"), LIMIT);
    expect(r).toEqual({ kind: "text", name: path.split("/").pop(), text: "[1]", ...(dialect ? { dialect } : {}) });
  });

  it("does nothing when the dialog is cancelled", async () => {
    expect(await openJsonFile(deps(null, 0), LIMIT)).toEqual({ kind: "cancelled" });
  });

  it("says why a file did not open", async () => {
    const d = { ...deps("/x.json", 10), readText: () => Promise.reject(new Error("The file is not UTF-8 text.")) };
    expect(await openJsonFile(d, LIMIT)).toEqual({ kind: "failed", message: "Not opened: The file is not UTF-8 text." });
  });
});

describe("page rules", () => {
  it.each([
    [1023, "1023 B"],
    [1536, "1.5 KB"],
    [10_485_761, "10.0 MB"],
    [5 * 1024 ** 3, "5.00 GB"],
  ])("size %d is %s", (bytes, label) => {
    expect(fileSizeLabel(bytes)).toBe(label);
  });

  it.each([
    [2_000, 120],
    [2_001, 250],
    [100_001, 500],
  ])("waits after %d characters %d ms", (chars, ms) => {
    expect(formatDelay(chars)).toBe(ms);
  });

  it.each([
    [{ message: "m", line: 2, column: 3, length: 1 }, "Line 2, column 3: m"],
    [{ message: "m", line: 2, length: 1 }, "Line 2: m"],
    [{ message: "m", length: 1 }, "m"],
  ])("labels %j", (problem, label) => {
    expect(problemLabel(problem)).toBe(label);
  });
});
