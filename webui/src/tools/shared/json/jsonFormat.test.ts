import { describe, expect, it } from "vitest";
import { layoutStrictJson, readJsonDocument, writeJsonDocument } from "./jsonDocument";
import { formatJsonText, indentText, parseForQuery, problemFromException } from "./jsonFormat";
import { applyEditsInOrder, formatLayout, handleJsonTextRequest, minifyText } from "./jsonTextOps";
import { gronLines, jsonPathHints, runJsonPathQuery } from "./jsonQuery";
import { handleFormatRequest } from "../../json-formatter/formatRequest";

const fmt = (input: string, dialect: "json" | "jsonc" | "json5", indent = "2", keep = false, sort = false) =>
  formatJsonText(input, dialect, indent, keep, sort);

describe("formatJsonText keeps the document", () => {
  it.each([
    ["big integer", '{"n":12345678901234567890123}', '{\n  "n": 12345678901234567890123\n}'],
    ["integer-like keys keep their order", '{"b":1,"2":2,"1":3}', '{\n  "b": 1,\n  "2": 2,\n  "1": 3\n}'],
    ["duplicate keys stay", '{"a":1,"a":2}', '{\n  "a": 1,\n  "a": 2\n}'],
    ["__proto__ stays a member", '{"__proto__":{"x":1}}', '{\n  "__proto__": {\n    "x": 1\n  }\n}'],
    ["escapes and number spelling as written", '["\\u0041",1.50,1E2]', '[\n  "\\u0041",\n  1.50,\n  1E2\n]'],
    ["empty containers", '{"a":{},"b":[]}', '{\n  "a": {},\n  "b": []\n}'],
  ])("%s", (_name, input, expected) => {
    expect(fmt(input, "json")).toEqual({ ok: true, formatted: expected });
  });

  it("minifies without white space and without comments", () => {
    expect(fmt('{ "a" : [1, 2], // c\n "b": "x y" }', "jsonc", "0", true)).toEqual({ ok: true, formatted: '{"a":[1,2],"b":"x y"}' });
  });

  it("sorts keys at every depth and leaves arrays alone", () => {
    expect(fmt('{"b":1,"a":{"d":1,"c":2},"z":[3,1]}', "json", "0", false, true)).toEqual({ ok: true, formatted: '{"a":{"c":2,"d":1},"b":1,"z":[3,1]}' });
  });

  it("keeps JSONC comments with their members at four spaces", () => {
    const input = '// head\n{\n  // lead\n  "a": 1, // same line\n  /* block */ "b": [1,],\n  // tail\n}';
    expect(fmt(input, "jsonc", "4", true)).toEqual({
      ok: true,
      formatted: '// head\n{\n    // lead\n    "a": 1, // same line\n    /* block */\n    "b": [\n        1\n    ]\n    // tail\n}',
    });
  });

  it("sorting keeps each comment with its member", () => {
    const r = fmt('{\n "b": 1, // of b\n // of a\n "a": 2\n}', "jsonc", "2", true, true);
    expect(r).toEqual({ ok: true, formatted: '{\n  // of a\n  "a": 2,\n  "b": 1 // of b\n}' });
  });
});

