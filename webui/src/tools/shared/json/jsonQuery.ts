// Gron listing, JSONPath queries and path hints over a parsed document.
import { JSONPath } from "jsonpath-plus";
import { isObject } from "../../../common/isObject";

export const GRON_MAX_LINES = 300_000;
const BARE_KEY = /^[A-Za-z_][A-Za-z0-9_]*$/;

/** Every path of the document as one assignment per line, depth first in document order. */
export function gronLines(value: unknown, maxLines = GRON_MAX_LINES): { lines: string[]; truncated: boolean } {
  const lines: string[] = [];
  try {
    const stack: [string, unknown][] = [["$", value]];
    while (stack.length > 0) {
      if (lines.length >= maxLines) {
        lines.push(`// … truncated after ${maxLines} lines`);
        return { lines, truncated: true };
      }
      const [path, v] = stack.pop()!;
      if (v === null || v === undefined) lines.push(`${path} = null;`);
      else if (typeof v === "string") lines.push(`${path} = ${JSON.stringify(v)};`);
      else if (typeof v === "number" || typeof v === "boolean") lines.push(`${path} = ${String(v)};`);
      else if (Array.isArray(v)) {
        lines.push(`${path} = [];`);
        for (let i = v.length - 1; i >= 0; i--) stack.push([`${path}[${i}]`, v[i]]);
      } else {
        lines.push(`${path} = {};`);
        const keys = Object.keys(v);
        for (let i = keys.length - 1; i >= 0; i--) {
          const key = keys[i]!;
          stack.push([BARE_KEY.test(key) ? `${path}.${key}` : `${path}[${JSON.stringify(key)}]`, (v as Record<string, unknown>)[key]]);
        }
      }
    }
    return { lines, truncated: false };
  } catch (error) {
    return { lines: [`// Gron failed: ${error instanceof Error ? error.message : String(error)}`], truncated: false };
  }
}

/** The matches of a JSONPath query; throws on a query the library cannot read. */
export function jsonPathMatches(document: unknown, query: string): unknown[] {
  const result: unknown = JSONPath({ path: query, json: document as object, wrap: true, eval: "safe" });
  return Array.isArray(result) ? result : result === undefined ? [] : [result];
}

export type QueryOutcome = { kind: "none" } | { kind: "message"; message: string } | { kind: "result"; text: string; count: number };

/** The JSON formatter's query: one match alone, several as an array, at the output's indent. */
export function runJsonPathQuery(document: { value: unknown } | undefined, query: string, indent: string): QueryOutcome {
  if (query.trim() === "") return { kind: "none" };
  if (!document) return { kind: "message", message: "The input has to parse first" };
  let matches: unknown[];
  try {
    matches = jsonPathMatches(document.value, query);
  } catch (error) {
    return { kind: "message", message: `Invalid query: ${error instanceof Error ? error.message : String(error)}` };
  }
  if (matches.length === 0) return { kind: "message", message: `Nothing matches ${query}` };
  const value = matches.length === 1 ? matches[0] : matches;
  return { kind: "result", text: JSON.stringify(value, null, indent) ?? "undefined", count: matches.length };
}

export interface PathHint {
  path: string;
  note?: string;
}

export const JSON_PATH_HINT_HEADER = "Output as Gron lists every path; adapt [0] to [*] for all items. $..key finds a key anywhere.";

/** Up to 36 distinct paths found in the document, three levels below the root. */
export function jsonPathHints(value: unknown): PathHint[] {
  const hints: PathHint[] = [];
  const seen = new Set<string>();
  const add = (path: string, note?: string) => {
    if (hints.length >= 36 || seen.has(path)) return;
    seen.add(path);
    hints.push(note ? { path, note } : { path });
  };
  const array = (p: string, v: unknown[]) => {
    add(`${p}[0]`, "first item");
    add(`${p}[*]`, "all items");
    const first = v[0];
    if (isObject(first)) {
      for (const key of Object.keys(first).slice(0, 4)) {
        add(`${p}[0].${key}`, "first item field");
        add(`${p}[*].${key}`, "field on all items");
      }
    } else if (Array.isArray(first)) add(`${p}[*][*]`, "all nested items");
  };
  const walk = (p: string, v: unknown, depth: number) => {
    if (depth > 3) return;
    if (Array.isArray(v)) array(p, v);
    else if (isObject(v)) {
      for (const key of Object.keys(v)) {
        const child = `${p}.${key}`;
        add(child);
        const c = v[key];
        if (Array.isArray(c)) array(child, c);
        else walk(child, c, depth + 1);
      }
    }
  };
  add("$", "root");
  walk("$", value, 1);
  return hints;
}
