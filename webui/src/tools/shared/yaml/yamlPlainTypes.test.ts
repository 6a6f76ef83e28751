// Checked against the readers the written YAML meets: PyYAML (a YAML 1.1
// reader, as kubectl's is) in a python3 child, and the `yaml` package as a
// YAML 1.1 and a YAML 1.2 (core schema) reader.
import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { parse, parseDocument, type Document } from "yaml";
import { CONFIGMAP_DEF } from "../../configmap/configMap";
import { CRONJOB_DEF } from "../../cronjob/cronJob";
import { DEPLOYMENT_DEF } from "../../deployment/deployment";
import { GATEWAY_DEFS } from "../../gateway-api/gatewayApi";
import { INGRESS_DEF } from "../../ingress/ingress";
import { addItem, editManifest, renameKey, setPath } from "../../kubernetes/manifest";
import { POD_DEF } from "../../pod/pod";
import { SECRET_DEF } from "../../secrets/secret";
import { SERVICE_DEF } from "../../service/service";
import { readCloudFormationYaml, writeYaml, writeYamlForConverter } from "./yamlCloudFormation";
import { plainScalarType, quoteRetypedStrings, retypedPlainScalars } from "./yamlPlainTypes";

const PYYAML = `
import json, math, sys, yaml
# What JSON cannot hold (dates, timestamps, NaN, keys that are not strings)
# is marked with its Python type, so it never equals a string.
def plain(v):
    if isinstance(v, dict):
        return {k if isinstance(k, str) else "<%s>%r" % (type(k).__name__, k): plain(x) for k, x in v.items()}
    if isinstance(v, list):
        return [plain(x) for x in v]
    if isinstance(v, float) and not math.isfinite(v) or not isinstance(v, (str, int, float, bool, type(None))):
        return {"python": repr(v)}
    return v
def read(text):
    try:
        return plain(yaml.safe_load(text))
    except Exception as e:
        return {"error": type(e).__name__}
print(json.dumps([read(t) for t in json.load(sys.stdin)]))
`;

/** Each text as PyYAML's safe_load reads it. */
function readWithPyYaml(texts: readonly string[]): unknown[] {
  return JSON.parse(execFileSync("python3", ["-c", PYYAML], { input: JSON.stringify(texts), encoding: "utf8" })) as unknown[];
}

/** The same marks for what the `yaml` package reads. */
function plain(v: unknown): unknown {
  if (v instanceof Map) return Object.fromEntries([...v].map(([k, x]) => [typeof k === "string" ? k : `<${typeof k}>${String(k)}`, plain(x)]));
  if (Array.isArray(v)) return v.map(plain);
  if (v instanceof Date || (typeof v === "number" && !Number.isFinite(v)) || (v !== null && typeof v === "object")) return { js: String(v) };
  return v;
}

/** The value as each reader reads the text. */
function readersOf(text: string, pyyaml: unknown) {
  return {
    pyyaml,
    "yaml 1.1": plain(parse(text, { version: "1.1", mapAsMap: true })),
    "yaml 1.2": plain(parse(text, { schema: "core", mapAsMap: true })),
  };
}

/** Each text read back by every reader must give exactly `expected`. */
function expectSameTypesEverywhere(cases: readonly { name: string; text: string; expected: unknown }[]) {
  const py = readWithPyYaml(cases.map((c) => c.text));
  for (const [i, c] of cases.entries()) {
    const read = readersOf(c.text, py[i]!);
    expect({ name: c.name, text: c.text, ...read }).toEqual({ name: c.name, text: c.text, pyyaml: c.expected, "yaml 1.1": c.expected, "yaml 1.2": c.expected });
  }
}

