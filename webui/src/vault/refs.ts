// Secret references: {{secret:/path#field}} names a vault value without
// holding it. Parsing and writing them, resolving them against the vault,
// and the variants of a Secret value that output must be masked for.
import { fieldLabel, isSecretPointer, pointerOf, walk, type Step } from "./fields";
import { hostAllowed, normalizeHost } from "./hosts";
import { validateVaultPath } from "./paths";
import { trimRun } from "../common/trimRun";
import type { Json, VaultItem } from "./types";

export interface SecretRef {
  vault: string | null;
  path: string;
  /** Steps of the field, or null for the whole value. */
  field: Step[] | null;
}

export type ItemLookup = (path: string) => VaultItem | undefined;
type Parsed<T> = ({ ok: true } & T) | { ok: false; error: string };

const NAME = /^[A-Za-z0-9_-]+/;
const INDEX = /^(0|[1-9]\d*)$/;

/** The steps of a field text such as db.password, items[0] or ["a b"].c */
export function parseFieldPath(text: string): Parsed<{ steps: Step[] }> {
  if (text === "") return { ok: false, error: "Nothing after #: name a field, e.g. #region." };
  const steps: Step[] = [];
  let i = 0;
  const needName = (): string | null => {
    const name = NAME.exec(text.slice(i))?.[0];
    if (!name) return null;
    i += name.length;
    return name;
  };
  const noName = () => ({
    ok: false as const,
    error: `Expected a name at "${i < text.length ? text.slice(i) : "the end"}" (quote other names: ["a b"]).`,
  });
  while (i < text.length) {
    if (text[i] === "[") {
      if (text[i + 1] === '"') {
        let j = i + 2;
        while (j < text.length && text[j] !== '"') j += text[j] === "\\" ? 2 : 1;
        if (j >= text.length) return { ok: false, error: `Unclosed [ in "${text}".` };
        let name: unknown;
        try {
          name = JSON.parse(text.slice(i + 1, j + 1));
        } catch {
          return { ok: false, error: `Bad quoted name in "${text}".` };
        }
        if (text[j + 1] !== "]") return { ok: false, error: `Expected ] after the quoted name in "${text}".` };
        steps.push(name as string);
        i = j + 2;
      } else {
        const close = text.indexOf("]", i);
        if (close < 0) return { ok: false, error: `Unclosed [ in "${text}".` };
        const content = text.slice(i + 1, close);
        if (!INDEX.test(content)) {
          return { ok: false, error: `[${content}]: an index is a whole number; quote a name: ["${content}"].` };
        }
        steps.push(Number(content));
        i = close + 1;
      }
    } else if (steps.length === 0) {
      const name = needName();
      if (name === null) return noName();
      steps.push(name);
    } else if (text[i] === ".") {
      i++;
      const name = needName();
      if (name === null) return noName();
      steps.push(name);
    } else {
      return { ok: false, error: `Expected . or [ at "${text.slice(i)}".` };
    }
  }
  return { ok: true, steps };
}

/** What stands between `secret:` and `}}`: [vault:]/path[#field] */
export function parseSecretRef(body: string): Parsed<{ ref: SecretRef }> {
  const text = body.trim();
  const colon = text.indexOf(":");
  const hash = text.indexOf("#");
  let vault: string | null = null;
  let rest = text;
  if (colon > 0 && (hash < 0 || colon < hash) && !text.startsWith("/")) {
    vault = text.slice(0, colon);
    if (!/^[A-Za-z0-9_-]+$/.test(vault)) return { ok: false, error: `"${vault}" is not a vault name.` };
    rest = text.slice(colon + 1);
  }
  const cut = rest.indexOf("#");
  const path = cut < 0 ? rest : rest.slice(0, cut);
  const bad = validateVaultPath(path);
  if (bad) return { ok: false, error: bad };
  if (cut < 0) return { ok: true, ref: { vault, path, field: null } };
  const field = parseFieldPath(rest.slice(cut + 1));
  return field.ok ? { ok: true, ref: { vault, path, field: field.steps } } : field;
}

