// The offline schema check: a manifest against the reduced Kubernetes and
// Gateway API schema in offlineSchema.json (made by scripts/generate-k8s-schema.mjs).
import generated from "./offlineSchema.json";
import { typeInWords, type PlainScalarType } from "../shared/yaml/yamlPlainTypes";
import { isBase64, isMap, QUANTITY } from "./patterns";

export { DATA_KEY, DNS_LABEL, DNS_SUBDOMAIN, isBase64, isEnvName, isMap, isPort, LABEL_KEY_NAME, LABEL_VALUE } from "./patterns";

export interface Problem {
  path: (string | number)[];
  message: string;
  severity: "error" | "warning";
}

export type TypeExpression =
  | "string"
  | "nonEmptyString"
  | "integer"
  | "number"
  | "boolean"
  | "quantity"
  | "intOrString"
  | "base64"
  | "any"
  | `#${string}`
  | { enum: string[] }
  | { items: TypeExpression }
  | { map: TypeExpression }
  | { fields: Record<string, TypeExpression>; required?: string[] };

export type OfflineSchema = Record<string, TypeExpression>;

export const OFFLINE_SCHEMA = generated.types as unknown as OfflineSchema;

/** The release the table was generated from (the generator reads it off the data). */
export const KUBERNETES_SCHEMA_LABEL = `Kubernetes ${generated.generatedFrom.kubernetes}`;
export const GATEWAY_SCHEMA_LABEL = "Gateway API v1.6.3";

const FACTORS: Record<string, number> = {
  m: 1e-3,
  k: 1e3,
  M: 1e6,
  G: 1e9,
  T: 1e12,
  P: 1e15,
  E: 1e18,
  Ki: 2 ** 10,
  Mi: 2 ** 20,
  Gi: 2 ** 30,
  Ti: 2 ** 40,
  Pi: 2 ** 50,
  Ei: 2 ** 60,
};

/** A resource quantity as a number ("250m" → 0.25, "1Gi" → 2^30); NaN when it is not one. */
export function parseQuantity(value: unknown): number {
  if (typeof value === "number") return value;
  if (typeof value !== "string") return NaN;
  const text = value.trim();
  const m = QUANTITY.exec(text);
  if (!m) return NaN;
  const suffix = m[2] ?? "";
  if (suffix === "" || /^[eE]/.test(suffix)) return Number(text);
  return Number(text.slice(0, text.length - suffix.length)) * FACTORS[suffix]!;
}

/** How a value is named in a message: "a list", "a map", "empty", "text" in quotes, or itself. */
export function describeValue(value: unknown): string {
  if (Array.isArray(value)) return "a list";
  if (value === null || value === undefined) return "empty";
  if (isMap(value)) return "a map";
  if (typeof value === "string") return `"${value}"`;
  return String(value);
}

/** What a YAML 1.1 reader such as kubectl makes of a plain text, as a problem's sentence. */
export function retypedMessage(what: string, type: PlainScalarType, text: string): string {
  return `${what} would be read as ${typeInWords(type)} by YAML 1.1 readers such as kubectl: quote it ("${text}")`;
}

/** Edit distance with letters compared without case. */
export function editDistance(a: string, b: string): number {
  const s = a.toLowerCase();
  const t = b.toLowerCase();
  let previous = Array.from({ length: t.length + 1 }, (_, j) => j);
  for (let i = 1; i <= s.length; i++) {
    const row = [i];
    for (let j = 1; j <= t.length; j++) {
      row[j] = Math.min(previous[j]! + 1, row[j - 1]! + 1, previous[j - 1]! + (s[i - 1] === t[j - 1] ? 0 : 1));
    }
    previous = row;
  }
  return previous[t.length]!;
}

function nearest(key: string, names: string[]): string | null {
  let best: string | null = null;
  let bestDistance = Infinity;
  for (const name of [...names].sort()) {
    const d = editDistance(key, name);
    if (d < bestDistance) {
      best = name;
      bestDistance = d;
    }
  }
  return bestDistance <= 2 ? best : null;
}

export function rootTypeName(kind: string, family?: "gateway"): string | null {
  if (family === "gateway") return `gateway.v1.${kind}`;
  const roots: Record<string, string> = {
    Deployment: "apps.v1.Deployment",
    Pod: "core.v1.Pod",
    CronJob: "batch.v1.CronJob",
    Service: "core.v1.Service",
    Ingress: "networking.v1.Ingress",
    ConfigMap: "core.v1.ConfigMap",
    Secret: "core.v1.Secret",
  };
  return roots[kind] ?? (OFFLINE_SCHEMA[`gateway.v1.${kind}`] ? `gateway.v1.${kind}` : null);
}

