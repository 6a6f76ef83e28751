import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { parse, parseDocument } from "yaml";
import { buildKubectlCommands } from "../kubernetes/commands";
import { editManifest } from "../kubernetes/manifest";
import { validateManifest } from "../kubernetes/validate";
import { addFile, chooseType, decodeText, encodeText, SECRET_DEF, switchStore } from "./secret";

const HEAD = "apiVersion: v1\nkind: Secret\nmetadata:\n  name: s\n";
const edit = (yaml: string, change: Parameters<typeof editManifest>[2]) => editManifest(yaml, yaml, change);
const find = (value: unknown, label: string) =>
  buildKubectlCommands("Secret", value, "")
    .flatMap((g) => g.commands)
    .find((c) => c.label === label)?.command;

describe("Secret base64", () => {
  it.each([
    ["héllo ✓", "aMOpbGxvIOKckw=="],
    ["", ""],
  ])("%j encodes as UTF-8 and decodes back", (text, b64) => {
    expect(encodeText(text)).toBe(b64);
    expect(decodeText(b64)).toBe(text);
  });
  it("reads blanks away and refuses non-text and non-base64", () => {
    expect(decodeText("aGVs\nbG8=")).toBe("hello");
    expect(decodeText("/w==")).toBeNull();
    expect(decodeText("not base64!")).toBeNull();
  });
});

describe("Secret store switch", () => {
  const template = SECRET_DEF.template;

  it("moves the template to data and back", () => {
    const toData = edit(template, (doc) => switchStore(doc, "data"));
    expect(parse(toData)).toMatchObject({ data: { DB_USER: encodeText("app"), DB_PASSWORD: encodeText("swap-this") } });
    expect(parse(toData).stringData).toBeUndefined();
    expect(validateManifest("Secret", parse(toData))).toEqual([]);
    const back = edit(toData, (doc) => switchStore(doc, "stringData"));
    expect(parse(back)).toMatchObject({ stringData: { DB_USER: "app", DB_PASSWORD: "swap-this" } });
    expect(parse(back).data).toBeUndefined();
  });

  it("leaves a binary value in data, with both fields then set", () => {
    const out = parse(edit(`${HEAD}data:\n  bin: /w==\n  txt: aGk=\n`, (doc) => switchStore(doc, "stringData")));
    expect(out.data).toEqual({ bin: "/w==" });
    expect(out.stringData).toEqual({ txt: "hi" });
  });
});

describe("Secret types and files", () => {
  it("adds only the keys the Secret lacks, in the field in use", () => {
    const out = parse(edit(`${HEAD}data:\n  tls.crt: eA==\n`, (doc) => chooseType(doc, "kubernetes.io/tls")));
    expect(out.type).toBe("kubernetes.io/tls");
    expect(Object.keys(out.data)).toEqual(["tls.crt", "tls.key"]);
    expect(decodeText(out.data["tls.key"])).toBe("-----BEGIN PRIVATE KEY-----\n");
    const reset = parse(edit(`${HEAD}type: Opaque\n`, (doc) => chooseType(doc, undefined)));
    expect(reset.type).toBeUndefined();
  });

  it("keeps a text file as text and a binary file as base64", () => {
    const doc = parseDocument(`${HEAD}stringData: {}\n`);
    addFile(doc, "a.txt", new TextEncoder().encode("hi\n"));
    addFile(doc, "b.bin", new Uint8Array([0xff, 0x00]));
    expect(doc.toJS()).toMatchObject({ stringData: { "a.txt": "hi\n" }, data: { "b.bin": "/wA=" } });
  });
});

describe("Secret checks", () => {
  it.each([
    ["stringData:\n  db password: x\n", "stringData.db password", `Key "db password" is not valid (letters, digits, '-', '_', '.')`],
    ["stringData:\n  a: x\ndata:\n  a: eA==\n", "data.a", `Key "a" is in both data fields`],
    ["data:\n  a: plain text\n", "data.a", `The value of "a" is not base64 (use stringData for plain text)`],
    ["stringData:\n  port: 5432\n", "stringData.port", `The value of "port" must be a string; quote it`],
  ])("%j", (body, path, message) => {
    expect(validateManifest("Secret", parse(HEAD + body)).map((p) => [p.path.join("."), p.message])).toContainEqual([path, message]);
  });
});

describe("Secret commands", () => {
  it("reads a dotted key with the dot escaped, quoted for the shell", () => {
    expect(find(parse(`${HEAD}  namespace: shop\ndata:\n  tls.crt: eA==\n`), "Decode one key")).toBe(
      "kubectl get secret s -n shop -o jsonpath='{.data.tls\\.crt}' | base64 --decode",
    );
    expect(find(parse(`${HEAD}stringData:\n  a: b\n  c: d\n`), "Create from literals")).toBe(
      "kubectl create secret generic s --from-literal=a=... --from-literal=c=...",
    );
  });

  it("gives bash only well-formed commands, even with hostile keys", () => {
    const value = { kind: "Secret", metadata: { name: "s" }, stringData: { "$(touch x)": "v", "a'b": "w" } };
    for (const group of buildKubectlCommands("Secret", value, "")) {
      for (const { command } of group.commands) execFileSync("bash", ["-n", "-c", command.replace(/<(user|token)>/g, "x")]);
    }
  });

  it("exports decoded values without evaluating them", () => {
    const command = find(parse(HEAD), "Export to your shell")!;
    const hostile = Buffer.from('$(touch "$PROBE")`touch "$PROBE"`').toString("base64");
    const fake = `kubectl() { case "$*" in *go-template*) printf '%s\\n' TOKEN 'x;touch' ;; *TOKEN*) printf '%s' '${hostile}' ;; *) echo "ran $*" ;; esac; }`;
    const probe = `/tmp/fennowick-probe-secret-${process.pid}`;
    const out = execFileSync("bash", ["-c", `${fake}\n${command}\nprintf '%s|' "$TOKEN"; test ! -e "$PROBE" && echo clean`], {
      encoding: "utf8",
      env: { ...process.env, PROBE: probe },
    });
    expect(out).toBe('$(touch "$PROBE")`touch "$PROBE"`|clean\n');
  });
});