export function formatSecretRef(ref: SecretRef): string {
  const field = ref.field && ref.field.length ? `#${fieldLabel(ref.field)}` : "";
  return `{{secret:${ref.vault ? `${ref.vault}:` : ""}${ref.path}${field}}}`;
}

export type Resolution =
  { ok: true; text: string; value: Json; secret: boolean } | { ok: false; reason: "named-vault" | "no-item" | "no-field" | "secret"; message: string };

export const valueText = (value: Json | undefined) => (typeof value === "string" ? value : (JSON.stringify(value) ?? "null"));

export function resolveSecretRef(ref: SecretRef, lookup: ItemLookup, { allowSecret = false } = {}): Resolution {
  const written = formatSecretRef(ref);
  if (ref.vault !== null) {
    return { ok: false, reason: "named-vault", message: `${written}: named vaults are not available yet; use /path.` };
  }
  const item = lookup(ref.path);
  if (!item) return { ok: false, reason: "no-item", message: `${written}: there is no secret ${ref.path}.` };
  const steps = ref.field ?? [];
  const at = walk(item.value, steps);
  if (!at.found) {
    return { ok: false, reason: "no-field", message: `${written}: ${ref.path} has no field ${fieldLabel(steps)}.` };
  }
  const secret = isSecretPointer(item.secret, pointerOf(steps));
  if (secret && !allowSecret) return { ok: false, reason: "secret", message: `${written} is Secret.` };
  return { ok: true, text: valueText(at.value), value: at.value, secret };
}

/** Unique texts, longest first, so a longer one is masked before a shorter one inside it. */
export function uniqueLongestFirst(texts: Iterable<string>): string[] {
  return [...new Set(texts)].sort((a, b) => b.length - a.length || (a < b ? -1 : a > b ? 1 : 0));
}

const utf8 = (text: string) => new TextEncoder().encode(text);

export function base64Utf8(text: string): string {
  let binary = "";
  for (const byte of utf8(text)) binary += String.fromCharCode(byte);
  return btoa(binary);
}

const hex = (byte: number) => `%${byte.toString(16).toUpperCase().padStart(2, "0")}`;

/**
 * A secret as it goes into a part of an address (the user part, a path
 * segment, a query name or value): every byte of its UTF-8 other than
 * letters, digits and - _ . ~ percent-encoded, so no character of it can end
 * the part or the address, the URL reader leaves it as it is in every part,
 * and the server decodes exactly the value. A lone surrogate, which UTF-8
 * cannot hold, goes as U+FFFD.
 */
export function percentEncoded(text: string, keep = ""): string {
  let out = "";
  for (const byte of utf8(text)) {
    const c = String.fromCharCode(byte);
    out += /[A-Za-z0-9\-_.~]/.test(c) || keep.includes(c) ? c : hex(byte);
  }
  return out;
}

const lowerEscapes = (text: string) => text.replace(/%[0-9A-F]{2}/g, (e) => e.toLowerCase());
const u4 = (code: number, upper: boolean) => {
  const digits = code.toString(16).padStart(4, "0");
  return `\\u${upper ? digits.toUpperCase() : digits}`;
};

/**
 * The inside of a JSON string as one encoder or another writes it: `nonAscii`
 * as it is or as \uXXXX escapes (lower- or upper-case hex), "/" as it is or
 * as "\/", < > & as they are or as \u003c-style escapes; or, with `all`,
 * every character as a \uXXXX escape.
 */
function jsonForm(text: string, o: { nonAscii: "keep" | "lower" | "upper"; slash: boolean; html: boolean; all?: boolean }): string {
  let out = "";
  for (const ch of JSON.stringify(text)
    .slice(1, -1)
    .match(/\\u[0-9a-fA-F]{4}|\\.|[\s\S]/g) ?? []) {
    const code = ch.charCodeAt(0);
    if (o.all) {
      const plain = ch.length === 1 ? ch : (JSON.parse(`"${ch}"`) as string);
      for (let i = 0; i < plain.length; i++) out += u4(plain.charCodeAt(i), o.nonAscii === "upper");
    } else if (ch.length === 1 && code > 0x7e && o.nonAscii !== "keep") out += u4(code, o.nonAscii === "upper");
    else if (ch === "/" && o.slash) out += "\\/";
    else if ((ch === "<" || ch === ">" || ch === "&") && o.html) out += u4(code, false);
    else out += ch;
  }
  return out;
}

