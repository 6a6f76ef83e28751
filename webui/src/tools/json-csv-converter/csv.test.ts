import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { csvToJson, jsonToCsv } from "./csv";
import { EditorState } from "@codemirror/state";
import { keepLineBreaks } from "../../formatters/frame/lineBreaks";

describe("jsonToCsv", () => {
  it.each([
    [
      "two rows",
      [
        { id: 1, name: "a" },
        { id: 2, name: "b" },
      ],
      "id,name\n1,a\n2,b",
    ],
    ["comma in a name", [{ name: "Doe, Jane" }], 'name\n"Doe, Jane"'],
    ["quote in a name", [{ name: 'say "hi"' }], 'name\n"say ""hi"""'],
    ["line feed", [{ name: "a\nb" }], 'name\n"a\nb"'],
    ["not an array", {}, ""],
    ["empty array", [], ""],
    ["extra key of a later element is dropped", [{ a: 1 }, { a: 2, b: 3 }], "a\n1\n2"],
    ["null and missing members are empty", [{ a: 1, b: true }, { a: null }], "a,b\n1,true\n,"],
    ["header names quoted like fields", [{ "x,y": 1, 'q"': 2, "l\nf": 3 }], '"x,y","q""","l\nf"\n1,2,3'],
    ["nested values as JSON text", [{ o: { k: 1 }, a: [1, 2] }], 'o,a\n"{""k"":1}","[1,2]"'],
  ])("%s", (_name, value, csv) => {
    expect(jsonToCsv(value)).toBe(csv);
  });
});

describe("jsonToCsv read by another CSV reader", () => {
  it("gives Python's csv module the same records, with CR, CR LF and LF inside fields", () => {
    const rows = [
      { id: "1", note: "lone\rCR" },
      { id: "2", note: "CR\r\nLF" },
      { id: "3", note: "line\nfeed" },
      { id: "4", note: 'a, "quote"' },
      { id: "5", note: "\r" },
    ];
    const read = JSON.parse(
      execFileSync("python3", ["-c", "import csv, io, json, sys; print(json.dumps(list(csv.reader(io.StringIO(sys.stdin.read(), newline='')))))"], {
        input: jsonToCsv(rows),
        encoding: "utf8",
      }),
    ) as string[][];
    expect(read).toEqual([["id", "note"], ...rows.map((r) => [r.id, r.note])]);
  });
});

describe("csvToJson", () => {
  it.each([
    ["typed cells", "id,name,ok\n1,a,true", [{ id: 1, name: "a", ok: true }]],
    ["empty field stays text", "a,b\n1,", [{ a: 1, b: "" }]],
    ["hex, octal, binary and leading zeros", "a,b,c,d\n0x1F,0o17,0b11,007", [{ a: 31, b: 15, c: 3, d: 7 }]],
    ["Infinity is a number", "a\nInfinity", [{ a: Infinity }]],
    ["short records leave members out; extra fields ignored", "a,b\n1\n1,2,3", [{ a: 1 }, { a: 1, b: 2 }]],
    ["quoted fields with commas, quotes and line feeds", 'a,b\n"x, y","say ""hi""\nthere"', [{ a: "x, y", b: 'say "hi"\nthere' }]],
    ["blanks and carriage returns around fields", "  a , b \r\n 1 , two \r\n\n", [{ a: 1, b: "two" }]],
    ["quoted header names", '"x,y",b\n1,2', [{ "x,y": 1, b: 2 }]],
  ])("%s", (_name, csv, value) => {
    expect(csvToJson(csv)).toEqual(value);
  });

  it("writes Infinity to JSON as null", () => {
    expect(JSON.stringify(csvToJson("a\nInfinity"))).toBe('[{"a":null}]');
  });

  it.each([["Doe, Jane"], ['say "hi"'], ["line\nfeed"], ["x,y"]])("round trip of %j as name and header", (text) => {
    expect(csvToJson(jsonToCsv([{ [text]: text }]))).toEqual([{ [text]: text }]);
  });
});

describe("CSV typed, pasted or opened in the input editor", () => {
  const csv = 'id,note\r\n1,"two\r\nlines"\r\n2,"old\rmac"\n3,"unix\nline"';
  it.each([
    ["a new document", (s: EditorState) => s],
    ["a paste", (s: EditorState) => s.update({ changes: { from: 0, to: s.doc.length, insert: csv } }).state],
  ])("keeps CR LF and lone CR inside quotes after %s", (_case, edit) => {
    const state = edit(EditorState.create({ doc: csv, extensions: [keepLineBreaks] }));
    expect(state.doc.toString()).toBe(csv);
    expect(csvToJson(state.doc.toString()).map((r) => r.note)).toEqual(["two\r\nlines", "old\rmac", "unix\nline"]);
  });
});
