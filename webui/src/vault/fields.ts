// The fields of an item's value (its leaves), their JSON Pointers and
// labels, which of them are Secret, and editing a value at a list of steps.
import type { Json, VaultItem } from "./types";

export type Step = string | number;

export interface VaultField {
  pointer: string;
  steps: Step[];
  label: string;
  /** JSON type of the leaf: "string", "number", "boolean" or "null". */
  type: string;
  secret: boolean;
}

const escapeStep = (s: Step) => String(s).replaceAll("~", "~0").replaceAll("/", "~1");

export const pointerOf = (steps: readonly Step[]) => steps.map((s) => `/${escapeStep(s)}`).join("");

export function parsePointer(pointer: string): string[] {
  if (pointer === "") return [];
  return pointer
    .slice(1)
    .split("/")
    .map((s) => s.replaceAll("~1", "/").replaceAll("~0", "~"));
}

const isContainer = (v: unknown): v is Json[] | { [key: string]: Json } => typeof v === "object" && v !== null;
const INDEX = /^(0|[1-9]\d*)$/;

/** The array position a step names, or null. */
function indexOf(step: Step): number | null {
  if (typeof step === "number") return Number.isInteger(step) && step >= 0 ? step : null;
  return INDEX.test(step) ? Number(step) : null;
}

/** The part of a value at the steps. */
export function walk(value: Json, steps: readonly Step[]): { found: true; value: Json } | { found: false } {
  let at: Json = value;
  for (const step of steps) {
    if (Array.isArray(at)) {
      const i = indexOf(step);
      if (i === null || i >= at.length) return { found: false };
      at = at[i]!;
    } else if (isContainer(at)) {
      const key = String(step);
      if (!Object.hasOwn(at, key)) return { found: false };
      at = at[key]!;
    } else {
      return { found: false };
    }
  }
  return { found: true, value: at };
}

/** How a field is written to people and in references: db.password, items[0], ["a b"].c */
export function fieldLabel(steps: readonly Step[]): string {
  return steps
    .map((step, i) => {
      if (typeof step === "number") return `[${step}]`;
      if (/^[A-Za-z0-9_-]+$/.test(step)) return i === 0 ? step : `.${step}`;
      return `[${JSON.stringify(step)}]`;
    })
    .join("");
}

/** The leaves of a value with their steps; a leaf value is one field with no steps. */
export function leaves(value: Json, steps: Step[] = []): { steps: Step[]; value: Json }[] {
  if (Array.isArray(value)) return value.flatMap((v, i) => leaves(v, [...steps, i]));
  if (isContainer(value)) return Object.entries(value).flatMap(([k, v]) => leaves(v, [...steps, k]));
  return [{ steps, value }];
}

export const leafPointers = (value: Json) => leaves(value).map((l) => pointerOf(l.steps));

const atOrUnder = (pointer: string, top: string) => top === "" || pointer === top || pointer.startsWith(`${top}/`);

/** Secret when a secret pointer equals the pointer, contains it or lies inside it. */
export function isSecretPointer(secret: readonly string[], pointer: string): boolean {
  return secret.some((s) => atOrUnder(pointer, s) || atOrUnder(s, pointer));
}

const typeName = (v: Json) => (v === null ? "null" : typeof v);

export function flattenFields(item: Pick<VaultItem, "value" | "secret">): VaultField[] {
  return leaves(item.value).map(({ steps, value }) => {
    const pointer = pointerOf(steps);
    return { pointer, steps, label: fieldLabel(steps), type: typeName(value), secret: isSecretPointer(item.secret, pointer) };
  });
}

/**
 * The secret list after a value changed: the pointers that still exist,
 * plus every field that is new and not covered by one of them.
 */
export function carrySecret(oldValue: Json, secret: readonly string[], newValue: Json): string[] {
  const kept = secret.filter((p) => walk(newValue, parsePointer(p)).found);
  const before = new Set(leafPointers(oldValue));
  const added = leafPointers(newValue).filter((p) => !before.has(p) && !kept.some((k) => atOrUnder(p, k)));
  return [...kept, ...added];
}

/** The secret list with a pointer marked (on) or unmarked (off). */
export function markSecret(value: Json, secret: readonly string[], pointer: string, on: boolean): string[] {
  const rest = secret.filter((s) => !atOrUnder(s, pointer));
  if (on) return [...rest, pointer];
  const out: string[] = [];
  for (const s of rest) {
    if (!atOrUnder(pointer, s)) out.push(s);
    else for (const p of leafPointers(walkOr(value, s))) if (!atOrUnder(s + p, pointer)) out.push(s + p);
  }
  return [...new Set(out)];
}

function walkOr(value: Json, pointer: string): Json {
  const at = walk(value, parsePointer(pointer));
  return at.found ? at.value : null;
}

export class CannotSet extends Error {}

/** A copy of the value with `v` at the steps; missing containers are made, array gaps filled with null. */
export function setAt(value: Json, steps: readonly Step[], v: Json): Json {
  if (steps.length === 0) return v;
  const root = structuredClone(value);
  let at: Json = root;
  for (let i = 0; i < steps.length; i++) {
    const step = steps[i]!;
    const last = i === steps.length - 1;
    const fresh = (): Json => (last ? v : typeof steps[i + 1] === "number" ? [] : {});
    if (Array.isArray(at)) {
      const index = indexOf(step);
      if (index === null) throw new CannotSet();
      while (at.length < index) at.push(null);
      if (last || !isContainer(at[index])) {
        if (!last && index < at.length && at[index] !== null) throw new CannotSet();
        at[index] = fresh();
      }
      at = at[index]!;
    } else if (isContainer(at)) {
      const key = String(step);
      if (last || !Object.hasOwn(at, key)) at[key] = fresh();
      else if (!isContainer(at[key])) throw new CannotSet();
      at = at[key]!;
    } else {
      throw new CannotSet();
    }
  }
  return root;
}

/** A copy of the value without the part at the steps (null without steps). */
export function removeAt(value: Json, steps: readonly Step[]): Json {
  if (steps.length === 0) return null;
  if (!walk(value, steps).found) return value;
  const root = structuredClone(value);
  const parent = walk(root, steps.slice(0, -1));
  if (!parent.found) return value;
  const last = steps[steps.length - 1]!;
  if (Array.isArray(parent.value)) parent.value.splice(indexOf(last)!, 1);
  else if (isContainer(parent.value)) delete parent.value[String(last)];
  return root;
}

/** Empty values: null, "", [] and {}. */
export function isEmptyValue(value: Json): boolean {
  if (value === null || value === "") return true;
  if (Array.isArray(value)) return value.length === 0;
  return isContainer(value) && Object.keys(value).length === 0;
}

/** A typed-in text as the kind of value the field held before. */
export function parseFieldInput(text: string, old: Json): Json {
  if (typeof old === "number" && text.trim() !== "" && Number.isFinite(Number(text))) return Number(text);
  if (typeof old === "boolean" && (text === "true" || text === "false")) return text === "true";
  if (old === null && text === "") return null;
  return text;
}
