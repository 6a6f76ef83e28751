import { describe, expect, it } from "vitest";
import { parse } from "yaml";
import { parseManifest } from "./manifest";
import { checkSchema, parseQuantity } from "./schema";
import { validateManifest } from "./validate";

const messages = (kind: string, yaml: string) => validateManifest(kind, parse(yaml)).map((p) => `${p.path.join(".")}: ${p.message}`);

const POD = (extra = "", spec = "  containers:\n    - name: app\n      image: nginx\n") =>
  `apiVersion: v1\nkind: Pod\nmetadata:\n  name: web\n${extra}spec:\n${spec}`;

describe("validateManifest", () => {
  it("accepts good manifests of several kinds", () => {
    expect(messages("Pod", POD())).toEqual([]);
    expect(
      messages("Secret", "apiVersion: v1\nkind: Secret\nmetadata: {name: db, namespace: shop}\ndata: {password: cGFzcw==}\nstringData: {user: admin}\n"),
    ).toEqual([]);
    expect(
      messages(
        "Gateway",
        "apiVersion: gateway.networking.k8s.io/v1\nkind: Gateway\nmetadata: {name: gw}\nspec:\n  gatewayClassName: eg\n  listeners:\n    - {name: http, port: 80, protocol: HTTP}\n",
      ),
    ).toEqual([]);
  });

  it.each([
    [
      "a manifest of another kind gives one problem",
      "Pod",
      "apiVersion: apps/v1\nkind: Deployment\nmetadata: {name: Bad Name}\nspec: 3\n",
      ["kind: This tool builds a Pod; the YAML is a Deployment"],
    ],
    ["a missing kind", "Pod", "metadata: {name: x}\n", ["kind: kind is missing (kind: Pod)"]],
    ["the wrong apiVersion", "Pod", POD().replace("v1", "apps/v1"), ["apiVersion: apiVersion should be v1"]],
    ["a missing name", "Pod", POD().replace("  name: web\n", "  labels: {}\n"), ["metadata.name: metadata.name is required"]],
    [
      "a name with a capital",
      "Pod",
      POD().replace("name: web", "name: Web"),
      [
        "metadata.name: \"Web\" is not a valid name: lowercase letters, digits and '-' or '.', starting and ending with a letter or digit, at most 253 characters",
      ],
    ],
    [
      "a CronJob name of 53 characters",
      "CronJob",
      `apiVersion: batch/v1\nkind: CronJob\nmetadata: {name: ${"a".repeat(53)}}\nspec:\n  schedule: "* * * * *"\n  jobTemplate: {spec: {template: {spec: {containers: [{name: a}]}}}}\n`,
      [
        `metadata.name: "${"a".repeat(53)}" is not a valid name: lowercase letters, digits and '-', starting and ending with a letter or digit, at most 52 characters`,
      ],
    ],
    ["a namespace of 64 characters", "Pod", POD(`  namespace: ${"n".repeat(64)}\n`), [`metadata.namespace: "${"n".repeat(64)}" is not a valid namespace`]],
    [
      "label keys and values",
      "Pod",
      POD(`  labels:\n    "bad key": x\n    example.com/ok: "v"\n    tier: "no spaces"\n    replicas: 3\n`),
      [
        'metadata.labels.bad key: Label key "bad key" is not valid',
        "metadata.labels.tier: Label value \"no spaces\" is not valid (letters, digits, '-', '_', '.', at most 63)",
        'metadata.labels.replicas: Label "replicas" must be a string; quote it ("3")',
      ],
    ],
    ["a pod spec that is not a map", "Pod", "apiVersion: v1\nkind: Pod\nmetadata: {name: p}\nspec: []\n", ["spec: The pod spec is missing"]],
    [
      "imagePullPolicy in the wrong case",
      "Pod",
      POD("", "  containers:\n    - name: app\n      imagePullPolicy: always\n"),
      ['spec.containers.0.imagePullPolicy: imagePullPolicy is case-sensitive: "Always"'],
    ],
    [
      "a typo of a field",
      "Pod",
      POD("", "  contianers: []\n"),
      ['spec.contianers: Unknown field "contianers": did you mean "containers"?', "spec: containers is required in spec"],
    ],
    ["an unknown field", "Pod", POD("", "  containers: [{name: a}]\n  xyz: 1\n"), ['spec.xyz: Unknown field "xyz" here; the API server rejects it']],
  ])("%s", (_name, kind, yaml, expected) => {
    expect(messages(kind, yaml)).toEqual(expected);
  });

  it("gives no problems for no value, and a name of 253 characters is valid for a Deployment", () => {
    expect(validateManifest("Pod", undefined)).toEqual([]);
    const name = `${"a".repeat(63)}.${"b".repeat(63)}.${"c".repeat(63)}.${"d".repeat(61)}`;
    expect(name).toHaveLength(253);
    const deployment = `apiVersion: apps/v1\nkind: Deployment\nmetadata: {name: ${name}}\nspec:\n  selector: {}\n  template: {spec: {containers: [{name: a}]}}\n`;
    expect(messages("Deployment", deployment)).toEqual([]);
  });
});