describe("formatJsonText by dialect", () => {
  it("{a:1} fails in json with a problem on line 1 and formats in json5 with a trailing comma", () => {
    const strict = fmt("{a:1}", "json");
    expect(strict.ok).toBe(false);
    if (!strict.ok) expect(strict.problems[0]).toMatchObject({ line: 1, column: 2, code: "InvalidSymbol" });
    expect(fmt("{a:1}", "json5")).toEqual({ ok: true, formatted: "{\n  a: 1,\n}" });
  });

  it.each([
    ["trailing comma", "[1,2,]", "json", false],
    ["trailing comma", "[1,2,]", "jsonc", true],
    ["comment", "// x\n[1]", "json", false],
    ["comment", "// x\n[1]", "jsonc", true],
  ] as const)("%s in %s", (_name, input, dialect, ok) => {
    expect(fmt(input, dialect).ok).toBe(ok);
  });

  it("writes JSON5 with single quotes, Infinity and NaN", () => {
    expect(fmt("{'a b': \"it's\", c: 'q', h: 0x10, i: Infinity, n: NaN}", "json5", "0")).toEqual({
      ok: true,
      formatted: `{'a b':"it's",c:'q',h:16,i:Infinity,n:NaN}`,
    });
  });

  it.each([
    ["big integer", "{n: 12345678901234567890123, m: -9007199254740993}", "{n:12345678901234567890123,m:-9007199254740993}"],
    ["integer-like keys keep their order", "{b: 1, '2': 2, '1': 3}", "{b:1,'2':2,'1':3}"],
    ["duplicate keys stay", "{a: 1, a: 2}", "{a:1,a:2}"],
    ["__proto__ stays a member", "{__proto__: {x: 1}}", "{__proto__:{x:1}}"],
    ["escaped identifier and multi-line string", "{\\u0061b: 'x\\\ny', c: +.5}", "{ab:'xy',c:0.5}"],
    ["comments and trailing commas go", "[1, /* c */ 2, // d\n]", "[1,2]"],
  ])("JSON5 keeps the document: %s", (_name, input, expected) => {
    expect(fmt(input, "json5", "0")).toEqual({ ok: true, formatted: expected });
  });

  it("sorts JSON5 keys keeping duplicates", () => {
    expect(fmt("{b: 1, a: 2, a: 3}", "json5", "0", false, true)).toEqual({ ok: true, formatted: "{a:2,a:3,b:1}" });
  });

  it("counts distinct problems and keeps the first five", () => {
    const r = fmt("[1 2 3 4 5 6 7]", "json");
    expect(r.ok).toBe(false);
    if (!r.ok) {
      expect(r.total).toBe(6);
      expect(r.problems).toHaveLength(5);
      expect(r.problems[0]).toMatchObject({
        message: "CommaExpected: Expected ',' between properties or array elements",
        line: 1,
        column: 4,
        context: "[1 2 3 4 5 6 7]",
        pointer: "   ^",
      });
    }
  });

  it("reads the JSON5 reader's position from the exception", () => {
    const r = fmt("{\n  a: ?\n}", "json5");
    expect(r.ok).toBe(false);
    if (!r.ok) expect(r.problems[0]).toMatchObject({ line: 2, column: 6, context: "  a: ?" });
  });

  it.each([
    [{ message: "Unexpected token at 3:7 while parsing x" }, { message: "Unexpected token at 3:7", line: 3, column: 7 }],
    [{ message: "bad at position 4" }, { line: 1, column: 5, pos: 4 }],
    [{ message: "Oops on line 2, column 1" }, { line: 2, column: 1 }],
  ])("problem from exception %j", (error, expected) => {
    expect(problemFromException("abcdef\nxyz\n123456789", Object.assign(new Error(error.message)))).toMatchObject(expected);
  });

  it.each([
    ["tab", "\t"],
    [4, "    "],
    ["2", "  "],
    ["0", ""],
    ["wide", ""],
  ])("indent %j", (given, expected) => {
    expect(indentText(given)).toBe(expected);
  });

  it("formats large strict documents without losing big integers", () => {
    const big = `[${Array.from({ length: 120_000 }, () => '{"id":9007199254740993}').join(",")}]`;
    const r = fmt(big, "json", "0");
    expect(r.ok && r.formatted === big).toBe(true);
  });
});

describe("formatter worker messages", () => {
  it("ignores a message without a numeric id", () => {
    expect(handleFormatRequest({ input: "[]" })).toBeNull();
  });

  it("answers a failure with the first problem and the count", () => {
    const reply = handleFormatRequest({ id: 3, input: "[1 2]", format: "json", indentSize: "2" });
    expect(reply).toMatchObject({
      id: 3,
      ok: false,
      error: "CommaExpected: Expected ',' between properties or array elements",
      line: 1,
      column: 4,
      totalErrorCount: 1,
    });
  });

  it("autocorrects when asked and says what it repaired", () => {
    const reply = handleFormatRequest({ id: 4, input: "{'a': True,}", format: "json", indentSize: "0", autocorrect: true });
    expect(reply).toMatchObject({ id: 4, ok: true, formatted: '{"a":true}', corrected: { input: '{"a": true}', problems: 6 } });
  });
});

