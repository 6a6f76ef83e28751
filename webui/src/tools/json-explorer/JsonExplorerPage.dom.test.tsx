// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "../../bridge";
import { FakeTransport } from "../../bridge/testing";
import { openTool, resetOpenToolRequests } from "../../common/openTool";
import { PersistentStorage, replacePersistentStorage } from "../../state/persistentStorage";
import { valueCache } from "../../state/usePersistentState";
import { MemoryLarge, MemorySmall } from "../../state/testTiers";
import type { DocStatus, InspectedNode } from "./explorerClient";
import { EDITOR_LIMIT } from "./explorerLogic";
import JsonExplorerPage from "./JsonExplorerPage";
import { resetExplorerSession } from "./explorerSession";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLElement;
let fake: FakeTransport;
let status: Partial<DocStatus>;

const ready = (topLevel: string, layout = "2"): Partial<DocStatus> => ({
  phase: "ready",
  size: 60_000_000,
  name: "big.json",
  path: "/data/big.json",
  validation: { valid: true, elapsedMs: 1200, topLevel, error: null },
  output: { bytes: 70_000_000, lines: 1000, layout, elapsedMs: 3400 },
  error: null,
  jsonl: null,
});

const node = (line: number): InspectedNode => ({
  path: [line],
  ancestors: [0],
  kind: "object",
  startLine: line,
  endLine: line + 2,
  start: line * 10,
  end: line * 10 + 30,
  text: `{"at":${line}}`,
  childCount: 1,
  children: [],
  elapsedMs: 1,
});

const wait = (ms: number) => act(async () => new Promise((r) => setTimeout(r, ms)));
const calls = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args as Record<string, unknown>);
const button = (text: string) => [...host.querySelectorAll("button")].find((b) => b.textContent === text);

async function until(check: () => boolean, what: string) {
  for (let i = 0; i < 200 && !check(); i++) await wait(10);
  expect(check(), what).toBe(true);
}

async function mount() {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root.render(<JsonExplorerPage />));
}

beforeEach(() => {
  valueCache.clear();
  resetExplorerSession();
  replacePersistentStorage(new PersistentStorage(() => new MemorySmall(), new MemoryLarge()));
  status = ready("array");
  fake = new FakeTransport();
  fake.handlers = {
    json_large_open: () => "doc1",
    json_large_status: () => ({ id: "doc1", bytesDone: 0, bytesTotal: 0, url: null, ...status }),
    json_large_read_lines: (args) => Array.from({ length: (args as { count: number }).count }, (_, i) => ({ text: `line ${i}`, clipped: 0 })),
    json_large_close: () => null,
    json_large_reformat: () => null,
    json_file_size: () => 60_000_000,
    json_read_text: () => '{"small":true}',
  };
  setTransport(fake);
});

afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  setTransport(null);
  replacePersistentStorage(null);
  resetOpenToolRequests();
  await act(async () => openTool({ tool: "nobody" }));
  resetOpenToolRequests();
});

