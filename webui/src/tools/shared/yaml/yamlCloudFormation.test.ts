import { describe, expect, it } from "vitest";
import { jsonTextOf, readCloudFormationYaml, readYamlForJson, writeYaml, writeYamlForConverter } from "./yamlCloudFormation";

describe("readCloudFormationYaml", () => {
  it.each([
    ["Value: !GetAtt MyBucket.Arn", { Value: { "Fn::GetAtt": ["MyBucket", "Arn"] } }],
    ["Value: !GetAtt NoDot", { Value: { "Fn::GetAtt": null } }],
    ["Bucket: !Ref Uploads", { Bucket: { Ref: "Uploads" } }],
    ["Name: !Join ['-', [a, !Ref Env]]", { Name: { "Fn::Join": ["-", ["a", { Ref: "Env" }]] } }],
    ["V: !Sub\n  x: 1", { V: { "Fn::Sub": { x: 1 } } }],
    ["C: !Equals [!Ref A, prod]", { C: { "Fn::Equals": [{ Ref: "A" }, "prod"] } }],
    ["Day: 2024-06-13", { Day: "2024-06-13" }],
    ["'<<': x\ny: on", { "<<": "x", y: "on" }],
    ["a: &x [1, 2]\nb: *x", { a: [1, 2], b: [1, 2] }],
    ["n: ~\nb: true\nf: 1.5", { n: null, b: true, f: 1.5 }],
  ])("%s", (text, value) => {
    expect(readCloudFormationYaml(text)).toEqual(value);
  });

  it("refuses broken YAML with the reader's message", () => {
    expect(() => readCloudFormationYaml("a: [1, 2\nb: 3")).toThrow();
  });
});

describe("writeYaml", () => {
  const value = { name: "web app", count: 3, on: true, note: "two\nlines", "odd: key": "x" };
  it.each([
    ["preserve", 'name: web app\ncount: 3\n"on": true\nnote: |-\n  two\n  lines\n"odd: key": x\n'],
    ["single", "name: 'web app'\ncount: 3\n'on': true\nnote: 'two\n\n  lines'\n'odd: key': 'x'\n"],
    ["double", 'name: "web app"\ncount: 3\n"on": true\nnote: "two\\nlines"\n"odd: key": "x"\n'],
  ] as const)("%s", (quoting, text) => {
    expect(writeYaml(value, quoting)).toBe(text);
  });

  it("writes the long form of intrinsic functions and no anchors", () => {
    const shared = { a: 1 };
    expect(writeYaml({ ...(readCloudFormationYaml("V: !GetAtt B.Arn") as object), x: shared, y: shared }, "preserve")).toBe(
      'V:\n  Fn::GetAtt:\n    - B\n    - Arn\nx:\n  a: 1\n"y":\n  a: 1\n',
    );
  });

  it("quotes with single quotes in the converter", () => {
    expect(writeYamlForConverter({ a: "x: y", b: "plain", c: "123" })).toBe("a: 'x: y'\nb: plain\nc: '123'\n");
  });
});

describe("YAML read for JSON", () => {
  // The schema has no merge keys: "<<" is a key like any other, its value read as written.
  it.each([
    ["a merge-looking key", "b: &b {x: 1}\nchild: {<<: *b, y: 2}\n", '{"b":{"x":1},"child":{"<<":{"x":1},"y":2}}'],
    ["a list after <<", "a: &a {k: 1}\nm: {<<: [*a], z: 0}\n", '{"a":{"k":1},"m":{"<<":[{"k":1}],"z":0}}'],
    ["a scalar after <<", "d: {<<: 3}\n", '{"d":{"<<":3}}'],
    ["a quoted << is a key", 'x: &x {b: 1}\nd: {"<<": *x}\n', '{"x":{"b":1},"d":{"<<":{"b":1}}}'],
    ["binary as Base64", "data: !!binary aGVsbG8=\n", '{"data":"aGVsbG8="}'],
  ])("%s", (_name, text, json) => {
    expect(JSON.stringify(readYamlForJson(text))).toBe(json);
  });

  it("keeps << as written for the formatter too", () => {
    expect(readCloudFormationYaml("x: &x {b: 1}\nd: {<<: *x}\n")).toEqual({ x: { b: 1 }, d: { "<<": { b: 1 } } });
  });

  // Each number goes out with the digits the document gives it when its
  // double would change them, as JSON.stringify lays out everything else.
  it.each([
    ["n: 12345678901234567890", '{\n  "n": 12345678901234567890\n}'],
    ["n: -9007199254740993", '{\n  "n": -9007199254740993\n}'],
    ["n: 0.1000000000000000055511151231257827", '{\n  "n": 0.1000000000000000055511151231257827\n}'],
    ["n: 1.0", '{\n  "n": 1.0\n}'],
    ["n: 42", '{\n  "n": 42\n}'],
    ["n: 0x1F", '{\n  "n": 31\n}'],
    ["n: +5", '{\n  "n": 5\n}'],
    ["n: .inf", '{\n  "n": null\n}'],
    ["[1, [], {}, {a: [2]}]", '[\n  1,\n  [],\n  {},\n  {\n    "a": [\n      2\n    ]\n  }\n]'],
  ])("%s", (text, json) => {
    expect(jsonTextOf(readYamlForJson(text))).toBe(json);
  });

  it("lays out plain values exactly as JSON.stringify does", () => {
    const text = "a: [1, 'two', null, true]\nb: {c: {d: 'é\\u0001\"'}}\ne: []\n";
    expect(jsonTextOf(readYamlForJson(text))).toBe(JSON.stringify(readYamlForJson(text), null, 2));
  });

  it("refuses an alias that names no anchor, in a sentence", () => {
    expect(() => readYamlForJson("u: *nope\n")).toThrow(/^The alias \*nope names no anchor set before it/);
    expect(() => readCloudFormationYaml("u: *nope\n")).toThrow(/^The alias \*nope/);
  });

  it.each([readYamlForJson, readCloudFormationYaml])("says in its own words that it reads one document", (read) => {
    expect(() => read("a: 1\n---\nb: 2\n")).toThrow(/^The YAML holds more than one document \(separated by ---\): convert one document at a time\.$/);
  });
});