describe("JSON text worker", () => {
  it.each([
    [
      { id: 1, text: '{"a":[1,2]}', mode: "format" },
      { id: 1, ok: true, text: '{\n  "a": [\n    1,\n    2\n  ]\n}' },
    ],
    [
      { id: 2, text: '{"a":[1,2]}', mode: "format", tabSize: 4 },
      { id: 2, ok: true, text: '{\n    "a": [\n        1,\n        2\n    ]\n}' },
    ],
    [
      { id: 3, text: '{ "a" : 12345678901234567890 , "b":[1,] }', mode: "minify" },
      { id: 3, ok: true, text: '{"a":12345678901234567890,"b":[1]}' },
    ],
    [
      { id: 4, text: "{ broken", mode: "minify" },
      { id: 4, ok: true, text: "{ broken" },
    ],
    [
      { id: 5, text: "  ", mode: "format" },
      { id: 5, ok: true, text: "  " },
    ],
  ])("%j", (request, reply) => {
    expect(handleJsonTextRequest(request)).toEqual(reply);
  });

  it("ignores a message without a numeric id", () => {
    expect(handleJsonTextRequest({ text: "[]" })).toBeNull();
  });

  it("applies edits by offset and refuses overlapping ones", () => {
    expect(
      applyEditsInOrder("abcdef", [
        { offset: 4, length: 1, content: "E" },
        { offset: 1, length: 0, content: "+" },
        { offset: 1, length: 1, content: "B" },
      ]),
    ).toBe("a+BcdEf");
    expect(() =>
      applyEditsInOrder("abcdef", [
        { offset: 1, length: 3, content: "" },
        { offset: 2, length: 1, content: "" },
      ]),
    ).toThrow("Overlapping edit");
    expect(formatLayout("[1,2", 2)).toBe("[\n  1,\n  2");
    expect(minifyText("[ 1 , 2 ]")).toBe("[1,2]");
  });
});

describe("Gron and JSONPath", () => {
  it("reads the queried document with __proto__ as a member, comments allowed in JSONC", () => {
    const parsed = parseForQuery('{"__proto__": {"x": 1}, // c\n "a": [1,],}', "jsonc", true);
    expect(gronLines(parsed!.value).lines).toEqual(["$ = {};", "$.__proto__ = {};", "$.__proto__.x = 1;", "$.a = [];", "$.a[0] = 1;"]);
    expect(parseForQuery("[1,]", "json", false)).toBeUndefined();
  });

  it("writes every path in document order", () => {
    expect(gronLines({ id: 1, "a b": [null, "x"], o: { t: true } }).lines).toEqual([
      "$ = {};",
      "$.id = 1;",
      '$["a b"] = [];',
      '$["a b"][0] = null;',
      '$["a b"][1] = "x";',
      "$.o = {};",
      "$.o.t = true;",
    ]);
  });

  it("stops at the line limit", () => {
    const r = gronLines([1, 2, 3, 4], 3);
    expect(r).toEqual({ lines: ["$ = [];", "$[0] = 1;", "$[1] = 2;", "// … truncated after 3 lines"], truncated: true });
  });

  const doc = {
    value: {
      items: [
        { id: 1, name: "a", qty: 1 },
        { id: 2, name: "b", qty: 3 },
      ],
    },
  };
  it.each([
    ["$.items[0].name", { kind: "result", text: '"a"', count: 1 }],
    ["$..id", { kind: "result", text: "[1,2]", count: 2 }],
    ["$.items[?(@.qty > 1)].name", { kind: "result", text: '"b"', count: 1 }],
    ["$.items.length", { kind: "result", text: "2", count: 1 }],
    ["$.nothing", { kind: "message", message: "Nothing matches $.nothing" }],
    ["  ", { kind: "none" }],
  ])("query %s", (query, expected) => {
    expect(runJsonPathQuery(doc, query, "")).toEqual(expected);
  });

  it("asks for a parsed document first", () => {
    expect(runJsonPathQuery(undefined, "$", "")).toEqual({ kind: "message", message: "The input has to parse first" });
  });

  it("hints the paths found three levels deep", () => {
    expect(jsonPathHints({ items: [{ id: 1, name: "a" }], meta: { v: 1 } }).map((h) => h.path)).toEqual([
      "$",
      "$.items",
      "$.items[0]",
      "$.items[*]",
      "$.items[0].id",
      "$.items[*].id",
      "$.items[0].name",
      "$.items[*].name",
      "$.meta",
      "$.meta.v",
    ]);
  });
});

describe("the fast layout of strict JSON", () => {
  const documents = [
    '{"a":"q\\"uote","b":"back\\\\","c":"\\\\\\"","d":[],"e":{},"f":[{}],"g":-1.5e+3,"h":true,"i":null}',
    '[ [ ] , { "k" : [ 1 , [ 2 ] ] } , "ü😀" ]',
    '"just a string"',
    "12345678901234567890",
  ];
  it.each(documents.flatMap((d) => ["", "  ", "\t"].map((indent) => [d, indent])))("%s at %j matches the tree writer", (text, indent) => {
    expect(layoutStrictJson(text, indent)).toBe(writeJsonDocument(readJsonDocument(text), indent, false));
  });

  it("leaves text with an unpaired surrogate to the tree writer intact", () => {
    expect(fmt('["\uD800"]', "json", "0")).toEqual({ ok: true, formatted: '["\uD800"]' });
  });
});
