import { describe, expect, it } from "vitest";
import { parseHeader, toonDecode, toonEncode } from "./toon";

describe("toonEncode", () => {
  it.each([
    ["primitive array", [1, "a", true], "[3]: 1,a,true"],
    [
      "table",
      {
        users: [
          { id: 1, name: "A" },
          { id: 2, name: "B" },
        ],
      },
      "users[2]{id,name}:\n  1,A\n  2,B",
    ],
    ["list of unlike objects", { users: [{ id: 1 }, { name: "B" }] }, "users[2]:\n  -\n    id: 1\n  -\n    name: B"],
    [
      "quoted strings",
      { a: "42", b: "true", c: "-x", d: "a,b", e: "", f: " x", g: "hello world" },
      'a: "42"\nb: "true"\nc: "-x"\nd: "a,b"\ne: ""\nf: " x"\ng: hello world',
    ],
    ["keys", { "a b": 1, "a-b": 2, "a.b": 3 }, '"a b": 1\n"a-b": 2\na.b: 3'],
    ["non-finite and -0", { x: Infinity, y: -0 }, "x: null\ny: 0"],
    ["empty object", {}, ""],
    ["nested object and empty array", { a: { b: 1, c: [] }, d: {} }, "a:\n  b: 1\n  c[0]:\nd:"],
    ["arrays of arrays", { m: [[1, 2], []] }, "m[2]:\n  - [2]: 1,2\n  - [0]:"],
    ["list item holding one table", [{ rows: [{ a: 1 }, { a: 2 }] }, 3], "[2]:\n  - rows[2]{a}:\n    1\n    2\n  - 3"],
    ["escapes", { s: 'say "hi"\n\tback\\slash' }, 's: "say \\"hi\\"\\n\\tback\\\\slash"'],
    ["large numbers", [1e21, 1e-7, 0.5], "[3]: 1e+21,1e-7,0.5"],
  ])("%s", (_name, value, text) => {
    expect(toonEncode(value)).toBe(text);
  });

  it("encodes 1e400 read from JSON as null", () => {
    expect(toonEncode(JSON.parse('{"n":1e400}'))).toBe("n: null");
  });

  it.each([
    [[1, "a", true]],
    [
      {
        users: [
          { id: 1, name: "A" },
          { id: 2, name: "B" },
        ],
      },
    ],
    [{ users: [{ id: 1 }, { name: "B", tags: ["x", "y"] }] }],
    [{ a: { b: { c: "deep" } }, "odd key": "x: y", list: [[1], [2, 3]], n: null, e: [] }],
    [[{ rows: [{ a: 1 }, { a: 2 }] }, { k: 1, j: 2 }, "s"]],
    [{ text: "line\nbreak", q: '"', hy: "-1", num: "007" }],
  ])("round trip %j", (value) => {
    expect(toonDecode(toonEncode(value))).toEqual(value);
  });
});

describe("toonDecode", () => {
  it.each([
    ['note: "see [1]: x"', { note: "see [1]: x" }],
    ['"x:": 1', { "x:": 1 }],
    ["v: .5\nw: 05\nx: -0\ny: 1.", { v: 0.5, w: "05", x: 0, y: 1 }],
    ["", {}],
    ["hello", "hello"],
    ["[2]: a,", ["a", ""]],
    ["items[2|]: a|b", { items: ["a", "b"] }],
    [
      't[2]{"a b",c}:\n  1,2\n  3,4',
      {
        t: [
          { "a b": 1, c: 2 },
          { "a b": 3, c: 4 },
        ],
      },
    ],
    ["a: 1\na: 2", { a: 2 }],
    ["a:\n  b: 1\nc: 2", { a: { b: 1 }, c: 2 }],
  ])("%j", (text, value) => {
    expect(toonDecode(text)).toEqual(value);
  });

  it.each([
    ["items[3]: a,b", "Expected 3 inline array items, but got 2"],
    ["a:\n   b: 1", "Line 2: Indentation must be exact multiple of 2, but found 3 spaces"],
    ["a:\n\tb: 1", "Line 2: Tabs are not allowed in indentation in strict mode"],
    ["t[2]{a,b}:\n  1,2", "Expected 2 tabular rows, but got 1"],
    ["t[1]{a,b}:\n  1,2\n  3,4", "Expected 1 tabular rows, but found more"],
    ["t[1]{a,b}:\n  1", "Expected 2 tabular row values, but got 1"],
    ["l[2]:\n  - 1\n\n  - 2", "Line 3: Blank lines inside list array are not allowed in strict mode"],
    ["l[1]:\n  - 1\n  - 2", "Expected 1 list array items, but found more"],
    ['a: "x\\q"', "Invalid escape sequence: \\q"],
    ['a: "x', "Unterminated string: missing closing quote"],
    ['a: "x" y', "Unexpected characters after closing quote"],
    ['"a: 1\nb: 2', "Unterminated quoted key"],
    ["a: 1\nb", "Missing colon after key"],
  ])("%j fails", (text, message) => {
    expect(() => toonDecode(text)).toThrow(message);
  });

  it("reads headers with key, length, fields and inline values", () => {
    expect(parseHeader("users[2]{id,name}:")).toEqual({ key: "users", length: 2, delimiter: ",", fields: ["id", "name"] });
    expect(parseHeader("[3]: 1,2,3")).toEqual({ length: 3, delimiter: ",", inline: "1,2,3" });
    expect(parseHeader("note: see [1]")).toBeNull();
    expect(parseHeader("x[n]: 1")).toBeNull();
  });
});