// Texts that some reader takes as another type, and texts every reader keeps.
const RETYPED = [
  ..."y Y n N yes Yes YES yEs no No NO on On ON off Off OFF true True false FALSE".split(" "),
  ..."null Null NULL ~".split(" "),
  ..."0 7 -3 +12 017 09 1_000 0b101 0o17 0x1F 0x_ 1:20 190:20:30 1:20.5".split(" "),
  ..."1.5 1. .5 . +. 1e3 1.0e+3 -.5e3 1_000.5 .inf -.Inf +.INF .nan .NaN".split(" "),
  "2024-01-01",
  "2024-1-5",
  "2001-12-14t21:59:43.10-05:00",
  "2001-12-14 21:59:43.10 -5",
  "2026-03-08T02:30:00Z",
  "<<",
  "=",
];
const KEPT = [
  "info",
  "nginx:1.27",
  "1.2.3",
  "v1",
  "8080/TCP",
  "250m",
  "1Gi",
  "0.0.0.0/0",
  "yess",
  "non",
  "2024-01-01x",
  "12:30:99",
  "search,export",
  "Nope",
  "~/bin",
  "_1",
];

describe("plainScalarType", () => {
  it("flags every text that PyYAML or a YAML 1.1 or 1.2 reader takes as another type", () => {
    const texts = [...RETYPED, ...KEPT];
    const py = readWithPyYaml(texts.map((t) => `k: ${t}`));
    const retypedSomewhere = texts.filter((t, i) =>
      Object.values(readersOf(`k: ${t}`, py[i])).some((read) => JSON.stringify(read) !== JSON.stringify({ k: t })),
    );
    // The readers re-type at least the texts listed as such (the case forms
    // of booleans that no reader here folds are flagged all the same).
    expect(RETYPED.filter((t) => !retypedSomewhere.includes(t))).toEqual(["yEs"]);
    expect(retypedSomewhere.filter((t) => plainScalarType(t) === null)).toEqual([]);
    expect(KEPT.filter((t) => plainScalarType(t) !== null)).toEqual([]);
  });

  it.each([
    ["off", "boolean"],
    ["~", "null"],
    ["1_000", "number"],
    ["2024-01-01", "date"],
    ["2024-01-01 10:00:00", "timestamp"],
    ["<<", "merge key"],
  ])("names what %s would become: %s", (text, type) => expect(plainScalarType(text)).toBe(type));
});

describe("quoteRetypedStrings and retypedPlainScalars", () => {
  it("quotes keys and values without a style of their own, and leaves plain ones read from text", () => {
    const doc = parseDocument("kept: yes\nlist: [on]\n") as Document;
    doc.setIn(["new"], "no");
    doc.setIn(["list", 1], "1_000");
    doc.setIn(["map"], { off: "2024-01-01", count: 3 });
    quoteRetypedStrings(doc, "QUOTE_DOUBLE");
    expect(doc.toString()).toBe('kept: yes\nlist: [ on, "1_000" ]\nnew: "no"\nmap:\n  "off": "2024-01-01"\n  count: 3\n');
  });

  it("lists the plain texts of a document that a reader re-types, keys with their entry's path", () => {
    const doc = parseDocument('data:\n  on: "yes"\n  LEVEL: off\n  ok: info\nlist:\n  - 1_000\n  - x\n  - "2024-01-01"\n  - 2024-01-01\n');
    expect(retypedPlainScalars(doc)).toEqual([
      { path: ["data", "on"], key: true, text: "on", type: "boolean" },
      { path: ["data", "LEVEL"], key: false, text: "off", type: "boolean" },
      { path: ["list", 0], key: false, text: "1_000", type: "number" },
      { path: ["list", 3], key: false, text: "2024-01-01", type: "date" },
    ]);
  });
});

// Strings of every kind a reader might re-type, as keys and values, in maps and lists.
const AWKWARD = {
  yes: "on",
  no: "off",
  y: "n",
  list: ["yes", "No", "ON", "1_000", "0o17", "0x1F", "017", "1:20", ".inf", ".", "2024-01-01", "2001-12-14 21:59:43.10 -5", "~", "null", "=", "<<", ""],
  "1_000": "1.0e+3",
  "2024-01-01": { nested: "True" },
  numbers: [1, 2.5, true, null],
  words: "plain words",
};

