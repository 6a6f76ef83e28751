// Offline checks of a manifest: the rules every kind shares, the kind's own
// rules (registered by its builder), then the schema.
import { kindDefinition, type KindDefinition } from "./kinds";
import type { RetypedScalar } from "../shared/yaml/yamlPlainTypes";
import { checkSchema, DNS_LABEL, DNS_SUBDOMAIN, isMap, LABEL_KEY_NAME, LABEL_VALUE, OFFLINE_SCHEMA, retypedMessage, type Problem } from "./schema";

export type Path = (string | number)[];
export type AddProblem = (path: Path, message: string, severity?: Problem["severity"]) => void;

export interface KindCheckContext {
  def: KindDefinition;
  value: Record<string, unknown>;
  add: AddProblem;
}

export interface PodSpecContext extends KindCheckContext {
  podSpec: Record<string, unknown>;
  path: Path;
}

export interface KindChecks {
  /** The kind's own rules; `requireSpec` gives its spec or reports it missing. */
  rules?: (ctx: KindCheckContext) => void;
}

const kindChecks = new Map<string, KindChecks>();
let podSpecRules: ((ctx: PodSpecContext) => void) | null = null;

/** A builder adds its kind's rules here. */
export function registerKindChecks(kind: string, checks: KindChecks): void {
  kindChecks.set(kind, checks);
}

/** The workload builders add the pod-spec rules here. */
export function registerPodSpecRules(rules: (ctx: PodSpecContext) => void): void {
  podSpecRules = rules;
}

/** The manifest's spec as a map, or "spec is missing" at `spec` and null. */
export function requireSpec(ctx: KindCheckContext): Record<string, unknown> | null {
  const spec = ctx.value.spec;
  if (isMap(spec)) return spec;
  ctx.add(["spec"], "spec is missing");
  return null;
}

export function valueAt(value: unknown, path: readonly (string | number)[]): unknown {
  let here: unknown = value;
  for (const key of path) {
    if (typeof key === "number" ? !Array.isArray(here) : !isMap(here)) return undefined;
    here = (here as Record<string | number, unknown>)[key];
  }
  return here;
}

export function isValidName(def: Pick<KindDefinition, "nameIsLabel" | "maxNameLength">, name: string): boolean {
  return name.length <= def.maxNameLength && (def.nameIsLabel ? DNS_LABEL : DNS_SUBDOMAIN).test(name);
}

export function isValidNamespace(namespace: string): boolean {
  return namespace.length <= 63 && DNS_LABEL.test(namespace);
}

export function isValidLabelKey(key: string): boolean {
  const name = key.slice(key.lastIndexOf("/") + 1);
  return name.length <= 63 && LABEL_KEY_NAME.test(name);
}

/** The label rules, for `metadata.labels` and for the pod template's labels. */
export function checkLabels(labels: unknown, path: Path, add: AddProblem): void {
  if (!isMap(labels)) return;
  for (const [key, v] of Object.entries(labels)) {
    const at = [...path, key];
    if (!isValidLabelKey(key)) add(at, `Label key "${key}" is not valid`);
    else if (typeof v === "string") {
      if (v.length > 63 || !LABEL_VALUE.test(v)) add(at, `Label value "${v}" is not valid (letters, digits, '-', '_', '.', at most 63)`);
    } else if (v !== null && v !== undefined) add(at, `Label "${key}" must be a string; quote it ("${String(v)}")`);
  }
}

/**
 * The problems of a manifest. `retyped` lists the plain texts of its YAML
 * that a YAML 1.1 reader takes as another type: a key among them is always a
 * problem, a value where the schema wants text.
 */
export function validateManifest(kind: string, value: unknown, retyped: readonly RetypedScalar[] = []): Problem[] {
  if (value === null || value === undefined) return [];
  const problems: Problem[] = [];
  const add: AddProblem = (path, message, severity = "error") => problems.push({ path, message, severity });
  const manifest = isMap(value) ? value : {};
  const def = kindDefinition(kind);

  const actual = manifest.kind;
  if (actual !== kind) {
    add(
      ["kind"],
      actual === undefined || actual === null || actual === ""
        ? `kind is missing (kind: ${kind})`
        : `This tool builds a ${kind}; the YAML is a ${String(actual)}`,
    );
    return problems;
  }
  const retypedValues = new Map(retyped.filter((r) => !r.key).map((r) => [JSON.stringify(r.path), r.type]));
  // A plain "<<" is a merge of another map, which kubectl's reader performs.
  for (const r of retyped) if (r.key && r.type !== "merge key") add(r.path, retypedMessage(`Key "${r.text}"`, r.type, r.text));
  if (!def) return [...problems, ...checkSchema(kind, value, OFFLINE_SCHEMA, retypedValues)];

  if (manifest.apiVersion !== def.apiVersion) add(["apiVersion"], `apiVersion should be ${def.apiVersion}`);

  const metadata = isMap(manifest.metadata) ? manifest.metadata : {};
  const name = metadata.name;
  if (typeof name !== "string" || name === "") add(["metadata", "name"], "metadata.name is required");
  else if (!isValidName(def, name)) {
    const dots = def.nameIsLabel ? "" : " or '.'";
    add(
      ["metadata", "name"],
      `"${name}" is not a valid name: lowercase letters, digits and '-'${dots}, starting and ending with a letter or digit, at most ${def.maxNameLength} characters`,
    );
  }
  const namespace = metadata.namespace;
  if (namespace !== undefined && namespace !== null && (typeof namespace !== "string" || !isValidNamespace(namespace))) {
    add(["metadata", "namespace"], `"${String(namespace)}" is not a valid namespace`);
  }
  checkLabels(metadata.labels, ["metadata", "labels"], add);

  const ctx: KindCheckContext = { def, value: manifest, add };
  kindChecks.get(kind)?.rules?.(ctx);

  if (def.podSpecPath) {
    const podSpec = valueAt(manifest, def.podSpecPath);
    if (!isMap(podSpec)) add(def.podSpecPath, "The pod spec is missing");
    else podSpecRules?.({ ...ctx, podSpec, path: def.podSpecPath });
  }

  const seen = new Set(problems.map((p) => p.path.join(".")));
  for (const p of checkSchema(kind, value, OFFLINE_SCHEMA, retypedValues)) if (!seen.has(p.path.join("."))) problems.push(p);
  return problems;
}
