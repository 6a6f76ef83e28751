import { describe, expect, it } from "vitest";
import { readCloudFormationYaml, writeYaml, writeYamlForConverter } from "./yamlCloudFormation";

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

  it("refuses a second document", () => {
    expect(() => readCloudFormationYaml("a: 1\n---\nb: 2\n")).toThrow(/multiple documents/);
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