describe("YAML written by the converter and the formatter", () => {
  it("reads back with the same types in PyYAML and in YAML 1.1 and 1.2 readers", () => {
    expectSameTypesEverywhere([
      { name: "JSON to YAML", text: writeYamlForConverter(AWKWARD), expected: AWKWARD },
      { name: "formatter, no quotes", text: writeYaml(AWKWARD, "preserve"), expected: AWKWARD },
      { name: "formatter, single quotes", text: writeYaml(AWKWARD, "single"), expected: AWKWARD },
      { name: "formatter, double quotes", text: writeYaml(AWKWARD, "double"), expected: AWKWARD },
    ]);
  });

  it("writes floats in exponent form and characters a reader would not read raw so every reader gets them back", () => {
    // Floats JavaScript writes with an exponent, and strings holding
    // YAML 1.1 line breaks, C1 controls, DEL, tabs and carriage returns.
    const values = {
      lr: 0.0000001,
      eps: 1e-8,
      big: 1e21,
      tiny: -2.5e-300,
      list: [1e100, 1.5, 100],
      ls: "a\u2028b",
      ps: "a\u2029b",
      nel: "x\u0085y",
      c1: "a\u009bb",
      del: "a\u007fb",
      tab: "a\tb",
      "tab\tkey": "v",
      tabLines: "a\tb\nc\n",
      cr: "a\rb",
      crlf: "a\r\nb\r\n",
      nelLines: "a\u0085b\nc\n",
    };
    const edited = editManifest("kind: ConfigMap\n", "", (d) => {
      for (const [key, value] of Object.entries(values)) setPath(d, ["data", key], value);
    });
    expectSameTypesEverywhere([
      { name: "JSON to YAML", text: writeYamlForConverter(values), expected: values },
      { name: "formatter, no quotes", text: writeYaml(values, "preserve"), expected: values },
      { name: "formatter, single quotes", text: writeYaml(values, "single"), expected: values },
      { name: "formatter, double quotes", text: writeYaml(values, "double"), expected: values },
      {
        name: "formatter, exponents read from text",
        text: writeYaml(readCloudFormationYaml("a: 1.0e-7\nb: 1.5E3\n"), "preserve"),
        expected: { a: 1e-7, b: 1500 },
      },
      { name: "builder", text: edited, expected: { kind: "ConfigMap", data: values } },
      { name: "builder, exponents read from text", text: editManifest("a: 1e-7\nb: 2E+3\n", "", () => {}), expected: { a: 1e-7, b: 2000 } },
    ]);
    expect(writeYamlForConverter({ lr: 0.0000001, big: 1e21 })).toBe("lr: 1.0e-07\nbig: 1.0e+21\n");
  });

  it("keeps the quotes of 'yes', a date and 1_000 in the formatter's No quotes mode", () => {
    const input = "a: 'yes'\nb: \"2024-01-01\"\nc: '1_000'\nd: plain\n";
    expect(writeYaml(readCloudFormationYaml(input), "preserve")).toBe('a: "yes"\nb: "2024-01-01"\nc: "1_000"\nd: plain\n');
    expect(writeYamlForConverter(JSON.parse('{"a":"yes","b":"on","c":"no","d":"2024-01-01","e":"1_000"}'))).toBe(
      "a: 'yes'\nb: 'on'\nc: 'no'\nd: '2024-01-01'\ne: '1_000'\n",
    );
  });
});

type Edit = (doc: Document) => void;
const sample = (def: { samples: readonly { yaml: string }[] }) => def.samples[0]!.yaml;

