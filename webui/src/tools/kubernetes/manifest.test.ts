import { describe, expect, it } from "vitest";
import { addItem, editManifest, lineOfPath, parseManifest, removePath, renameKey, setPath } from "./manifest";

const COMMENTED = `# The web front end
apiVersion: apps/v1
kind: Deployment
metadata:
  name: web # keep short
  labels:
    app: web
spec:
  replicas: 2 # two is enough
  template:
    metadata:
      labels:
        app: web
`;

describe("parseManifest", () => {
  it.each([
    ["", { value: null, error: null, extraDocs: 0 }],
    ["a: 1\n---\nb: 2\n---\nc: 3\n", { value: { a: 1 }, error: null, extraDocs: 2 }],
    ["- a\n- b\n", { value: null, error: { message: "The YAML must be a mapping (key: value), as a Kubernetes manifest is", line: 1 }, extraDocs: 0 }],
    ["just text\n", { value: null, error: { message: "The YAML must be a mapping (key: value), as a Kubernetes manifest is", line: 1 }, extraDocs: 0 }],
    ["a: 1\nb: [1\nc: 2\n", { value: null, error: { message: expect.not.stringMatching(/line \d+, column/), line: 3 }, extraDocs: 0 }],
  ])("%j", (text, expected) => {
    const parsed = parseManifest(text);
    expect({ value: parsed.value, error: parsed.error, extraDocs: parsed.extraDocs }).toEqual(expected);
  });
});

describe("editManifest", () => {
  const edit = (text: string, change: Parameters<typeof editManifest>[2]) => editManifest(text, "kind: Pod\n", change);

  it("keeps comments and key order when a field changes", () => {
    const out = edit(COMMENTED, (doc) => setPath(doc, ["spec", "replicas"], 3));
    expect(out).toBe(COMMENTED.replace("replicas: 2", "replicas: 3"));
  });

  it("deletes emptied paths and prunes emptied parents, but never a top-level key", () => {
    const out = edit(COMMENTED, (doc) => removePath(doc, ["metadata", "labels", "app"]));
    expect(parseManifest(out).value?.metadata).toEqual({ name: "web" });
    expect(out).toContain("name: web # keep short");
    const data = edit("kind: ConfigMap\ndata:\n  only: x\n", (doc) => setPath(doc, ["data", "only"], ""));
    expect(parseManifest(data).value).toEqual({ kind: "ConfigMap", data: {} });
    const deep = edit("spec:\n  template:\n    metadata:\n      labels:\n        a: b\n", (doc) =>
      removePath(doc, ["spec", "template", "metadata", "labels", "a"]),
    );
    expect(parseManifest(deep).value).toEqual({ spec: {} });
  });

  it("keeps a required field emptied as an empty string, and quotes texts that read as other types", () => {
    const out = edit(COMMENTED, (doc) => setPath(doc, ["metadata", "name"], "", true));
    expect(parseManifest(out).value?.metadata).toEqual({ name: "", labels: { app: "web" } });
    const quoted = edit(COMMENTED, (doc) => setPath(doc, ["metadata", "labels", "app"], "true"));
    expect(parseManifest(quoted).value?.metadata).toEqual({ name: "web", labels: { app: "true" } });
  });

  it("edits the first document only and keeps the others as they stood", () => {
    const second = "---\n# second\nkind: Service\nmetadata: {name: web}\n";
    const out = edit(`${COMMENTED}${second}`, (doc) => setPath(doc, ["metadata", "namespace"], "shop"));
    expect(out.endsWith(second)).toBe(true);
    expect(parseManifest(out).value?.metadata).toEqual({ name: "web", labels: { app: "web" }, namespace: "shop" });
  });

  it("leaves a text with errors unchanged and starts a blank one from the template", () => {
    expect(edit("a: [1\n", (doc) => setPath(doc, ["b"], 1))).toBe("a: [1\n");
    expect(edit("spec: 3\n", (doc) => setPath(doc, ["spec", "replicas"], 2))).toBe("spec: 3\n");
    expect(edit("", (doc) => setPath(doc, ["metadata", "name"], "x"))).toBe("kind: Pod\nmetadata:\n  name: x\n");
  });

  it("adds to lists, creating them, and renames keys in place", () => {
    let out = edit("spec:\n  ports:\n    - port: 80\n", (doc) => addItem(doc, ["spec", "ports"], { port: 443 }));
    out = edit(out, (doc) => addItem(doc, ["spec", "tls"], { hosts: ["a"] }));
    expect(parseManifest(out).value).toEqual({ spec: { ports: [{ port: 80 }, { port: 443 }], tls: [{ hosts: ["a"] }] } });
    const renamed = edit("data:\n  a: 1 # one\n  b: 2\n", (doc) => void renameKey(doc, ["data"], "a", "z"));
    expect(renamed).toBe("data:\n  z: 1 # one\n  b: 2\n");
    expect(edit("data:\n  a: 1\n  b: 2\n", (doc) => void renameKey(doc, ["data"], "a", "b"))).toBe("data:\n  a: 1\n  b: 2\n");
  });
});

describe("lineOfPath", () => {
  it.each([
    [["spec", "replicas"], 9],
    [["spec", "template", "metadata", "labels", "app"], 13],
    [["spec", "template", "spec", "containers"], 10],
    [["nothing"], 1],
    [["metadata", "name"], 5],
  ])("%j is on line %d", (path, line) => {
    expect(lineOfPath(parseManifest(COMMENTED).doc, COMMENTED, path)).toBe(line);
  });
});
