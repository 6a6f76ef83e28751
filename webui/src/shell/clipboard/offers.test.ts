import { describe, expect, it } from "vitest";
import { classifyClipboard } from "./classify";
import { menuSections, openRequestFor, preferredTarget, previewText } from "./offers";

const OPTIONS = { on: true, minChars: 300 };
const NOW = new Date(2026, 11, 16, 9, 41, 7);

describe("clipboard offers", () => {
  const csv = classifyClipboard("/data/sales.csv.gz", OPTIONS);
  const jwt = classifyClipboard("Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig", OPTIONS);

  it("prefers the remembered tool only when it is offered", () => {
    expect(preferredTarget(csv, {})?.tool).toBe("csv-editor");
    expect(preferredTarget(csv, { "csv-path": "sql-workbench" })?.tool).toBe("sql-workbench");
    expect(preferredTarget(csv, { "csv-path": "jwt-debugger" })?.tool).toBe("csv-editor");
    expect(preferredTarget([], {})).toBeNull();
    // Unrecognised text: the tool chosen last time for such text, from the menu.
    expect(preferredTarget([], { text: "hash-generator" })?.tool).toBe("hash-generator");
    expect(preferredTarget(csv, { "csv-path": "qr-code" })?.tool).toBe("qr-code");
  });

  it("lists each kind, then the any-text tools not offered already", () => {
    const sections = menuSections(classifyClipboard("https://h/a.png", OPTIONS));
    expect(sections.map((s) => s.heading)).toEqual(["For URL", "Any text"]);
    expect(sections[1].targets.map((t) => t.tool)).toEqual(["my-notes", "string-utilities", "hash-generator", "base64-converter", "regex-tester"]);
    expect(sections[1].targets[0].label).toBe("Clipboard.txt");
  });

  it("turns choices into open-tool requests", () => {
    expect(openRequestFor(csv[0].targets[0], "/data/sales.csv.gz", csv)).toEqual({ tool: "csv-editor", source: { kind: "local", path: "/data/sales.csv.gz" } });
    const parquet = classifyClipboard("https://host/events.parquet?sig=1", OPTIONS);
    expect(openRequestFor(parquet[0].targets[0], "", parquet).label).toBe("events.parquet");
    expect(openRequestFor(jwt[0].targets[0], "Bearer x", jwt).text).toBe("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig");
    expect(openRequestFor({ tool: "my-notes", label: "Clipboard.md" }, "hi", [], NOW)).toEqual({
      tool: "my-notes",
      text: "hi",
      label: "Clipboard/Clipboard-20261216-094107.md",
    });
    const yaml = classifyClipboard("a: 1\nb: 2\n", OPTIONS);
    expect(openRequestFor({ tool: "my-notes" }, "a: 1", yaml, NOW).label).toBe("Clipboard/Clipboard-20261216-094107.yaml");
  });

  it("makes a Markdown note of text that holds a drawn table, whatever the label says", () => {
    const text = "Totals\n+---+---+\n| k | n |\n+---+---+\n| a | 1 |\n+---+---+\n";
    const kinds = classifyClipboard(text, OPTIONS);
    expect(openRequestFor({ tool: "my-notes", label: "Clipboard.txt" }, text, kinds, NOW)).toEqual({
      tool: "my-notes",
      text: "Totals\n\n| k | n |\n| --- | --- |\n| a | 1 |\n",
      label: "Clipboard/Clipboard-20261216-094107.md",
    });
    // Other tools get the text as it was copied.
    expect(openRequestFor({ tool: "string-utilities" }, text, kinds).text).toBe(text);
  });

  it("previews the text on one line, cut after 48 characters", () => {
    expect(previewText("  a \n\t b  ")).toBe("a b");
    expect(previewText("x".repeat(60))).toBe(`${"x".repeat(48)}…`);
  });
});
