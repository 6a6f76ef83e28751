// References in the other styles that the terminal client accepts
// (op://, vault:, ${a.b.c}, ${NAME}), filling a text with the values they
// name, and building a program's environment from references.
import { fieldLabel, flattenFields, walk, type Step } from "./fields";
import { lastName, validateVaultPath } from "./paths";
import {
  formatSecretRef,
  maskVariants,
  parseFieldPath,
  parseSecretRef,
  REQUEST_REF,
  resolveSecretRef,
  uniqueLongestFirst,
  valueText,
  type ItemLookup,
} from "./refs";
import { trimRun } from "../common/trimRun";

export type ReferenceSyntax = "secret" | "op" | "vault" | "dotted" | "dotenv";
export const ALL_STYLES: readonly ReferenceSyntax[] = ["secret", "op", "vault", "dotted", "dotenv"];

export type RefTarget = { path: string; field: Step[] | null } | { error: string };

export interface RefMatch {
  from: number;
  to: number;
  text: string;
  syntax: ReferenceSyntax;
  target: RefTarget;
}

/** "auto" (every style but dotenv), a style, or a comma-separated list of them. */
export function parseStyles(styles: string | readonly string[]): Set<ReferenceSyntax> {
  const names = typeof styles === "string" ? styles.split(",") : styles;
  const out = new Set<ReferenceSyntax>();
  for (const raw of names) {
    const name = raw.trim();
    if (name === "auto") ALL_STYLES.filter((s) => s !== "dotenv").forEach((s) => out.add(s));
    else if ((ALL_STYLES as readonly string[]).includes(name)) out.add(name as ReferenceSyntax);
  }
  return out;
}

const target = (path: string, fieldText: string | null, prefix: string): RefTarget => {
  const bad = validateVaultPath(path);
  if (bad) return { error: `${prefix}: ${bad}` };
  if (fieldText === null) return { path, field: null };
  const field = parseFieldPath(fieldText);
  return field.ok ? { path, field: field.steps } : { error: `${prefix}: ${field.error}` };
};

function opTarget(ref: string, exists?: (path: string) => boolean): RefTarget {
  const parts = ref
    .slice("op://".length)
    .split("/")
    .filter(Boolean)
    .map((p) => {
      let part = p;
      try {
        part = decodeURIComponent(p);
      } catch {
        /* keep it as written */
      }
      return part.trim().replace(/\s+/g, "-");
    });
  if (parts.length < 3) return { error: `${ref}: 1Password references are op://vault/item/field.` };
  if (parts.length > 3 && exists) {
    for (let r = parts.length - 1; r >= 2; r--) {
      const path = `/${parts.slice(0, r).join("/")}`;
      if (exists(path)) return target(path, parts.slice(r).join("."), ref);
    }
  }
  return target(`/${parts[0]}/${parts[1]}`, parts.slice(2).join("."), ref);
}

