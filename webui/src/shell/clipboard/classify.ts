// Sorts copied text into the kinds the tools can open, first match first.
import { GATEWAY_KINDS } from "../../tools/kubernetes/kinds";
import type { OpenToolSource } from "../../common/openTool";
import { trimRun } from "../../common/trimRun";

export interface ClipboardTarget {
  tool: string;
  source?: OpenToolSource;
  /** Replaces the clipboard text for this tool. */
  text?: string;
  label?: string;
}

export interface ClipboardKind {
  id: string;
  label: string;
  targets: ClipboardTarget[];
  noteExt?: string;
}

export interface ClassifyOptions {
  on: boolean;
  minChars: number;
}

export const MAX_CLASSIFY_LENGTH = 2_097_152;

const t = (...tools: string[]): ClipboardTarget[] => tools.map((tool) => ({ tool }));

// ---- rule 1: data files -------------------------------------------------

interface DataRow {
  id: string;
  pattern: RegExp;
  label: string;
  tools: string[];
}

const DATA_ROWS: readonly DataRow[] = [
  { id: "parquet", pattern: /\.parquet$/i, label: "Parquet file", tools: ["parquet-viewer", "sql-workbench"] },
  { id: "csv", pattern: /\.(csv|tsv|tab|psv)(\.(gz|zst))?$/i, label: "Delimited text file", tools: ["csv-editor", "sql-workbench"] },
  { id: "jsonl", pattern: /\.(jsonl|ndjson)(\.(gz|zst))?$/i, label: "JSONL file", tools: ["jsonl-editor", "sql-workbench"] },
  { id: "json-file", pattern: /\.json(\.(gz|zst))?$/i, label: "JSON file", tools: ["json-explorer", "sql-workbench"] },
  { id: "excel", pattern: /\.xlsx$/i, label: "Excel file", tools: ["sql-workbench"] },
  { id: "database", pattern: /\.(duckdb|sqlite|sqlite3|db)$/i, label: "Database file", tools: ["sql-workbench"] },
];

