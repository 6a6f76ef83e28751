import { describe, expect, it } from "vitest";
import { DEFAULT_SETTINGS, type McpLogEntry } from "../../mcp/types";
import {
  addSharedFolder,
  clientSettings,
  countTools,
  entryDetails,
  filterTools,
  groupTools,
  isToolOn,
  paramRow,
  readPort,
  removeSharedFolder,
  setGroup,
  setToolOff,
  toolNotes,
  type CatalogEntry,
} from "./mcpServer";

const tool = (name: string, group: string, more: Partial<CatalogEntry> = {}): CatalogEntry => ({
  name,
  group,
  description: `${name} does things`,
  readOnly: false,
  destructive: false,
  openWorld: false,
  asksInApp: null,
  params: [],
  ...more,
});

const CATALOG: CatalogEntry[] = [
  tool("hash_file", "data", { readOnly: true, params: [{ name: "path", type: "string", required: true, description: "File" }] }),
  tool("convert_file", "data", { destructive: true, asksInApp: "Approve every time" }),
  tool("tcp_check", "system", { readOnly: true, description: "Opens a TCP connection" }),
  tool("notes_append", "workspace", { asksInApp: "Approve every time" }),
  tool("api_send", "api", { asksInApp: "Approve methods other than GET and HEAD, and a secret's first send to a host" }),
];

describe("client settings", () => {
  it("hold the status URL and the bearer header", () => {
    const { header, json } = clientSettings("http://127.0.0.1:47621/mcp", "tok-123");
    expect(header).toBe("Authorization: Bearer tok-123");
    expect(JSON.parse(json)).toEqual({
      mcpServers: { fennowick: { type: "http", url: "http://127.0.0.1:47621/mcp", headers: { Authorization: "Bearer tok-123" } } },
    });
  });
});

describe("saved settings", () => {
  it("add a shared folder once, without its trailing slash, and remove it", () => {
    let s = addSharedFolder(DEFAULT_SETTINGS, "/home/me/data/");
    expect(s.allowedDirs).toEqual(["/home/me/data"]);
    expect(addSharedFolder(s, "/home/me/data")).toBe(s);
    expect(addSharedFolder(s, "  ")).toBe(s);
    expect(addSharedFolder(s, "/").allowedDirs).toEqual(["/home/me/data", "/"]);
    s = addSharedFolder(s, "/srv");
    expect(removeSharedFolder(s, "/home/me/data").allowedDirs).toEqual(["/srv"]);
    expect(DEFAULT_SETTINGS.allowedDirs).toEqual([]);
  });

  it("switch groups keeping their order, and single tools through disabledTools", () => {
    const off = setGroup(DEFAULT_SETTINGS, "system", false);
    expect(off.groups).toEqual(["data", "helpers", "storage", "workspace", "api", "secrets"]);
    expect(setGroup(off, "system", true).groups).toEqual(DEFAULT_SETTINGS.groups);
    // A group id the page does not know stays as it was saved.
    expect(setGroup({ ...DEFAULT_SETTINGS, groups: ["later", "api"] }, "data", true).groups).toEqual(["data", "api", "later"]);

    const noSend = setToolOff(DEFAULT_SETTINGS, "api_send", true);
    expect(noSend.disabledTools).toEqual(["api_send"]);
    expect(setToolOff(setToolOff(noSend, "api_run", true), "api_send", true).disabledTools).toEqual(["api_run", "api_send"]);
    expect(setToolOff(noSend, "api_send", false).disabledTools).toEqual([]);
    expect(isToolOn(noSend, CATALOG[4]!)).toBe(false);
    expect(isToolOn(off, CATALOG[2]!)).toBe(false);
    expect(isToolOn(noSend, CATALOG[2]!)).toBe(true);
  });

  it.each([
    ["47621", { port: 47621 }],
    [" 0 ", { port: 0 }],
    ["65535", { port: 65535 }],
    ["65536", { error: "The port is a whole number from 0 to 65535." }],
    ["-1", { error: "The port is a whole number from 0 to 65535." }],
    ["80.5", { error: "The port is a whole number from 0 to 65535." }],
    ["", { error: "The port is a whole number from 0 to 65535." }],
  ])("read the port %j", (text, expected) => {
    expect(readPort(text)).toEqual(expected);
  });
});

describe("the tool list", () => {
  it("groups in the groups' order and counts the tools on, read-only and asking", () => {
    expect(groupTools([...CATALOG].reverse()).map((g) => [g.group, g.tools.map((t) => t.name)])).toEqual([
      ["data", ["convert_file", "hash_file"]],
      ["system", ["tcp_check"]],
      ["workspace", ["notes_append"]],
      ["api", ["api_send"]],
    ]);
    expect(countTools(CATALOG, DEFAULT_SETTINGS)).toEqual({ on: 5, readOnly: 2, asking: 3, total: 5 });
    const fewer = setToolOff(setGroup(DEFAULT_SETTINGS, "data", false), "api_send", true);
    expect(countTools(CATALOG, fewer).on).toBe(2);
  });

  it("filters by read-only and by a text in the name, description or a parameter name", () => {
    const names = (readOnly: boolean, text: string) => filterTools(CATALOG, { readOnly, text }).map((t) => t.name);
    expect(names(false, "")).toHaveLength(5);
    expect(names(true, "")).toEqual(["hash_file", "tcp_check"]);
    expect(names(false, "PATH")).toEqual(["hash_file"]);
    expect(names(false, "tcp connection")).toEqual(["tcp_check"]);
    expect(names(false, "notes_")).toEqual(["notes_append"]);
    expect(names(true, "notes")).toEqual([]);
  });

  it("tells what is asked in Fennowick and what can overwrite", () => {
    expect(toolNotes(CATALOG[0]!)).toEqual(["Runs without asking you in Fennowick."]);
    expect(toolNotes(CATALOG[1]!)).toEqual(["In Fennowick: Approve every time.", "Can overwrite or delete."]);
    expect(toolNotes({ ...CATALOG[1]!, readOnly: true })).toEqual(["In Fennowick: Approve every time."]);
    expect(paramRow({ name: "path", type: "string", required: true, description: "File" })).toEqual(["path *", "string", "File"]);
    expect(paramRow({ name: "limit", type: "integer", required: false, description: "" })).toEqual(["limit", "integer", "—"]);
  });
});

describe("activity details", () => {
  const entry: McpLogEntry = {
    atMs: 1_700_000_000_000,
    tool: "hash_file",
    summary: "hash a.txt",
    ok: true,
    detail: "1 hash",
    elapsedMs: 12,
    approval: false,
    full: "",
    secrets: [],
  };
  it("name the result and the call of a tool call", () => {
    expect(entryDetails(entry)).toEqual([
      ["Result", "1 hash"],
      ["Took", "12 ms"],
      ["The call", "hash a.txt"],
    ]);
  });
  it("name the answer and the question of an approval, with its secrets", () => {
    expect(entryDetails({ ...entry, approval: true, detail: "Allowed once", full: "Run make\nwith /db", secrets: ["/db", "/api"] })).toEqual([
      ["Your answer", "Allowed once"],
      ["Secrets", "/db, /api"],
      ["What was asked", "Run make\nwith /db"],
    ]);
  });
});
