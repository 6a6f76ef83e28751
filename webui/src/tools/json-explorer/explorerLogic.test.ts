import { describe, expect, it } from "vitest";
import {
  LINES_PER_READ,
  PageCache,
  SCROLL_CAP,
  ROW_HEIGHT,
  addRecent,
  caretOffset,
  documentName,
  highlightParts,
  lineAtScroll,
  pagesFor,
  pathLabel,
  phaseLabel,
  scrollForLine,
  scrollHeight,
  sectionName,
  sizeLabel,
  suggestedFileName,
  tokenizeLine,
} from "./explorerLogic";

describe("labels and names", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1536, "1.5 KB"],
    [53477376, "51.0 MB"],
    [1024 ** 3 * 1.5, "1.50 GB"],
  ])("size %d is %s", (bytes, label) => expect(sizeLabel(bytes)).toBe(label));

  it("names phases and strips document extensions", () => {
    expect(phaseLabel("indexing")).toBe("Indexing lines");
    expect(phaseLabel("converting")).toBe("Writing JSONL");
    expect(phaseLabel("other")).toBe("Working");
    expect(documentName("big.json")).toBe("big");
    expect(documentName("a.b.jsonc")).toBe("a.b");
    expect(documentName("data.ndjson")).toBe("data.ndjson");
  });

  it("writes paths and section names", () => {
    expect(pathLabel([])).toBe("$");
    expect(pathLabel(["items", 3, "a b", 'q"x'])).toBe('$.items[3]["a b"]["q\\"x"]');
    expect(sectionName([])).toBe("root");
    expect(sectionName(["items", "na me/€"])).toBe("na_me_");
    expect(sectionName(["x", 7])).toBe("7");
  });

  it("suggests file names with the local date and time", () => {
    const at = new Date(2026, 0, 2, 3, 4, 5);
    expect(suggestedFileName(["big", "formatted"], "json", at)).toBe("big-formatted-20260102-030405.json");
    expect(suggestedFileName(["", "root"], "json", at)).toBe("root-20260102-030405.json");
  });

  it("places the caret under the column, past a leading ellipsis", () => {
    expect(caretOffset(5, 1)).toBe(4);
    expect(caretOffset(105, 100)).toBe(6);
  });
});

describe("line pages", () => {
  it("keeps the 40 most recently used pages", () => {
    const cache = new PageCache<number>();
    for (let p = 0; p < 40; p++) cache.set(p, p);
    expect(cache.get(0)).toBe(0); // page 0 is now the most recent
    cache.set(40, 40);
    expect(cache.has(0)).toBe(true);
    expect(cache.has(1)).toBe(false);
    expect(cache.size).toBe(40);
  });

  it("lists the pages that the visible rows fall into", () => {
    expect(pagesFor(0, 10, 5)).toEqual([0]);
    expect(pagesFor(395, 10, 10_000)).toEqual([0, 1]);
    expect(pagesFor(5_000_000, 40, 10_000_000)).toEqual([5_000_000 / LINES_PER_READ]);
    expect(pagesFor(0, 10, 0)).toEqual([]);
  });
});

describe("scroll mapping", () => {
  it("maps directly under the cap", () => {
    expect(scrollHeight(100)).toBe(1800);
    expect(lineAtScroll(180, 100, 500)).toBe(10);
    expect(scrollForLine(10, 100, 500)).toBe(180);
  });

  it("scales onto the line range above the cap and round-trips", () => {
    const lines = 10_000_000;
    expect(scrollHeight(lines)).toBe(SCROLL_CAP);
    const viewport = 36 * ROW_HEIGHT;
    expect(lineAtScroll(0, lines, viewport)).toBe(0);
    expect(lineAtScroll(SCROLL_CAP - viewport, lines, viewport)).toBe(lines - 36);
    for (const line of [1, 123_457, 5_000_000, lines - 36]) {
      expect(Math.abs(lineAtScroll(scrollForLine(line, lines, viewport), lines, viewport) - line)).toBeLessThanOrEqual(1);
    }
  });
});

describe("line text", () => {
  it("colours member names, strings, numbers and literals", () => {
    const kinds = tokenizeLine('  "a\\"b": -1.5e3, "s": "x", "t": true, "n": null').filter((t) => t.kind !== "plain");
    expect(kinds.map((t) => [t.kind, t.text])).toEqual([
      ["key", '"a\\"b"'],
      ["number", "-1.5e3"],
      ["key", '"s"'],
      ["string", '"x"'],
      ["key", '"t"'],
      ["literal", "true"],
      ["key", '"n"'],
      ["literal", "null"],
    ]);
    expect(
      tokenizeLine('  "k": 1')
        .map((t) => t.text)
        .join(""),
    ).toBe('  "k": 1');
  });

  it("highlights occurrences case-insensitively", () => {
    expect(highlightParts("Alpha alpha", "ALPHA")).toEqual([
      { text: "Alpha", hit: true },
      { text: " ", hit: false },
      { text: "alpha", hit: true },
    ]);
    expect(highlightParts("abc", "")).toEqual([{ text: "abc", hit: false }]);
  });

  it("keeps recent files most recent first without repeats", () => {
    const entry = (path: string, openedAt: number) => ({ source: { kind: "local" as const, path }, name: path, label: path, openedAt });
    const list = addRecent(addRecent(addRecent([], entry("/a", 1)), entry("/b", 2)), entry("/a", 3));
    expect(list.map((r) => [r.name, r.openedAt])).toEqual([
      ["/a", 3],
      ["/b", 2],
    ]);
  });
});
