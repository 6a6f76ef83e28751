// Fields to import from pasted text: a JSON object, or lines of NAME=value
// (env files, properties, INI sections, "Name: value" notes when asked to
// read loosely). Each entry remembers where its value sits in the text so
// that the values can be replaced there by references.
import { flattenFields, walk, type Step } from "./fields";
import { valueText } from "./refs";
import type { Json } from "./types";
import { trimRun } from "../common/trimRun";

export interface ImportedField {
  name: string;
  steps: Step[];
  value: string;
  /** Offsets of the value in the text (lines only). */
  start?: number;
  end?: number;
  line?: number;
  /** The name was made from loose text and should be checked. */
  suggested?: boolean;
}

export interface ParsedImport {
  format: "json" | "lines";
  entries: ImportedField[];
  skipped: number;
}

const COMMENT = /^\s*(#|!|;|\/\/)/;
const SECTION = /^\s*\[([A-Za-z0-9_.-]+)\]\s*$/;
const STRICT = /^(\s*(?:export\s+)?)([A-Za-z_][A-Za-z0-9_.-]*)(\s*[=:]\s*)(\S.*|)$/;
const WORD = "[A-Za-z0-9_.()/-]+";
const LOOSE = new RegExp(`^(\\s*)([A-Za-z][A-Za-z0-9_.()/-]*(?:[ \\t]+${WORD}){0,4}?)(\\s*[=:]\\s*|\\t+|  +)(\\S.*)$`);

function jsonImport(text: string): ParsedImport | null {
  const trimmed = text.trim();
  if (!trimmed.startsWith("{")) return null;
  let value: unknown;
  try {
    value = JSON.parse(trimmed);
  } catch {
    return null;
  }
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const entries = flattenFields({ value: value as Json, secret: [] }).map((f) => {
    const at = walk(value as Json, f.steps);
    return { name: f.label, steps: f.steps, value: valueText(at.found ? at.value : null) };
  });
  return { format: "json", entries, skipped: 0 };
}

/** The value of a line from `start`: quoted text undone, or text up to a blank and #. */
function lineValue(line: string, start: number): { value: string; from: number; to: number } {
  const q = line[start];
  if (q === '"' || q === "'") {
    let j = start + 1;
    while (j < line.length && line[j] !== q) j += q === '"' && line[j] === "\\" ? 2 : 1;
    if (j < line.length) {
      const inner = line.slice(start + 1, j);
      const value = q === '"' ? inner.replace(/\\(["\\nt])/g, (_m, c: string) => ({ n: "\n", t: "\t" })[c] ?? c) : inner;
      return { value, from: start + 1, to: j };
    }
  }
  const rest = line.slice(start);
  const comment = /\s#/.exec(rest);
  const value = (comment ? rest.slice(0, comment.index) : rest).trimEnd();
  return { value, from: start, to: start + value.length };
}

export function parseImportText(text: string, { loose = false } = {}): ParsedImport {
  const json = jsonImport(text);
  if (json) return json;

  const byName = new Map<string, ImportedField>();
  let skipped = 0;
  let section = "";
  let offset = 0;
  text.split("\n").forEach((raw, index) => {
    const lineStart = offset;
    offset += raw.length + 1;
    const line = raw.endsWith("\r") ? raw.slice(0, -1) : raw;
    if (!line.trim() || COMMENT.test(line)) return;
    const sectionName = SECTION.exec(line)?.[1];
    if (sectionName) {
      section = sectionName;
      return;
    }
    let m = STRICT.exec(line);
    let suggested = false;
    if (!m && loose) {
      m = LOOSE.exec(line);
      suggested = !!m;
    }
    if (!m || (loose && m[3]!.includes(":") && m[4]!.startsWith("//"))) {
      skipped++;
      return;
    }
    const valueStart = m[1]!.length + m[2]!.length + m[3]!.length;
    const { value, from, to } = lineValue(line, valueStart);
    let name = suggested ? trimRun(m[2]!.replace(/[^A-Za-z0-9_.-]+/g, "_"), "_") : m[2]!;
    if (section) name = `${section}.${name}`;
    const entry: ImportedField = { name, steps: [name], value, start: lineStart + from, end: lineStart + to, line: index + 1 };
    if (suggested) entry.suggested = true;
    byName.set(name, entry);
  });

  const entries = [...byName.values()];
  const names = entries.map((e) => e.name);
  for (const entry of entries) {
    const parts = entry.name.split(".");
    const clash = names.some((other) => other !== entry.name && (other.startsWith(`${entry.name}.`) || entry.name.startsWith(`${other}.`)));
    if (parts.length > 1 && !clash && parts.every(Boolean)) entry.steps = parts;
  }
  return { format: "lines", entries, skipped };
}

/** The text with each entry's value replaced, working from the end so offsets stay right. */
export function replaceImportValues(text: string, entries: readonly ImportedField[], replacement: (entry: ImportedField) => string): string {
  const placed = entries.filter((e) => e.start !== undefined && e.end !== undefined).sort((a, b) => b.start! - a.start!);
  let out = text;
  for (const e of placed) out = out.slice(0, e.start) + replacement(e) + out.slice(e.end);
  return out;
}
