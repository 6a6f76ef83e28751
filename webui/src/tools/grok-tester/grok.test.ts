import { describe, expect, it } from "vitest";
import { compileGrok, matchLines, runGrok } from "./grok";
import { GROK_LIBRARY, PATTERN_MENU } from "./patterns";
import { GROK_SAMPLES } from "./samples";

const sample = (name: string) => GROK_SAMPLES.find((s) => s.name === name)!;
const run = (pattern: string, custom: string, text: string) => runGrok({ id: 1, pattern, custom, text });

describe("the pattern library", () => {
  it("has the 66 patterns, every one compiling on its own, and the menu names only those", () => {
    expect(GROK_LIBRARY).toHaveLength(66);
    for (const [name] of GROK_LIBRARY) expect(() => compileGrok(`%{${name}}`, ""), name).not.toThrow();
    const names = new Set(GROK_LIBRARY.map(([n]) => n));
    for (const [, items] of PATTERN_MENU) for (const item of items) expect(names.has(item), item).toBe(true);
  });

  it.each([
    ["IPV4", "host 10.0.0.255 up", "10.0.0.255"],
    ["IPV6", "from 2001:db8::1 ok", "2001:db8::1"],
    ["EMAILADDRESS", "mail jane.doe+x@example.com now", "jane.doe+x@example.com"],
    ["QUOTEDSTRING", 'say "a \\"b\\"" end', '"a \\"b\\""'],
    ["BASE10NUM", "took -12.5 ms", "-12.5"],
    ["TIMESTAMP_ISO8601", "at 2026-03-14T09:12:03.214Z", "2026-03-14T09:12:03.214Z"],
    ["HTTPDATE", "[14/Mar/2026:09:12:03 +0000]", "14/Mar/2026:09:12:03 +0000"],
    ["WINPATH", "open C:\\Users\\x\\a.txt", "C:\\Users\\x\\a.txt"],
    ["URI", "see https://user@example.com:8443/a/b?c=d", "https://user@example.com:8443/a/b?c=d"],
  ])("%s finds its value", (name, line, value) => {
    const r = run(`%{${name}:v}`, "", line);
    expect("results" in r && r.results[0]!.fields[0]!.value).toBe(value);
  });
});

describe("samples", () => {
  it.each(GROK_SAMPLES.map((s) => s.name))("%s matches", (name) => {
    const s = sample(name);
    const r = run(s.pattern, s.custom, s.lines);
    if (!("results" in r)) throw new Error(r.error);
    const expected = name === "Application log" ? [true, true, true, false] : r.results.map(() => true);
    expect(r.results.map((l) => l.matched)).toEqual(expected);
  });

  it("turns :int and :float values into numbers", () => {
    const s = sample("Types and a custom pattern");
    const r = run(s.pattern, s.custom, s.lines);
    if (!("json" in r)) throw new Error(r.error);
    const events = JSON.parse(r.json) as Record<string, unknown>[];
    expect(events[0]).toEqual({ client: "10.0.4.17", method: "GET", path: "/api/orders/1042", status: 200, duration_ms: 183.5, order: "ORD-1042" });
  });

  it("names the fields of the combined log and syslog patterns", () => {
    const web = run("%{COMBINEDAPACHELOG}", "", sample("Apache / Nginx access log").lines);
    if (!("results" in web)) throw new Error(web.error);
    expect(web.results[1]!.fields.map((f) => [f.name, f.value])).toEqual([
      ["clientip", "198.51.100.7"],
      ["ident", "-"],
      ["auth", "-"],
      ["timestamp", "14/Mar/2026:09:12:41 +0000"],
      ["verb", "POST"],
      ["request", "/api/login"],
      ["httpversion", "1.1"],
      ["response", "401"],
      ["bytes", "87"],
      ["referrer", '"-"'],
      ["agent", '"curl/8.5.0"'],
    ]);
    const sys = run("%{SYSLOGBASE} %{GREEDYDATA:message}", "", sample("Syslog (sshd)").lines);
    if (!("results" in sys)) throw new Error(sys.error);
    expect(sys.results[0]!.fields.slice(0, 4).map((f) => f.name)).toEqual(["timestamp", "logsource", "program", "pid"]);
  });
});

describe("expansion errors", () => {
  it.each([
    ["an unknown pattern", "%{ORDER_ID:o}", "", "Unknown pattern %{ORDER_ID}. Check the spelling (names are upper case), or add it under Custom patterns."],
    ["a loop", "%{A}", "A %{B}\nB %{A}", "%{A} refers to itself: A → B → A."],
    ["a bad custom line", "%{WORD}", "# ok\n\nnot-a-name x", 'Custom pattern line 3: write it as NAME regex, e.g. "ORDER_ID ORD-[0-9]+".'],
    ["deep nesting", "%{P0}", Array.from({ length: 45 }, (_, i) => `P${i} %{P${i + 1}}`).join("\n") + "\nP45 x", "Patterns nest too deeply."],
    ["a broken expression", "([", "", "Not a valid regular expression: "],
  ])("%s", (_name, pattern, custom, message) => {
    const r = run(pattern, custom, "x");
    expect("error" in r && r.error.startsWith(message)).toBe(true);
  });
});

describe("matching", () => {
  it("skips blank lines and keeps line numbers", () => {
    const c = compileGrok("%{WORD:w}", "");
    expect(matchLines(c, "a\n\n  \nb").results.map((r) => r.line)).toEqual([1, 4]);
  });

  it("takes a name's value from the first group that captured", () => {
    const c = compileGrok("(?:%{INT:n}|%{WORD:n}) %{WORD:n}", "");
    expect(matchLines(c, "abc def").results[0]!.fields).toEqual([{ name: "n", value: "abc", type: "string" }]);
  });

  it("keeps text a type cannot read, and reads a huge integer as a number", () => {
    const c = compileGrok("%{WORD:w:int} %{INT:n:int}", "");
    const [f] = matchLines(c, "word 123456789012345678901234567890").results;
    expect(f!.fields[0]!.value).toBe("word");
    expect(typeof f!.fields[1]!.value).toBe("number");
  });

  it("turns atomic groups into plain ones in the expanded source", () => {
    const c = compileGrok("%{BASE10NUM:x}", "");
    expect(c.source).not.toContain("(?>");
    expect(c.source).toContain("(?<![0-9.+-])(?:[+-]?");
  });

  it("custom patterns override the library", () => {
    const c = compileGrok("%{WORD:w}", "WORD [0-9]+");
    expect(matchLines(c, "abc 42").results[0]!.fields[0]!.value).toBe("42");
  });

  it("a plain regex works as a pattern", () => {
    expect(matchLines(compileGrok("^(?<x>a+)", ""), "aa").results[0]!.matched).toBe(true);
  });
});