describe("texts a YAML 1.1 reader such as kubectl would re-type", () => {
  const problems = (kind: string, yaml: string) => {
    const parsed = parseManifest(yaml);
    return validateManifest(kind, parsed.value ?? undefined, parsed.retyped).map((p) => `${p.path.join(".")}: ${p.message}`);
  };
  const CONFIGMAP = (data: string) => `apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: app\ndata:\n${data}`;

  it.each([
    [
      "a plain yes in a ConfigMap",
      "ConfigMap",
      CONFIGMAP("  LOG_LEVEL: yes\n"),
      ['data.LOG_LEVEL: LOG_LEVEL would be read as a boolean by YAML 1.1 readers such as kubectl: quote it ("yes")'],
    ],
    [
      "a plain off and a date",
      "ConfigMap",
      CONFIGMAP("  A: off\n  B: 2024-01-01\n"),
      [
        'data.A: A would be read as a boolean by YAML 1.1 readers such as kubectl: quote it ("off")',
        'data.B: B would be read as a date by YAML 1.1 readers such as kubectl: quote it ("2024-01-01")',
      ],
    ],
    [
      "a plain key that reads as a boolean",
      "ConfigMap",
      CONFIGMAP("  on: x\n"),
      ['data.on: Key "on" would be read as a boolean by YAML 1.1 readers such as kubectl: quote it ("on")'],
    ],
    [
      "an environment value with digit groups",
      "Pod",
      POD("", "  containers:\n    - name: app\n      env:\n        - name: COUNT\n          value: 1_000\n"),
      ['spec.containers.0.env.0.value: value would be read as a number by YAML 1.1 readers such as kubectl: quote it ("1_000")'],
    ],
    [
      "a label value",
      "Pod",
      POD("  labels:\n    release: No\n"),
      ['metadata.labels.release: release would be read as a boolean by YAML 1.1 readers such as kubectl: quote it ("No")'],
    ],
    ["quoted texts, numbers and names", "ConfigMap", CONFIGMAP("  A: \"yes\"\n  'on': '2024-01-01'\n  C: info\n  D: nginx:1.27\n"), []],
    [
      "a text where the schema takes a number or a name",
      "Pod",
      POD("", "  containers:\n    - name: app\n      ports:\n        - containerPort: 80\n          name: http\n"),
      [],
    ],
  ])("%s", (_name, kind, yaml, expected) => expect(problems(kind, yaml)).toEqual(expected));
});

describe("checkSchema", () => {
  it.each([
    ['spec:\n  replicas: "3"\n', 'spec.replicas: replicas must be a whole number, not "3"'],
    ["spec:\n  paused: yes please\n", 'spec.paused: paused must be true or false, not "yes please"'],
    ["metadata:\n  name: [a]\n", "metadata.name: name must be a text value, not a list"],
    ["metadata:\n  name: 12\n", 'metadata.name: name must be a string: quote it ("12")'],
    ["metadata: 5\n", "metadata: metadata must be a map (key: value lines), not 5"],
    [
      "spec:\n  template:\n    spec:\n      containers: {a: 1}\n",
      'spec.template.spec.containers: containers must be a list (lines starting with "- "), not a map',
    ],
    [
      "spec:\n  template:\n    spec:\n      containers:\n        - {name: a, resources: {limits: {cpu: 1e3m}}}\n",
      'spec.template.spec.containers.0.resources.limits.cpu: "1e3m" is not a quantity (e.g. 250m, 0.5, 128Mi, 1Gi)',
    ],
    [
      "spec:\n  template:\n    spec:\n      containers:\n        - {name: a, ports: [{containerPort: 80, protocol: HTTP}]}\n",
      'spec.template.spec.containers.0.ports.0.protocol: protocol must be one of SCTP, TCP, UDP, not "HTTP"',
    ],
    ["spec:\n  template:\n    spec:\n      containers:\n        - image: x\n", "spec.template.spec.containers.0: name is required in containers"],
  ])("%j", (yaml, expected) => {
    const value = { apiVersion: "apps/v1", kind: "Deployment", metadata: { name: "x" }, spec: { selector: {}, template: {} }, ...parse(yaml) };
    expect(checkSchema("Deployment", value).map((p) => `${p.path.join(".")}: ${p.message}`)).toContain(expected);
  });

  it("checks base64 data of Secrets and the required spec of a Gateway", () => {
    expect(checkSchema("Secret", { data: { a: "not base64!" } }).map((p) => p.message)).toEqual(["a is not base64"]);
    expect(checkSchema("Gateway", { metadata: {} }).map((p) => p.message)).toEqual(["spec is required"]);
  });
});

describe("parseQuantity", () => {
  it.each([
    ["250m", 0.25],
    ["1Gi", 2 ** 30],
    [" 128Mi ", 128 * 2 ** 20],
    ["0.5", 0.5],
    ["1e3", 1000],
    ["2k", 2000],
    [".5", 0.5],
    [3, 3],
    ["1e3m", NaN],
    ["1GB", NaN],
    ["", NaN],
    [null, NaN],
  ])("%j is %d", (input, expected) => {
    expect(parseQuantity(input)).toBe(expected);
  });
});
