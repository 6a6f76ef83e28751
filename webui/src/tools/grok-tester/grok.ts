// Expanding grok patterns into one regular expression, and matching it line
// by line (in grok.worker).
import { GROK_PATTERNS } from "./patterns";

export type FieldType = "int" | "float" | "string";

export interface CompiledGrok {
  regex: RegExp;
  fields: { key: string; name: string; type: FieldType }[];
  source: string;
}

export interface GrokField {
  name: string;
  value: string | number;
  type: FieldType;
}

export interface LineResult {
  line: number;
  text: string;
  matched: boolean;
  fields: GrokField[];
}

export interface GrokRequest {
  id: number;
  pattern: string;
  custom: string;
  text: string;
}

export type GrokAnswer = { id: number; results: LineResult[]; json: string } | { id: number; error: string };

export const MAX_NESTING = 40;
export const MAX_LINES = 1000;

export function parseCustomPatterns(text: string): Map<string, string> {
  const custom = new Map<string, string>();
  text.split(/\r?\n/).forEach((raw, i) => {
    const line = raw.trim();
    if (line === "" || line.startsWith("#")) return;
    const m = /^(\w+)\s+(\S.*)$/.exec(line);
    if (!m) throw new Error(`Custom pattern line ${i + 1}: write it as NAME regex, e.g. "ORDER_ID ORD-[0-9]+".`);
    custom.set(m[1]!, m[2]!);
  });
  return custom;
}

const REFERENCE = /%\{(\w+)(?::([^:}]*))?(?::(int|float|string))?\}/g;

export function compileGrok(pattern: string, customText: string): CompiledGrok {
  const custom = parseCustomPatterns(customText);
  const lookup = (name: string) => custom.get(name) ?? GROK_PATTERNS.get(name);
  const fields: CompiledGrok["fields"] = [];

  const expand = (text: string, path: string[]): string =>
    text.replace(REFERENCE, (_all, name: string, field: string | undefined, type: FieldType | undefined) => {
      const definition = lookup(name);
      if (definition === undefined) throw new Error(`Unknown pattern %{${name}}. Check the spelling (names are upper case), or add it under Custom patterns.`);
      if (path.includes(name)) throw new Error(`%{${name}} refers to itself: ${[...path, name].join(" → ")}.`);
      if (path.length >= MAX_NESTING) throw new Error("Patterns nest too deeply.");
      if (field === undefined || field === "") return `(?:${expand(definition, [...path, name])})`;
      const key = `g${fields.length}`;
      fields.push({ key, name: field, type: type ?? "string" });
      return `(?<${key}>${expand(definition, [...path, name])})`;
    });

  const source = expand(pattern, []).replaceAll("(?>", "(?:");
  let regex: RegExp;
  try {
    regex = new RegExp(source, "u");
  } catch (first) {
    try {
      regex = new RegExp(source);
    } catch {
      throw new Error(`Not a valid regular expression: ${first instanceof Error ? first.message : String(first)}`);
    }
  }
  return { regex, fields, source };
}

function convert(value: string, type: FieldType): string | number {
  if (type === "int" && /^[+-]?\d+$/.test(value.trim())) return Number.parseInt(value, 10);
  if (type === "float" && /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/.test(value.trim())) return Number.parseFloat(value);
  return value;
}

export function matchLines(compiled: CompiledGrok, text: string): { results: LineResult[]; json: string } {
  const results: LineResult[] = [];
  const lines = text.split(/\r\n|\r|\n/);
  for (let i = 0; i < lines.length && results.length < MAX_LINES; i++) {
    const line = lines[i]!;
    if (line.trim() === "") continue;
    const m = compiled.regex.exec(line);
    const fields: GrokField[] = [];
    if (m) {
      const taken = new Set<string>();
      for (const f of compiled.fields) {
        const value = m.groups?.[f.key];
        if (value === undefined || taken.has(f.name)) continue;
        taken.add(f.name);
        fields.push({ name: f.name, value: convert(value, f.type), type: f.type });
      }
    }
    results.push({ line: i + 1, text: line, matched: !!m, fields });
  }
  const events = results.filter((r) => r.matched).map((r) => Object.fromEntries(r.fields.map((f) => [f.name, f.value])));
  return { results, json: JSON.stringify(events, null, 2) };
}

export function runGrok(request: GrokRequest): GrokAnswer {
  try {
    return { id: request.id, ...matchLines(compileGrok(request.pattern, request.custom), request.text) };
  } catch (error) {
    return { id: request.id, error: error instanceof Error ? error.message : String(error) };
  }
}
