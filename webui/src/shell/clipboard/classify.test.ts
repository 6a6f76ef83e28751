import { describe, expect, it } from "vitest";
import { classifyClipboard, detectScript, fileNameOf } from "./classify";

const DEFAULTS = { on: true, minChars: 300 };
const ids = (text: string, options = DEFAULTS) => classifyClipboard(text, options).map((k) => k.id);

const JWT_TOKEN = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.c2lnbmF0dXJl";
const DEPLOYMENT_YAML = "apiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: web\nspec:\n  replicas: 2\n";
const DEPLOYMENT_JSON = '{"apiVersion": "apps/v1", "kind": "Deployment", "metadata": {"name": "web"}}';
const PARAGRAPH = "The quick brown fox jumps over the lazy dog and keeps running through the fields. ".repeat(4);

describe("classifyClipboard", () => {
  // One row per rule, with the near misses that must not match it.
  const table: [string, string, string[]][] = [
    ["1 data path", "/data/sales.csv.gz", ["csv-path"]],
    ["1 data url duckdb", "https://host/x/db.duckdb", ["database-url", "url"]],
    ["1 sqlite url is only a url", "https://host/files/a.sqlite", ["url"]],
    ["1 parquet url with query", "https://host/events.parquet?sig=1", ["parquet-url", "url"]],
    ["1 windows path", "C:\\data\\book.xlsx", ["excel-path"]],
    ["1 miss: unknown extension", "/data/notes.bin", []],
    ["2 k8s yaml", DEPLOYMENT_YAML, ["k8s"]],
    ["2 k8s json", DEPLOYMENT_JSON, ["k8s", "json"]],
    ["2 miss: List kind is not a manifest and not yaml", "apiVersion: v1\nkind: List\nitems: []\n", []],
    ["3 bash shebang", "#!/usr/bin/env bash\necho hi", ["shell-bash"]],
    ["3 dockerfile", 'FROM node:20\nWORKDIR /app\nCOPY . .\nRUN npm ci\nCMD ["node", "x.js"]', ["shell-dockerfile"]],
    ["3 env file", "DB_HOST=localhost\nDB_PORT=5432\nexport TOKEN=abc", ["shell-env"]],
    ["3 properties", "server.port=8080\nspring.name = app", ["shell-properties"]],
    ["3 miss: one line", "echo hi", []],
    ["5 css", ".btn {\n  color: red;\n}", ["css"]],
    ["6 js", "const x = 1;\nconsole.log(x);", ["js"]],
    ["6 miss: no line break or semicolon", "const x = 1", []],
    ["7 curl", "curl -X POST https://api.example.com", ["curl"]],
    ["7 miss: curl alone", "curl", []],
    ["8 jwt", JWT_TOKEN, ["jwt"]],
    ["8 bearer jwt", `Bearer ${JWT_TOKEN}`, ["jwt"]],
    ["8 miss: second part not eyJ", "eyJhbGci.abc.def", []],
    ["9 certificate", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----", ["certificate"]],
    ["10 totp", "otpauth://totp/Acme:me?secret=JBSWY3DPEHPK3PXP", ["totp"]],
    ["11 json", '{"a": [1, 2]}', ["json"]],
    ["11 miss: broken json", '{"a": ', []],
    ["12 uuid", "123e4567-e89b-12d3-a456-426614174000", ["uuid"]],
    ["12 ulid", "01ARZ3NDEKTSV4RRFFQ69G5FAV", ["ulid"]],
    ["12 miss: ulid with I", "01ARZ3NDEKTSV4RRFFQ69G5FAI", []],
    ["13 timestamp seconds", "1700000000", ["timestamp"]],
    ["13 timestamp ms", "1700000000000", ["timestamp"]],
    ["13 miss: 12 digits", "999999999999", []],
    ["13 miss: year 2100", "4102444800", []],
    ["14 datetime", "2024-03-01T10:20:30.5+0100", ["datetime"]],
    ["14 datetime blank", "2024-03-01 10:20", ["datetime"]],
    ["15 cidr", "10.0.0.0/8", ["cidr"]],
    ["15 miss: prefix 33", "10.0.0.0/33", []],
    ["15 miss: octet 256", "256.0.0.0/8", []],
    ["16 hex colour", "#ff8800", ["color"]],
    ["16 functional colour", "oklch(70% 0.1 200 / 50%)", ["color"]],
    ["16 miss: 5 digits", "#ff880", []],
    ["17 number", "0xFF", ["number"]],
    ["17 miss: bad binary", "0b102", []],
    ["18 cron", "*/5 * * * *", ["cron"]],
    ["18 cron macro", "@daily", ["cron"]],
    ["18 miss: no wildcard", "1 2 3 4 5", []],
    ["19 digest", "d41d8cd98f00b204e9800998ecf8427e", ["digest"]],
    ["19 miss: 33 digits", "d41d8cd98f00b204e9800998ecf8427ea", []],
    ["20 url", "https://example.com/a?b=1", ["url"]],
    ["20 url-encoded", "a%20b%2Fc", ["url-encoded"]],
    ["20 miss: one escape", "a%20b", []],
    ["21 html", "<!DOCTYPE html><html></html>", ["html"]],
    ["21 html fragment", "<div><p>hi</p></div>", ["html"]],
    ["21 xml", "<note><to>me</to></note>", ["xml"]],
    ["22 sql", "  select * from t", ["sql"]],
    ["22 miss: selection", "selection of words", []],
    ["23 yaml", "name: app\nversion: 1\nitems:\n  - a\n", ["yaml"]],
    ["23 miss: one line", "name: app", []],
    ["24 base64", "SGVsbG8sIFdvcmxkISAxMjM=", ["base64"]],
    ["24 miss: binary", "AAECAwQFBgcICQoLDA0ODw==", []],
    ["25 markdown", "# Title\nSome [link](https://x.y)", ["markdown"]],
    ["25 yaml wins over markdown", "title: x\nlink: y\n---\n# c", ["yaml"]],
    ["26 long text becomes a note", PARAGRAPH, ["text"]],
    ["26 miss: short text", "hello there", []],
    ["empty", "   ", []],
  ];
  it.each(table)("%s", (_name, text, expected) => {
    expect(ids(text)).toEqual(expected);
  });

  it("gives data-file targets the whole text as a source", () => {
    const [kind] = classifyClipboard("/data/sales.csv.gz", DEFAULTS);
    expect(kind.label).toBe("Delimited text file path");
    expect(kind.targets).toEqual([
      { tool: "csv-editor", source: { kind: "local", path: "/data/sales.csv.gz" } },
      { tool: "sql-workbench", source: { kind: "local", path: "/data/sales.csv.gz" } },
    ]);
  });

  it("offers the builder and, for YAML, the formatter for a manifest", () => {
    expect(classifyClipboard(DEPLOYMENT_YAML, DEFAULTS)[0]).toMatchObject({
      label: "Kubernetes Deployment",
      targets: [{ tool: "deployment" }, { tool: "yaml-formatter" }],
      noteExt: "yaml",
    });
    expect(classifyClipboard(DEPLOYMENT_JSON, DEFAULTS)[0].targets).toEqual([{ tool: "deployment" }]);
    expect(classifyClipboard('{"apiVersion": "v1", "kind": "Namespace"}', DEFAULTS).map((k) => k.id)).toEqual(["json"]);
    expect(classifyClipboard("apiVersion: gateway.networking.k8s.io/v1\nkind: 'HTTPRoute'\n", DEFAULTS)[0].targets[0].tool).toBe("gateway-api");
  });

  it("hands the bare token of a Bearer header to the decoder", () => {
    expect(classifyClipboard(`bearer ${JWT_TOKEN}`, DEFAULTS)[0].targets).toEqual([{ tool: "jwt-debugger", text: JWT_TOKEN }]);
  });

  it("offers plain text as a note only when allowed and long enough", () => {
    expect(ids(PARAGRAPH, { on: false, minChars: 300 })).toEqual([]);
    expect(ids(PARAGRAPH, { on: true, minChars: 1000 })).toEqual([]);
    expect(classifyClipboard(PARAGRAPH, DEFAULTS)[0].targets).toEqual([{ tool: "my-notes", label: "Clipboard.md" }]);
  });

  it("ignores text over the size limit", () => {
    expect(ids(`{"a":"${"x".repeat(2_097_152)}"}`)).toEqual([]);
  });
});

describe("script and file-name helpers", () => {
  it.each([
    ["#!/bin/zsh\nls", "bash"],
    ["#!/usr/bin/python3\nprint(1)", null],
    ["cd /tmp\nmake install\nnotes here", "bash"],
    ['KEY="multi\nline value"\nOTHER=1', "env"],
    ["plain words\nmore words", null],
  ])("detects %j as %s", (text, kind) => {
    expect(detectScript(text)).toBe(kind);
  });

  it("takes the file name after removing query, fragment and trailing slashes", () => {
    expect(fileNameOf("https://h/a/b.parquet?x=1#y")).toBe("b.parquet");
    expect(fileNameOf("C:\\d\\e.csv\\")).toBe("e.csv");
  });
});