describe("the JSON inspector page", () => {
  it("opens handed-over text beyond the editor limit in the back end", async () => {
    openTool({ tool: "json-explorer", text: "[" + "1,".repeat(EDITOR_LIMIT / 2) + "1]" });
    await mount();
    await until(() => calls("json_large_open").length === 1, "an open");
    const open = calls("json_large_open")[0];
    expect(open.source).toMatchObject({ kind: "text" });
    expect(open.smallLimit).toBe(0);
    expect(open.layout).toBe("2");
    await until(() => host.textContent?.includes("1000 lines, formatted in 3.4s") ?? false, "the summary");
    expect(host.textContent).toContain("Valid JSON");
    expect(button("Convert to JSONL…")).toBeDefined();
  });

  it("reads a document that turns out small into the editor and closes it", async () => {
    status = { phase: "small", path: "/cache/doc1-download.json", validation: null, output: null };
    openTool({ tool: "json-explorer", source: { kind: "url", url: "https://example.test/a.json" } });
    await mount();
    const last = () =>
      fake.calls
        .slice(-2)
        .map((c) => c.cmd)
        .join(" ");
    await until(() => last() === "json_read_text json_large_close", "a read, then the close");
    expect(calls("json_large_open")[0]).toMatchObject({ source: { kind: "url", url: "https://example.test/a.json" }, smallLimit: EDITOR_LIMIT });
    expect(calls("json_read_text")).toEqual([{ path: "/cache/doc1-download.json", maxBytes: EDITOR_LIMIT }]);
  });

  it("shows only the latest click's value, and re-formats only to a new layout", async () => {
    status = ready("object", "tab");
    const answers = new Map<number, (n: InspectedNode) => void>();
    fake.handlers.json_large_inspect = (args) => new Promise((resolve) => answers.set((args as { line: number }).line, resolve));
    openTool({ tool: "json-explorer", source: { kind: "local", path: "/data/big.json" } });
    await mount();
    await until(() => host.querySelector('[data-line="0"]') !== null, "the rows");
    expect(button("Convert to JSONL…")).toBeUndefined();

    await act(async () => (host.querySelector('[data-line="0"]') as HTMLElement).click());
    await act(async () => (host.querySelector('[data-line="5"]') as HTMLElement).click());
    await until(() => answers.size === 2, "two inspections");
    await act(async () => answers.get(5)?.(node(5)));
    await act(async () => answers.get(0)?.(node(0)));
    expect(host.querySelector("[data-testid=node-summary]")?.textContent).toBe("lines 6–8 · 30 B");

    const layout = host.querySelector('select[aria-label="Layout"]') as HTMLSelectElement;
    const choose = (value: string) =>
      act(async () => {
        layout.value = value;
        layout.dispatchEvent(new Event("change", { bubbles: true }));
      });
    await choose("tab");
    await wait(20);
    expect(calls("json_large_reformat")).toEqual([]);
    await choose("4");
    await until(() => calls("json_large_reformat").length === 1, "a re-format");
    expect(calls("json_large_reformat")[0]).toEqual({ id: "doc1", layout: "4" });
  });

  it("opens a section in the editor with Format, JSONPath and Gron over the section, leaving the page's own text alone", async () => {
    fake.handlers.json_large_inspect = () => ({ ...node(5), text: '{"at":5,"tags":["x"]}' });
    openTool({ tool: "json-explorer", source: { kind: "local", path: "/data/big.json" } });
    await mount();
    await until(() => host.querySelector('[data-line="5"]') !== null, "the rows");
    await act(async () => (host.querySelector('[data-line="5"]') as HTMLElement).click());
    await until(() => button("Open in editor") !== undefined, "the node");
    expect(button("Open in editor")?.title).toBe("Open this section in the editor, with Format, JSONPath and Gron");
    await act(async () => button("Open in editor")?.click());
    await until(() => host.querySelector("[data-testid=section-label]")?.textContent === "big › $[5]", "the section");
    const section = () => host.querySelector('[aria-label="Section"]')?.textContent;
    // Minify, then Format: the section's text changes, the page's stored text does not.
    const layout = host.querySelector('select[aria-label="Layout"]') as HTMLSelectElement;
    await act(async () => {
      layout.value = "minify";
      layout.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await act(async () => button("Format")?.click());
    await until(() => section() === '{"at":5,"tags":["x"]}', "the minified section");
    expect(valueCache.get("fennowick-json-inspector-input") ?? "").toBe("");

    await act(async () => button("Gron")?.click());
    await until(() => host.querySelector('[aria-label="Gron"]')?.textContent === '$ = {};$.at = 5;$.tags = [];$.tags[0] = "x";', "the Gron listing");
    await act(async () => button("JSONPath")?.click());
    expect(host.querySelector('[aria-label="JSONPath query"]')).not.toBeNull();
    await act(async () => button("Back")?.click());
    await until(() => host.querySelector('[data-line="5"]') !== null, "the document again");
  });

  it("shows progress while a job runs and cancels it", async () => {
    status = {
      phase: "validating",
      bytesDone: 30 * 1024 * 1024,
      bytesTotal: 60 * 1024 * 1024,
      size: 60 * 1024 * 1024,
      validation: null,
      output: null,
      error: null,
    };
    fake.handlers.json_large_cancel = () => {
      status = { ...status, phase: "cancelled" };
      return null;
    };
    openTool({ tool: "json-explorer", source: { kind: "local", path: "/data/big.json" } });
    await mount();
    await until(() => host.textContent?.includes("Validating…30.0 MB / 60.0 MB") ?? false, "the progress");
    expect(host.textContent).toContain("The document appears when formatting finishes.");
    expect(button("Save As…")?.disabled).toBe(true);
    await act(async () => button("Cancel validating")?.click());
    expect(calls("json_large_cancel")).toEqual([{ id: "doc1" }]);
    await until(() => host.querySelector("[data-testid=status-line]")?.textContent?.startsWith("Cancelled") ?? false, "the end of the job");
    expect(host.textContent).toContain("No output.");
  });

  it("shows a failed job's sentence in the banner", async () => {
    status = { phase: "error", validation: null, output: null, error: "Cannot read /data/big.json: Permission denied" };
    openTool({ tool: "json-explorer", source: { kind: "local", path: "/data/big.json" } });
    await mount();
    await until(() => host.querySelector('[role="alert"]')?.textContent === "Cannot read /data/big.json: Permission denied", "the banner");
  });

  it("shows a failed open as its sentence", async () => {
    fake.handlers.json_file_size = () => {
      throw "Cannot read /nope.json: No such file or directory";
    };
    openTool({ tool: "json-explorer", source: { kind: "local", path: "/nope.json" } });
    await mount();
    await until(() => host.textContent?.includes("Not opened: Cannot read /nope.json: No such file or directory") ?? false, "the sentence");
  });
});
