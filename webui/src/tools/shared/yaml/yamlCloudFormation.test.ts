import { describe, expect, it } from "vitest";
import { readCloudFormationYaml, readYamlForJson, writeYaml, writeYamlForConverter } from "./yamlCloudFormation";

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
  // Each expected text is PyYAML's safe_load of the input, bytes as Base64, written by json.dumps.
  it.each([
    ["merge key", "x: &x {b: 1, c: 3}\nd: {<<: *x, e: 2}\n", '{"x":{"b":1,"c":3},"d":{"b":1,"c":3,"e":2}}'],
    ["own key wins wherever it stands", "x: &x {b: 1, c: 3}\nd: {c: 9, <<: *x}\n", '{"x":{"b":1,"c":3},"d":{"b":1,"c":9}}'],
    [
      "a list of mappings, the first winning",
      "a: &a {k: 1, p: a}\nb: &b {k: 2, q: b}\nm: {<<: [*a, *b], z: 0}\n",
      '{"a":{"k":1,"p":"a"},"b":{"k":2,"q":"b"},"m":{"k":1,"q":"b","p":"a","z":0}}',
    ],
    [
      "merges within merges",
      "base: &base {a: 1}\nmid: &mid {<<: *base, b: 2}\ntop: {<<: *mid, c: 3}\n",
      '{"base":{"a":1},"mid":{"a":1,"b":2},"top":{"a":1,"b":2,"c":3}}',
    ],
    ["a quoted << is a key", 'x: &x {b: 1}\nd: {"<<": *x}\n', '{"x":{"b":1},"d":{"<<":{"b":1}}}'],
    ["binary as Base64", "data: !!binary aGVsbG8=\n", '{"data":"aGVsbG8="}'],
  ])("%s", (_name, text, json) => {
    expect(JSON.stringify(readYamlForJson(text))).toBe(json);
  });

  it("keeps merge keys and binary data as written for the formatter", () => {
    expect(readCloudFormationYaml("x: &x {b: 1}\nd: {<<: *x}\n")).toEqual({ x: { b: 1 }, d: { "<<": { b: 1 } } });
  });

  it("refuses a merge key whose value is not a mapping", () => {
    expect(() => readYamlForJson("d: {<<: 3}\n")).toThrow("A merge key (<<) takes a mapping or a list of mappings.");
  });

  it.each([readYamlForJson, readCloudFormationYaml])("says in its own words that it reads one document", (read) => {
    expect(() => read("a: 1\n---\nb: 2\n")).toThrow(/^The YAML holds more than one document \(separated by ---\): convert one document at a time\.$/);
  });
});