/**
 * The schema's problems of a manifest of the kind (all errors). `retyped`
 * gives, by the JSON of their path, the values written as plain texts that a
 * YAML 1.1 reader such as kubectl reads as another type.
 */
export function checkSchema(
  kind: string,
  value: unknown,
  schema: OfflineSchema = OFFLINE_SCHEMA,
  retyped: ReadonlyMap<string, PlainScalarType> = new Map(),
): Problem[] {
  const problems: Problem[] = [];
  const rootName = rootTypeName(kind);
  if (!rootName || !schema[rootName]) return problems;
  const add = (path: (string | number)[], message: string) => problems.push({ path, message, severity: "error" });

  const check = (expr: TypeExpression, v: unknown, path: (string | number)[]): void => {
    if (v === null || v === undefined) return;
    if (typeof expr === "string" && expr.startsWith("#")) {
      const target = schema[expr.slice(1)];
      if (target) check(target, v, path);
      return;
    }
    const lastKey = [...path].reverse().find((p): p is string => typeof p === "string");
    const label = lastKey ?? "the value";
    const what = describeValue(v);
    if (typeof expr === "string") {
      switch (expr) {
        case "any":
          return;
        case "string":
        case "nonEmptyString":
        case "base64":
          if (typeof v === "string") {
            if (expr === "nonEmptyString" && v === "") add(path, `${label} can't be empty`);
            if (expr === "base64" && !isBase64(v)) add(path, `${label} is not base64`);
            const type = retyped.get(JSON.stringify(path));
            if (type) add(path, retypedMessage(label, type, v));
          } else if (typeof v === "object") add(path, `${label} must be a text value, not ${what}`);
          else add(path, `${label} must be a string: quote it ("${String(v)}")`);
          return;
        case "integer":
          if (!(typeof v === "number" && Number.isInteger(v))) add(path, `${label} must be a whole number, not ${what}`);
          return;
        case "number":
          if (typeof v !== "number") add(path, `${label} must be a number, not ${what}`);
          return;
        case "boolean":
          if (typeof v !== "boolean") add(path, `${label} must be true or false, not ${what}`);
          return;
        case "intOrString":
          if (!(typeof v === "string" || (typeof v === "number" && Number.isInteger(v)))) add(path, `${label} must be a number or a name, not ${what}`);
          return;
        case "quantity":
          if (!(typeof v === "number" || (typeof v === "string" && QUANTITY.test(v.trim()))))
            add(path, `${what} is not a quantity (e.g. 250m, 0.5, 128Mi, 1Gi)`);
          return;
      }
      return;
    }
    if ("enum" in expr) {
      const allowed = expr.enum.join(", ");
      if (typeof v !== "string") add(path, `${label} must be one of ${allowed}`);
      else if (!expr.enum.includes(v)) {
        const folded = expr.enum.find((e) => e.toLowerCase() === v.toLowerCase());
        add(path, folded !== undefined ? `${label} is case-sensitive: "${folded}"` : `${label} must be one of ${allowed}, not "${v}"`);
      }
      return;
    }
    if ("items" in expr) {
      if (!Array.isArray(v)) {
        add(path, `${label} must be a list (lines starting with "- "), not ${what}`);
        return;
      }
      v.forEach((item, i) => check(expr.items, item, [...path, i]));
      return;
    }
    if (!isMap(v)) {
      add(path, `${label} must be a map (key: value lines), not ${what}`);
      return;
    }
    if ("map" in expr) {
      for (const [k, item] of Object.entries(v)) check(expr.map, item, [...path, k]);
      return;
    }
    const names = Object.keys(expr.fields);
    for (const [k, item] of Object.entries(v)) {
      const field = expr.fields[k];
      if (field !== undefined) {
        check(field, item, [...path, k]);
        continue;
      }
      const suggestion = nearest(k, names);
      add([...path, k], suggestion ? `Unknown field "${k}": did you mean "${suggestion}"?` : `Unknown field "${k}" here; the API server rejects it`);
    }
    for (const r of expr.required ?? []) {
      if (v[r] === null || v[r] === undefined) add(path, lastKey === undefined && path.length === 0 ? `${r} is required` : `${r} is required in ${label}`);
    }
  };

  check(`#${rootName}`, value, []);
  return problems;
}