export function fileNameOf(text: string): string {
  const cut = text.search(/[?#]/);
  const base = trimRun(cut >= 0 ? text.slice(0, cut) : text, "/\\", "end");
  const slash = Math.max(base.lastIndexOf("/"), base.lastIndexOf("\\"));
  return base.slice(slash + 1);
}

function dataFile(text: string): ClipboardKind | null {
  const isUrl = /^https?:\/\//i.test(text) && !/\s/.test(text);
  const isPath = !isUrl && !text.includes("\n") && (text.startsWith("/") || /^[A-Za-z]:\\/.test(text));
  if (!isUrl && !isPath) return null;
  const name = fileNameOf(text);
  const row = DATA_ROWS.find((r) => (isUrl && r.id === "database" ? /\.duckdb$/i.test(name) : r.pattern.test(name)));
  if (!row) return null;
  const source: OpenToolSource = isUrl ? { kind: "url", url: text } : { kind: "local", path: text };
  return {
    id: `${row.id}-${isUrl ? "url" : "path"}`,
    label: `${row.label} ${isUrl ? "URL" : "path"}`,
    targets: row.tools.map((tool) => ({ tool, source })),
  };
}

// ---- rule 2: Kubernetes manifests --------------------------------------

const K8S_BUILDERS: Readonly<Record<string, string>> = {
  Secret: "secrets",
  ConfigMap: "configmap",
  CronJob: "cronjob",
  Service: "service",
  Deployment: "deployment",
  Pod: "pod",
  Ingress: "ingress",
  ...Object.fromEntries(GATEWAY_KINDS.map((k) => [k, "gateway-api"])),
};

/** The manifest's kind name, `List` included; null when the text is no manifest. */
export function k8sKindName(text: string): string | null {
  if (text.startsWith("{")) {
    if (!/"apiVersion"\s*:\s*"[^"]+"/.test(text)) return null;
    return /"kind"\s*:\s*"(\w+)"/.exec(text)?.[1] ?? null;
  }
  if (!/^apiVersion:[ \t]*\S/m.test(text)) return null;
  return /^kind:[ \t]*["']?(\w+)["']?[ \t]*$/m.exec(text)?.[1] ?? null;
}

function k8s(text: string): ClipboardKind | null {
  const name = k8sKindName(text);
  if (!name || name === "List") return null;
  const json = text.startsWith("{");
  const builder = K8S_BUILDERS[name];
  const targets = [...(builder ? t(builder) : []), ...(json ? [] : t("yaml-formatter"))];
  return { id: "k8s", label: `Kubernetes ${name}`, targets, noteExt: json ? "json" : "yaml" };
}

// ---- rule 3: scripts and settings files --------------------------------

const DOCKER_INSTRUCTION = /^(FROM|RUN|CMD|LABEL|EXPOSE|ENV|ADD|COPY|ENTRYPOINT|VOLUME|USER|WORKDIR|ARG|ONBUILD|STOPSIGNAL|HEALTHCHECK|SHELL|MAINTAINER)\s/i;
const SHELL_KEYWORD =
  /^(if|then|else|elif|fi|for|while|until|do|done|case|esac|function|echo|printf|return|exit|source|set|local|read|cd|sudo|apt|apt-get|brew|yum|dnf|apk|npm|npx|yarn|pnpm|pip|pip3|python|python3|docker|kubectl|helm|terraform|aws|gcloud|az|git|curl|wget|chmod|chown|mkdir|rm|cp|mv|ln|ls|cat|grep|sed|awk|tar|make|export|systemctl|ssh|scp)(?![\w-])/;
const ASSIGNMENT = /^(export\s+)?[\w.-]+\s*=/;
const ENV_ASSIGNMENT = /^(export\s+)?[A-Za-z_]\w*\s*=/;

export type ScriptKind = "bash" | "dockerfile" | "env" | "properties";

function significantLines(text: string): string[] {
  const out: string[] = [];
  let openQuote: string | null = null;
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (openQuote) {
      if (line.includes(openQuote)) openQuote = null;
      continue;
    }
    if (line === "" || line.startsWith("#") || line.startsWith("!")) continue;
    out.push(line);
    const m = /^[\w.-]+\s*=\s*(["'])(.*)$/.exec(line);
    if (m && !m[2].includes(m[1])) openQuote = m[1];
  }
  return out;
}

export function detectScript(text: string): ScriptKind | null {
  const first = text.trimStart().split(/\r?\n/, 1)[0];
  if (first.startsWith("#!")) return /\b(sh|bash|zsh|ksh|dash)\b/.test(first) ? "bash" : null;
  const lines = significantLines(text);
  if (lines.length < 2) return null;
  const share = (n: number) => n / lines.length;
  if (/^(FROM|ARG)\s/i.test(lines[0]) && share(lines.filter((l) => DOCKER_INSTRUCTION.test(l)).length) >= 0.3) return "dockerfile";
  const shellLines = lines.filter((l) => SHELL_KEYWORD.test(l) || /\(\)\s*\{/.test(l) || l.endsWith(";;")).length;
  if (shellLines >= 2 && share(shellLines) >= 0.3) return "bash";
  if (share(lines.filter((l) => ASSIGNMENT.test(l)).length) >= 0.9) {
    const env = lines.every((l) => ENV_ASSIGNMENT.test(l)) && !lines.some((l) => /^[\w-]+\./.test(l));
    return env ? "env" : "properties";
  }
  return null;
}

const SCRIPT_LABELS: Record<ScriptKind, string> = { bash: "Shell script", dockerfile: "Dockerfile", env: ".env file", properties: "Properties file" };

// ---- rules 4 to 6: HTML, CSS and JavaScript ----------------------------

const HTML_CLOSING = /<\/(div|p|span|body|head|section|main|nav|ul|ol|li|a|table|form|button|script|style)\s*>/i;

export function isHtml(text: string): boolean {
  if (/^(<!doctype html|<html[\s>])/i.test(text)) return true;
  return text.startsWith("<") && HTML_CLOSING.test(text);
}

function isCss(text: string): boolean {
  if (/\b(function|const|let|var|return)\b/.test(text) || text.includes("=>")) return false;
  return /(^|\n)[ \t]*[^\s{};][^{};\n]*\{(?:[^{}]*[^\w{}-])?[\w-]+\s*:\s*[^;{}\s][^{}]*\}/.test(text);
}

const JS_SIGNS = [
  /\b(const|let|var)\s+[\w$[{]/,
  /\bfunction\s*(?:[\w$]+\s*)?\(/,
  /\)\s*=>/,
  /\bimport\s+[\w${},*](?:[\w${},*]|\s+(?=[\w${},*]))*\s+from\s+["'][^"']+["']/,
  /\bexport\s+(default|const|function|class)\b/,
  /\bconsole\.\w+\(/,
  /\brequire\(\s*["'][^"']+["']\s*\)/,
];

function isJs(text: string): boolean {
  return (text.includes("\n") || text.includes(";")) && JS_SIGNS.some((r) => r.test(text));
}

// ---- rules 7 to 24: single-value kinds ---------------------------------

const JWT = /^eyJ[\w-]*\.eyJ[\w-]*\.[\w-]*$/;

function isJson(text: string): boolean {
  if (!text.startsWith("[") && !text.startsWith("{")) return false;
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
}

function isTimestamp(text: string): boolean {
  if (!/^(\d{10}|\d{13})$/.test(text)) return false;
  const ms = text.length === 13 ? Number(text) : Number(text) * 1000;
  return ms >= 1_000_000_000_000 && ms < 4_102_444_800_000;
}

const DATETIME = /^\d{4}-\d{1,2}-\d{1,2}[T ]\d{1,2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:?\d{2})?$/;
const OCTET = "(25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)";
const CIDR = new RegExp(`^${OCTET}(\\.${OCTET}){3}/(3[0-2]|[12]?\\d)$`);
const COLOR = /^(#([\da-f]{3,4}|[\da-f]{6}|[\da-f]{8})|(rgba?|hsla?|hwb|lab|lch|oklab|oklch)\([\d.%\-,/\s]*\))$/i;
const NUMBER = /^0(x[\da-f]+|b[01]+|o[0-7]+)$/i;
const CRON_MACRO = /^@(yearly|annually|monthly|weekly|daily|midnight|hourly|reboot)$/;
const CRON_FIELD = /^(\*|\?|\*\/\d+|L|LW|\d+[LW]|\d+#\d+|[\dA-Za-z]+([-/,#][\dA-Za-z*]+)*)$/;

function isCron(text: string): boolean {
  if (text.includes("\n")) return false;
  if (CRON_MACRO.test(text)) return true;
  const fields = text.split(/\s+/);
  if (fields.length < 5 || fields.length > 7) return false;
  return fields.every((f) => CRON_FIELD.test(f)) && fields.some((f) => /[*?/]/.test(f));
}

const SQL_START = /^(SELECT|INSERT\s+INTO|UPDATE|DELETE\s+FROM|WITH|CREATE\s+TABLE|CREATE\s+INDEX|CREATE\s+VIEW|CREATE\s+OR|ALTER\s+TABLE|DROP\s+TABLE)\b/i;

function isXml(text: string): boolean {
  if (text.startsWith("<?xml")) return true;
  return /^<[A-Za-z_][\w:.-]*[\s>/]/.test(text) && /(<\/[\w:.-]+\s*>|\/>)\s*$/.test(text);
}

const YAML_KEY = /^(- )?[\w.-]+:(\s|$)/;

function isYaml(text: string): boolean {
  const lines = text.split(/\r?\n/).filter((l) => l.trim() !== "" && !l.trimStart().startsWith("#"));
  if (lines.length < 2) return false;
  const trimmed = lines.map((l) => l.trim());
  if (!trimmed.some((l) => YAML_KEY.test(l))) return false;
  if (trimmed.some((l) => l === "---")) return true;
  return trimmed.filter((l) => YAML_KEY.test(l) || l.startsWith("- ")).length / lines.length > 0.7;
}

function isBase64(text: string): boolean {
  const s = text.replace(/\s+/g, "");
  if (s.length < 16 || s.length % 4 !== 0 || !/^[A-Za-z0-9+/]+={0,2}$/.test(s)) return false;
  if (!/[a-z]/.test(s) || !/[A-Z]/.test(s) || !/\d/.test(s)) return false;
  let decoded: string;
  try {
    const bin = atob(s);
    const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
    decoded = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return false;
  }
  const chars = [...decoded];
  if (chars.length === 0) return false;
  const printable = chars.filter((c) => /[ -~\t\n\r]/.test(c) || c.codePointAt(0)! >= 0xa0).length;
  return printable / chars.length > 0.9;
}

const NOT_MARKDOWN = new Set([
  "shell-bash",
  "shell-dockerfile",
  "shell-env",
  "shell-properties",
  "html",
  "css",
  "js",
  "json",
  "xml",
  "yaml",
  "sql",
  "k8s",
  "curl",
]);

function isMarkdown(text: string): boolean {
  if (!text.includes("\n")) return false;
  return /^#{1,6} \S/m.test(text) || /^```/m.test(text) || /^[-*] \[[ xX]\] /m.test(text) || /\[[^[\]\n]+\]\([^)\s]+\)/.test(text);
}

/** The kinds of the copied text, first match first. */
export function classifyClipboard(raw: string, options: ClassifyOptions): ClipboardKind[] {
  if (raw.length > MAX_CLASSIFY_LENGTH) return [];
  const text = raw.trim();
  if (text === "") return [];
  const kinds: ClipboardKind[] = [];
  const add = (kind: ClipboardKind | null) => {
    if (kind && kind.targets.length > 0 && !kinds.some((k) => k.id === kind.id)) kinds.push(kind);
  };
  const simple = (id: string, label: string, tools: string[], noteExt?: string): ClipboardKind => ({ id, label, targets: t(...tools), noteExt });

  add(dataFile(text));
  add(k8s(text));
  const script = text.includes("\n") || text.startsWith("#!") ? detectScript(text) : null;
  if (script) add(simple(`shell-${script}`, SCRIPT_LABELS[script], ["shell-formatter"], script === "bash" ? "sh" : "txt"));
  const html = isHtml(text);
  if (!html && isCss(text)) add(simple("css", "CSS", ["css-formatter"], "css"));
  if (!html && !script && isJs(text)) add(simple("js", "JavaScript", ["js-formatter"], "js"));
  if (/^curl\s+\S/.test(text)) add(simple("curl", "cURL command", ["api-client"]));
  if (JWT.test(text)) add(simple("jwt", "JWT", ["jwt-debugger"]));
  else {
    const bearer = /^bearer\s+(\S+)$/i.exec(text);
    if (bearer && JWT.test(bearer[1])) add({ id: "jwt", label: "JWT", targets: [{ tool: "jwt-debugger", text: bearer[1] }] });
  }
  if (/-----BEGIN (CERTIFICATE|TRUSTED CERTIFICATE|X509 CRL)-----/.test(text)) add(simple("certificate", "Certificate", ["cert-ppk-decoder"]));
  if (/^otpauth:\/\/totp\//i.test(text)) add(simple("totp", "2FA (TOTP) secret", ["totp-generator", "qr-code"]));
  const json = isJson(text);
  if (json) add(simple("json", "JSON", ["json-formatter", "json-explorer"], "json"));
  if (/^[\da-f]{8}-[\da-f]{4}-[\da-f]{4}-[\da-f]{4}-[\da-f]{12}$/i.test(text)) add(simple("uuid", "UUID", ["id-generator"]));
  else if (/^[0-7][0-9a-hjkmnp-tv-z]{25}$/i.test(text) && /\d/.test(text)) add(simple("ulid", "ULID", ["id-generator"]));
  if (isTimestamp(text)) add(simple("timestamp", "Unix timestamp", ["datetime-converter"]));
  if (DATETIME.test(text)) add(simple("datetime", "Date and time", ["datetime-converter"]));
  if (CIDR.test(text)) add(simple("cidr", "CIDR range", ["cidr-calculator"]));
  if (COLOR.test(text)) add(simple("color", "Color", ["color-converter"]));
  if (NUMBER.test(text)) add(simple("number", "Number", ["number-base-converter"]));
  if (isCron(text)) add(simple("cron", "Cron expression", ["cron-parser"]));
  if (/^([\da-f]{32}|[\da-f]{40}|[\da-f]{64}|[\da-f]{96}|[\da-f]{128})$/i.test(text)) add(simple("digest", "Hash digest", ["hash-generator"]));
  if (!/\s/.test(text) && (/^https?:\/\/[^\s/?#]/.test(text) || (text.match(/%[\da-f]{2}/gi)?.length ?? 0) >= 2)) {
    add(text.startsWith("http") ? simple("url", "URL", ["url-tool", "qr-code"]) : simple("url-encoded", "URL-encoded text", ["url-tool"]));
  }
  if (html) add(simple("html", "HTML", ["html-formatter"], "html"));
  else if (isXml(text)) add(simple("xml", "XML", ["xml-formatter"], "xml"));
  if (SQL_START.test(text)) add(simple("sql", "SQL", ["sql-formatter"], "sql"));
  if (!json && !script && k8sKindName(text) === null && isYaml(text)) add(simple("yaml", "YAML", ["yaml-formatter"], "yaml"));
  if (isBase64(text)) add(simple("base64", "Base64", ["base64-converter"]));
  if (!kinds.some((k) => NOT_MARKDOWN.has(k.id)) && isMarkdown(text)) add(simple("markdown", "Markdown", ["markdown-viewer"], "md"));
  if (kinds.length === 0 && options.on && text.length >= options.minChars) {
    add({ id: "text", label: "Text", targets: [{ tool: "my-notes", label: "Clipboard.md" }], noteExt: "md" });
  }
  return kinds;
}
