import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { parse } from "yaml";
import { buildKubectlCommands } from "../kubernetes/commands";
import { validateManifest } from "../kubernetes/validate";
import { CONFIGMAP_DEF, variableName } from "./configMap";

const commands = (value: unknown) => buildKubectlCommands("ConfigMap", value, "");
const find = (value: unknown, label: string) =>
  commands(value)
    .flatMap((g) => g.commands)
    .find((c) => c.label === label)?.command;
const messages = (yaml: string) => validateManifest("ConfigMap", parse(yaml)).map((p) => [p.path.join("."), p.message]);
const HEAD = "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: m\n";

describe("ConfigMap samples", () => {
  it.each(CONFIGMAP_DEF.samples.map((s) => [s.name, s.yaml]))("%s passes the checks", (_, yaml) => {
    expect(validateManifest("ConfigMap", parse(yaml))).toEqual([]);
  });
});

describe("ConfigMap checks", () => {
  it.each([
    ["data:\n  db password: x\n", [["data.db password", `Key "db password" is not valid (letters, digits, '-', '_', '.')`]]],
    ["data:\n  a: x\nbinaryData:\n  a: eA==\n", [["binaryData.a", `Key "a" is in both data fields`]]],
    ["binaryData:\n  b: not base64!\n", [["binaryData.b", `The value of "b" is not base64 (use stringData for plain text)`]]],
    ["binaryData:\n  b: abc\n", [["binaryData.b", `The value of "b" is not base64 (use stringData for plain text)`]]],
    ["data:\n  n: 3\n", [["data.n", `The value of "n" must be a string; quote it`]]],
  ])("%j", (body, expected) => {
    expect(messages(HEAD + body)).toEqual(expect.arrayContaining(expected));
  });
});

describe("ConfigMap commands", () => {
  it("creates one-line values as literals and multi-line ones from files", () => {
    const value = parse(`${HEAD}  namespace: shop\ndata:\n  app.mode: "on"\n  1st: "x y"\n  conf: |\n    a\n    b\n`);
    expect(find(value, "Same with kubectl create")).toBe(
      "kubectl create configmap m -n shop --from-literal=app.mode=on --from-literal='1st=x y' --from-file=conf=./conf --dry-run=client -o yaml",
    );
    expect(find(value, "Export to your shell")).toBe("export app_mode=on\nexport _1st='x y'");
    expect(variableName("a-b.c")).toBe("a_b_c");
  });

  it("leaves out the create and export lines without text values", () => {
    const labels = commands(parse(`${HEAD}binaryData:\n  b: eA==\n`))[2]!.commands.map((c) => c.label);
    expect(labels).toEqual(["Export from the cluster", "Edit in the cluster", "Restart a Deployment that uses it"]);
  });

  it("keeps hostile values inert in every command", () => {
    const hostile = ['$(touch "$PROBE")', '`touch "$PROBE"`', "x'; touch \"$PROBE\"; '", "a\nb"];
    const data = Object.fromEntries(hostile.map((v, i) => [`k${i}`, v]));
    for (const group of commands({ kind: "ConfigMap", metadata: { name: "m" }, data })) {
      for (const { command } of group.commands) {
        const filled = command.replace(/<name>/g, "web");
        execFileSync("bash", ["-n", "-c", filled]);
      }
    }
    // Running the exports assigns the values as they stand.
    const exports = find({ kind: "ConfigMap", metadata: { name: "m" }, data }, "Export to your shell")!;
    const probe = `/tmp/fennowick-probe-${process.pid}`;
    const out = execFileSync("bash", ["-c", `${exports}\nprintf '%s|' "$k0" "$k1" "$k2"; test ! -e "$PROBE" && echo clean`], {
      encoding: "utf8",
      env: { ...process.env, PROBE: probe },
    });
    expect(out).toBe(`${hostile[0]}|${hostile[1]}|${hostile[2]}|clean\n`);
  });

  it("exports from the cluster without evaluating what the cluster holds", () => {
    const command = find(parse(HEAD), "Export from the cluster")!;
    // A stand-in kubectl answering with hostile keys and values.
    const fake = `kubectl() { case "$*" in *go-template*) printf '%s\\n' 'GOOD' 'bad;touch' '$(touch_x)' ;; *GOOD*) printf '%s' '$(touch "$PROBE")' ;; *) printf 'ran %s' "$*" ;; esac; }`;
    const probe = `/tmp/fennowick-probe-cm-${process.pid}`;
    const out = execFileSync("bash", ["-c", `${fake}\n${command}\nprintf '%s|' "$GOOD"; test ! -e "$PROBE" && echo clean`], {
      encoding: "utf8",
      env: { ...process.env, PROBE: probe },
    });
    expect(out).toBe('$(touch "$PROBE")|clean\n');
  });
});