// One form edit of each builder, with texts a reader would re-type if they were written plain.
const BUILDER_EDITS: readonly [string, string, Edit, (string | number)[], string][] = [
  ["ConfigMap, a sample value edited", sample(CONFIGMAP_DEF), (d) => setPath(d, ["data", "LOG_LEVEL"], "yes"), ["data", "LOG_LEVEL"], "yes"],
  ["ConfigMap, a sample value set to off", sample(CONFIGMAP_DEF), (d) => setPath(d, ["data", "LOG_LEVEL"], "off"), ["data", "LOG_LEVEL"], "off"],
  [
    "ConfigMap, a key added then named",
    sample(CONFIGMAP_DEF),
    (d) => (setPath(d, ["data", "KEY1"], "", true), renameKey(d, ["data"], "KEY1", "on"), setPath(d, ["data", "on"], "1_000")),
    ["data", "on"],
    "1_000",
  ],
  ["ConfigMap, a sample key renamed", sample(CONFIGMAP_DEF), (d) => void renameKey(d, ["data"], "LOG_LEVEL", "no"), ["data", "no"], "info"],
  [
    "Deployment, an environment value",
    sample(DEPLOYMENT_DEF),
    (d) => addItem(d, ["spec", "template", "spec", "containers", 0, "env"], { name: "DEBUG", value: "true" }),
    ["spec", "template", "spec", "containers", 0, "env", 0, "value"],
    "true",
  ],
  ["Deployment, a label value", sample(DEPLOYMENT_DEF), (d) => setPath(d, ["metadata", "labels", "app"], "Off"), ["metadata", "labels", "app"], "Off"],
  [
    "Pod, an annotation that reads as a date",
    sample(POD_DEF),
    (d) => setPath(d, ["metadata", "annotations", "build"], "2024-01-01"),
    ["metadata", "annotations", "build"],
    "2024-01-01",
  ],
  [
    "CronJob, a time zone and a label",
    sample(CRONJOB_DEF),
    (d) => (setPath(d, ["spec", "timeZone"], "Y"), setPath(d, ["metadata", "labels", "tier"], "0x1F")),
    ["spec", "timeZone"],
    "Y",
  ],
  ["Secret, a string value", sample(SECRET_DEF), (d) => setPath(d, ["stringData", "enabled"], "ON"), ["stringData", "enabled"], "ON"],
  ["Service, a selector value", sample(SERVICE_DEF), (d) => setPath(d, ["spec", "selector", "canary"], "n"), ["spec", "selector", "canary"], "n"],
  [
    "Ingress, an annotation",
    sample(INGRESS_DEF),
    (d) => setPath(d, ["metadata", "annotations", "nginx.ingress.kubernetes.io/ssl-redirect"], "false"),
    ["metadata", "annotations", "nginx.ingress.kubernetes.io/ssl-redirect"],
    "false",
  ],
  [
    "HTTPRoute, a header value",
    sample(GATEWAY_DEFS.HTTPRoute!),
    (d) => d.setIn(["spec", "rules", 0, "matches", 0, "headers"], [{ name: "x-flag", value: "yes" }]),
    ["spec", "rules", 0, "matches", 0, "headers", 0, "value"],
    "yes",
  ],
];

const BUILDERS = [CONFIGMAP_DEF, CRONJOB_DEF, DEPLOYMENT_DEF, INGRESS_DEF, POD_DEF, SECRET_DEF, SERVICE_DEF, ...Object.values(GATEWAY_DEFS)];

describe("YAML written by the builders", () => {
  it("has templates and samples that every reader reads with the same types", () => {
    expectSameTypesEverywhere(
      BUILDERS.flatMap((def) => [
        { name: `${def.kind} template`, yaml: def.template },
        ...def.samples.map((s) => ({ name: `${def.kind} sample ${s.name}`, yaml: s.yaml })),
      ]).map(({ name, yaml }) => ({
        name,
        text: yaml,
        expected: parse(yaml, { schema: "core" }) as unknown,
      })),
    );
  });

  it("reads back with the same types in PyYAML and in YAML 1.1 and 1.2 readers", () => {
    const cases = BUILDER_EDITS.map(([name, yaml, change, path, text]) => {
      const out = editManifest(yaml, yaml, change);
      const value = parse(out, { schema: "core" }) as unknown;
      let here: unknown = value;
      for (const key of path) here = (here as Record<string | number, unknown>)[key];
      expect({ name, at: here }).toEqual({ name, at: text });
      return { name, text: out, expected: value };
    });
    expectSameTypesEverywhere(cases);
  });
});