function vaultTarget(rawPath: string, rawField: string): RefTarget {
  let rest = trimRun(rawPath, "/");
  rest = rest.replace(/^(?:secret|kv)\/data\//, "");
  rest = rest.replace(/^([^/]+)\/data\//, "$1/");
  rest = rest.replace(/^(?:secret|kv)\//, "");
  const prefix = `vault:${rawPath}#${rawField}`;
  if (!rest) return { error: `${prefix}: no secret path.` };
  return target(`/${rest}`, rawField, prefix);
}

interface StylePattern {
  syntax: ReferenceSyntax;
  pattern: RegExp;
  target(m: RegExpMatchArray, from: string | null, exists?: (path: string) => boolean): RefTarget;
}

const STYLES: StylePattern[] = [
  {
    syntax: "secret",
    pattern: REQUEST_REF,
    target(m) {
      const parsed = parseSecretRef(m[1]!);
      if (!parsed.ok) return { error: `${m[0]}: ${parsed.error}` };
      if (parsed.ref.vault !== null) return { error: `${m[0]}: Named vaults are not available yet.` };
      return { path: parsed.ref.path, field: parsed.ref.field };
    },
  },
  {
    syntax: "op",
    pattern: /\{\{\s*(op:\/\/(?:[^{}\s]|\s+(?=[^{}\s]))*)\s*\}\}|op:\/\/[^\s"'`}]+/g,
    target: (m, _from, exists) => opTarget(m[1] ?? m[0], exists),
  },
  {
    syntax: "vault",
    pattern: /<path:([A-Za-z0-9_./-]+)#([A-Za-z0-9_.\-[\]"]+)>|(?<![A-Za-z0-9_{])vault:([A-Za-z0-9_./-]+)#([A-Za-z0-9_.\-[\]"]+)/g,
    target: (m) => vaultTarget(m[1] ?? m[3]!, m[2] ?? m[4]!),
  },
  {
    syntax: "dotted",
    pattern: /\$\{([A-Za-z0-9_-]+(?:\.[A-Za-z0-9_-]+)+)\}/g,
    target(m) {
      const parts = m[1]!.split(".");
      const path = `/${parts.slice(0, -1).join("/")}`;
      const bad = validateVaultPath(path);
      return bad ? { error: `${m[0]}: ${bad}` } : { path, field: [parts.at(-1)!] };
    },
  },
  {
    syntax: "dotenv",
    pattern: /\$\{([A-Za-z_][A-Za-z0-9_.-]*)\}/g,
    target: (m, from) => (from ? { path: from, field: [m[1]!] } : { error: `${m[0]}: \${NAME} is looked up in a secret; give it with --from /path.` }),
  },
];

/** The references of a text in the given styles, by position; earlier styles win where matches overlap. */
export function findRefs(text: string, styles: string | readonly string[], from: string | null = null, exists?: (path: string) => boolean): RefMatch[] {
  const wanted = parseStyles(styles);
  const kept: RefMatch[] = [];
  for (const style of STYLES) {
    if (!wanted.has(style.syntax)) continue;
    for (const m of text.matchAll(style.pattern)) {
      const start = m.index;
      const end = start + m[0].length;
      if (start > 0 && text[start - 1] === "\\") continue;
      if (kept.some((k) => start < k.to && k.from < end)) continue;
      kept.push({ from: start, to: end, text: m[0], syntax: style.syntax, target: style.target(m, from, exists) });
    }
  }
  return kept.sort((a, b) => a.from - b.from);
}

export interface Filled {
  text: string;
  paths: string[];
  mask: string[];
  problems: string[];
}

export function renderRefs(text: string, styles: string | readonly string[], lookup: ItemLookup, from: string | null = null): Filled {
  const out: Filled = { text: "", paths: [], mask: [], problems: [] };
  let at = 0;
  for (const match of findRefs(text, styles, from, (p) => !!lookup(p))) {
    out.text += text.slice(at, match.from);
    at = match.to;
    if ("error" in match.target) {
      out.problems.push(match.target.error);
      out.text += match.text;
      continue;
    }
    const ref = { vault: null, path: match.target.path, field: match.target.field };
    const r = resolveSecretRef(ref, lookup, { allowSecret: true });
    if (!r.ok) {
      const written = `${formatSecretRef(ref)}: `;
      out.problems.push(`${match.text}: ${r.message.startsWith(written) ? r.message.slice(written.length) : r.message}`);
      out.text += match.text;
      continue;
    }
    out.text += r.text;
    if (!out.paths.includes(ref.path)) out.paths.push(ref.path);
    if (r.secret) out.mask.push(...maskVariants(r.text));
  }
  out.text += text.slice(at);
  out.mask = uniqueLongestFirst(out.mask);
  return out;
}

/** An environment variable's name for a field label: db.password gives DB_PASSWORD, items[0] ITEMS_0. */
export function envName(label: string): string {
  const joined = label
    .replace(/\[(\d+)\]/g, "_$1")
    .replace(/\[("(?:[^"\\]|\\.)*")\]/g, (_m, quoted: string) => `_${JSON.parse(quoted) as string}`)
    .replace(/[^A-Za-z0-9_]+/g, "_");
  return trimRun(joined, "_").toUpperCase();
}

export interface SecretEnvRequest {
  from?: string | null;
  envFile?: string | null;
  pairs?: readonly [string, string][] | null;
  syntax?: string | readonly string[];
}

export interface SecretEnv {
  /** Variables in order of first appearance; a later value replaces an earlier one in place. */
  env: [string, string][];
  paths: string[];
  mask: string[];
  problems: string[];
}

/** The environment of a program run with secrets. */
export function buildSecretEnv(request: SecretEnvRequest, lookup: ItemLookup): SecretEnv {
  const syntax = request.syntax ?? "auto";
  const from = request.from ?? null;
  const env = new Map<string, string>();
  const paths: string[] = [];
  const mask: string[] = [];
  const problems: string[] = [];
  const addPath = (p: string) => void (paths.includes(p) || paths.push(p));
  const fill = (name: string, value: string) => {
    const filled = renderRefs(value, syntax, lookup, from);
    env.set(name, filled.text);
    filled.paths.forEach(addPath);
    mask.push(...filled.mask);
    problems.push(...filled.problems);
  };

  if (from) {
    const item = lookup(from);
    if (!item) problems.push(`--from ${from}: there is no such secret.`);
    else {
      for (const field of flattenFields(item)) {
        const name = envName(field.steps.length ? field.label : lastName(from)) || (field.steps.length ? "" : "VALUE");
        if (!name) {
          problems.push(`--from ${from}: the field ${fieldLabel(field.steps)} gives no variable name.`);
          continue;
        }
        const at = walk(item.value, field.steps);
        const text = valueText(at.found ? at.value : undefined);
        env.set(name, text);
        if (field.secret) mask.push(...maskVariants(text));
      }
      addPath(from);
    }
  }

  if (request.envFile) {
    request.envFile.split("\n").forEach((raw, index) => {
      const line = raw.endsWith("\r") ? raw.slice(0, -1) : raw;
      const trimmed = line.trim();
      if (!trimmed || trimmed.startsWith("#")) return;
      const m = /^\s*(?:export\s+)?([A-Za-z_][A-Za-z0-9_]*)\s*=(.*)$/.exec(line);
      // The line is not repeated: it may hold a value in the clear.
      if (!m) return void problems.push(`Not NAME=value: line ${index + 1}`);
      fill(m[1]!, envValue(m[2]!));
    });
  }

  for (const [name, value] of request.pairs ?? []) fill(name, value);
  return { env: [...env], paths, mask: uniqueLongestFirst(mask), problems };
}

/** An env-file value: trimmed, then unquoted, or cut before a blank and #. */
function envValue(raw: string): string {
  const value = raw.trim();
  const q = value[0];
  if (value.length >= 2 && (q === '"' || q === "'") && value.endsWith(q)) return value.slice(1, -1);
  const comment = /\s#/.exec(value);
  return comment ? value.slice(0, comment.index) : value;
}

export interface EditorRef {
  from: number;
  to: number;
  written: string;
  body: string;
  path: string | null;
  field: Step[] | null;
  error: string | null;
}

/** References for the notes editor: the auto styles, ${a.b.c} only when /a/b is an item. */
export function findRefsForEditor(text: string, exists: (path: string) => boolean): EditorRef[] {
  return findRefs(text, "auto", null, exists).flatMap((m): EditorRef[] => {
    if ("error" in m.target) return [{ from: m.from, to: m.to, written: m.text, body: "", path: null, field: null, error: m.target.error }];
    if (m.syntax === "dotted" && !exists(m.target.path)) return [];
    const written = formatSecretRef({ vault: null, ...m.target });
    const body = written.slice("{{secret:".length, -2);
    return [{ from: m.from, to: m.to, written, body, path: m.target.path, field: m.target.field, error: null }];
  });
}