const HTML_ENTITIES: Record<string, Record<string, string>> = {
  // Python's html.escape, Go's html.EscapeString, PHP's htmlspecialchars.
  python: { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#x27;" },
  go: { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&#34;", "'": "&#39;" },
  php: { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#039;" },
};
const htmlForm = (text: string, table: Record<string, string>) => text.replace(/[&<>"']/g, (c) => table[c]!);

const bytesHex = (text: string) => [...utf8(text)].map((b) => b.toString(16).padStart(2, "0")).join("");
const unpadded = (b64: string) => trimRun(b64, "=", "end");
const urlSafe = (b64: string) => b64.replaceAll("+", "-").replaceAll("/", "_");

/**
 * Every form a Secret value may take in output, one row per encoding that
 * ordinary servers and tools write it in. `short` rows are made for values
 * of any length (each form still at least 4 characters); the others only
 * for values of at least 4 characters, so that the encodings of a short
 * secret (a hex run, a padded Base64 tail) never mask unrelated text.
 */
export const MASK_FORMS: readonly { form: string; short?: true; of: (text: string) => string }[] = [
  { form: "as it is", short: true, of: (t) => t },
  { form: "Base64", short: true, of: base64Utf8 },
  { form: "Base64 unpadded", of: (t) => unpadded(base64Utf8(t)) },
  { form: "base64url", of: (t) => urlSafe(base64Utf8(t)) },
  { form: "base64url unpadded", of: (t) => unpadded(urlSafe(base64Utf8(t))) },
  { form: "hex", of: bytesHex },
  { form: "HEX", of: (t) => bytesHex(t).toUpperCase() },
  { form: "JSON string", short: true, of: (t) => JSON.stringify(t).slice(1, -1) },
  { form: "JSON, non-ASCII as \\u (lower-case hex)", of: (t) => jsonForm(t, { nonAscii: "lower", slash: false, html: false }) },
  { form: "JSON, non-ASCII as \\u (upper-case hex)", of: (t) => jsonForm(t, { nonAscii: "upper", slash: false, html: false }) },
  { form: "JSON, / as \\/", of: (t) => jsonForm(t, { nonAscii: "keep", slash: true, html: false }) },
  { form: "JSON, / as \\/ and non-ASCII as \\u", of: (t) => jsonForm(t, { nonAscii: "lower", slash: true, html: false }) },
  { form: "JSON, < > & as \\u003c", of: (t) => jsonForm(t, { nonAscii: "keep", slash: false, html: true }) },
  { form: "JSON, < > & and non-ASCII as \\u", of: (t) => jsonForm(t, { nonAscii: "lower", slash: false, html: true }) },
  { form: "JSON, every character as \\u", of: (t) => jsonForm(t, { nonAscii: "lower", slash: false, html: false, all: true }) },
  { form: "JSON, every character as \\U", of: (t) => jsonForm(t, { nonAscii: "upper", slash: false, html: false, all: true }) },
  { form: "HTML entities (html.escape)", of: (t) => htmlForm(t, HTML_ENTITIES.python!) },
  { form: "HTML entities (&#39;)", of: (t) => htmlForm(t, HTML_ENTITIES.go!) },
  { form: "HTML entities (&#039;)", of: (t) => htmlForm(t, HTML_ENTITIES.php!) },
  { form: "percent-encoded", short: true, of: (t) => percentEncoded(t) },
  { form: "percent-encoded, + for blanks", short: true, of: (t) => percentEncoded(t).replaceAll("%20", "+") },
  { form: "percent-encoded, lower-case hex", of: (t) => lowerEscapes(percentEncoded(t)) },
  { form: "percent-encoded, lower-case hex, + for blanks", of: (t) => lowerEscapes(percentEncoded(t)).replaceAll("%20", "+") },
  { form: "percent-encoded, / as it is", of: (t) => percentEncoded(t, "/") },
  { form: "percent-encoded, / as it is, lower-case hex", of: (t) => lowerEscapes(percentEncoded(t, "/")) },
  {
    form: "URI component",
    short: true,
    of: (t) => {
      try {
        return encodeURIComponent(t);
      } catch {
        return ""; // a lone surrogate has no URI-component form
      }
    },
  },
];

/**
 * The forms a Secret value may take in output (`MASK_FORMS`), duplicates
 * dropped, longest first. Forms shorter than 4 characters are not masked
 * (too short to mask without masking unrelated text), so a Secret of one to
 * three characters may show as it is; only its longer forms are masked.
 */
export function maskVariants(text: string): string[] {
  const forms = MASK_FORMS.filter((row) => row.short || [...text].length >= 4).map((row) => row.of(text));
  return uniqueLongestFirst(forms.filter((v) => v.length >= 4));
}

export interface RequestRef {
  from: number;
  to: number;
  body: string;
  inner: string;
  parsed: ReturnType<typeof parseSecretRef>;
}

// The body runs to the closing braces; readers trim it.
export const REQUEST_REF = /\{\{\s*(?:secret|vault):([^{}]*)\}\}/g;

/** The {{secret:…}} and {{vault:…}} references of a text; one after a backslash is not a reference. */
export function findRequestRefs(text: string): RequestRef[] {
  const out: RequestRef[] = [];
  for (const m of text.matchAll(REQUEST_REF)) {
    const from = m.index;
    if (from > 0 && text[from - 1] === "\\") continue;
    const body = m[1]!.trimEnd();
    out.push({ from, to: from + m[0].length, body, inner: m[0].slice(2, -2).trim(), parsed: parseSecretRef(body) });
  }
  return out;
}

export interface RequestSecrets {
  /** [reference text, value text, true]: each variable may carry a Secret value. */
  vars: [string, string, true][];
  paths: string[];
  mask: string[];
  problems: string[];
}

/** The values a request will be sent with, the items they come from and what to mask. */
export function collectRequestSecrets(texts: readonly string[], lookup: ItemLookup): RequestSecrets {
  const seen = new Set<string>();
  const out: RequestSecrets = { vars: [], paths: [], mask: [], problems: [] };
  const mask: string[] = [];
  for (const text of texts) {
    for (const ref of findRequestRefs(text)) {
      if (seen.has(ref.inner)) continue;
      seen.add(ref.inner);
      if (!ref.parsed.ok) {
        out.problems.push(`{{${ref.inner}}}: ${ref.parsed.error}`);
        continue;
      }
      const r = resolveSecretRef(ref.parsed.ref, lookup, { allowSecret: true });
      if (!r.ok) {
        out.problems.push(r.message);
        continue;
      }
      out.vars.push([ref.inner, r.text, true]);
      if (!out.paths.includes(ref.parsed.ref.path)) out.paths.push(ref.parsed.ref.path);
      if (r.secret) mask.push(...maskVariants(r.text));
    }
  }
  out.mask = uniqueLongestFirst(mask);
  return out;
}

/** The paths whose items may not go (now) to the origin of `url` (an address, or an origin as `originText` writes it). */
export function pendingHostPaths(paths: readonly string[], url: string, lookup: ItemLookup, now = Date.now()): string[] {
  return paths.filter((path) => {
    const item = lookup(path);
    return !item || !hostAllowed(item, url, now);
  });
}

export function hostApprovalText(requests: readonly { host: string; paths: readonly string[] }[]): string {
  const lines = requests.map(({ host, paths }) => {
    const refs = paths.map((path) => formatSecretRef({ vault: null, path, field: null })).join(", ");
    return `Send ${refs} to ${normalizeHost(host)}?`;
  });
  lines.push("Approving allows the host for each secret for the days set on it (30 unless changed); it can be removed in My Secrets.");
  return lines.join("\n");
}
