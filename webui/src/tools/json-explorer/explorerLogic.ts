// The inspector page's rules: sizes, labels, names, the line-page cache and
// the mapping of the scroll bar onto line numbers.
import type { DocStatus, PathSegment } from "./explorerClient";

export const EDITOR_LIMIT = 53477376;
export const POLL_MS = 200;
export const INSPECT_MAX_TEXT = 2097152;
export const INSPECT_MAX_CHILDREN = 200;
export const LINES_PER_READ = 400;
export const PAGES_KEPT = 40;
export const ROW_HEIGHT = 18;
export const SCROLL_CAP = 6_000_000;
export const SEARCH_MAX_HITS = 5000;
export const SEARCH_DELAY_MS = 300;
export const EXPLAINED_KEY = "fennowick:json-large-explained";

export const LAYOUTS = [
  ["2", "2 spaces"],
  ["4", "4 spaces"],
  ["tab", "Tab"],
  ["minify", "Minify"],
] as const;

const PHASE_LABELS: Record<string, string> = {
  downloading: "Downloading",
  validating: "Validating",
  formatting: "Formatting",
  indexing: "Indexing lines",
  converting: "Writing JSONL",
};

export function isWorking(phase: string): boolean {
  return phase in PHASE_LABELS;
}

/** The line count of a document that is ready to browse, else 0. */
export function readyLines(status: DocStatus | null): number {
  return status?.phase === "ready" && status.output ? status.output.lines : 0;
}

export function phaseLabel(phase: string): string {
  return PHASE_LABELS[phase] ?? "Working";
}

export function sizeLabel(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(1)} MB`;
  return `${(bytes / 1024 ** 3).toFixed(2)} GB`;
}

export function seconds(ms: number): string {
  return (ms / 1000).toFixed(1);
}

/** The status's name without a JSON-ish or text extension. */
export function documentName(name: string): string {
  return name.replace(/\.(json|json5|jsonc|txt)$/i, "");
}

function pad(n: number): string {
  return String(n).padStart(2, "0");
}

/** Parts joined by hyphens, then the local date and time, then the extension. */
export function suggestedFileName(parts: string[], extension: string, now = new Date()): string {
  const stamp = `${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}-${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}`;
  return [...parts.filter((p) => p !== ""), stamp].join("-") + "." + extension;
}

/** The file-name part for a section: the last segment, cleaned, or "root". */
export function sectionName(path: PathSegment[]): string {
  if (path.length === 0) return "root";
  return String(path[path.length - 1]).replace(/[^A-Za-z0-9_.-]+/g, "_");
}

const IDENTIFIER = /^[A-Za-z_$][A-Za-z0-9_$]*$/;

/** "$" followed by a step per segment. */
export function pathLabel(path: PathSegment[]): string {
  let out = "$";
  for (const segment of path) {
    if (typeof segment === "number") out += `[${segment}]`;
    else if (IDENTIFIER.test(segment)) out += `.${segment}`;
    else out += `["${segment.replace(/\\/g, "\\\\").replace(/"/g, '\\"')}"]`;
  }
  return out;
}

export function segmentLabel(segment: PathSegment): string {
  return typeof segment === "number" ? `[${segment}]` : segment;
}

/** Where the caret under an error line stands, in characters from the shown text's start. */
export function caretOffset(column: number, startColumn: number): number {
  return Math.max(0, column - startColumn) + (startColumn > 1 ? 1 : 0);
}

/**
 * Line pages held by the line view, least recently used first; at most
 * `keep` pages stay.
 */
export class PageCache<T> {
  private readonly pages = new Map<number, T>();
  constructor(private readonly keep = PAGES_KEPT) {}

  get(page: number): T | undefined {
    const value = this.pages.get(page);
    if (value !== undefined) {
      this.pages.delete(page);
      this.pages.set(page, value);
    }
    return value;
  }

  has(page: number): boolean {
    return this.pages.has(page);
  }

  set(page: number, value: T): void {
    this.pages.delete(page);
    this.pages.set(page, value);
    while (this.pages.size > this.keep) this.pages.delete(this.pages.keys().next().value as number);
  }

  clear(): void {
    this.pages.clear();
  }

  get size(): number {
    return this.pages.size;
  }
}

/** The pages of `LINES_PER_READ` lines that rows first…first+count−1 fall in, clipped to the document. */
export function pagesFor(first: number, count: number, lines: number): number[] {
  if (lines <= 0) return [];
  const last = Math.min(lines - 1, first + count - 1);
  const pages: number[] = [];
  for (let p = Math.floor(first / LINES_PER_READ); p <= Math.floor(last / LINES_PER_READ); p++) pages.push(p);
  return pages;
}

/** The scroll geometry of a document of `lines` lines in a pane of `viewport` px. */
export function scrollHeight(lines: number): number {
  return Math.min(lines * ROW_HEIGHT, SCROLL_CAP);
}

/** The first visible line for a scroll position. */
export function lineAtScroll(scrollTop: number, lines: number, viewport: number): number {
  const full = lines * ROW_HEIGHT;
  if (full <= SCROLL_CAP) return Math.max(0, Math.floor(scrollTop / ROW_HEIGHT));
  const visible = Math.floor(viewport / ROW_HEIGHT);
  const range = Math.max(1, SCROLL_CAP - viewport);
  const lastFirst = Math.max(0, lines - visible);
  return Math.min(lastFirst, Math.max(0, Math.round((scrollTop / range) * lastFirst)));
}

/** The scroll position that shows `line` first. */
export function scrollForLine(line: number, lines: number, viewport: number): number {
  const full = lines * ROW_HEIGHT;
  if (full <= SCROLL_CAP) return line * ROW_HEIGHT;
  const visible = Math.floor(viewport / ROW_HEIGHT);
  const lastFirst = Math.max(1, lines - visible);
  return (Math.min(line, lastFirst) / lastFirst) * Math.max(1, SCROLL_CAP - viewport);
}

export type TokenKind = "key" | "string" | "number" | "literal" | "plain";

const TOKEN = /("(?:[^"\\]|\\.)*(?:"|\\?$))(\s*:)?|(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)|\b(true|false|null)\b/g;

/** Splits one formatted line into coloured pieces. */
export function tokenizeLine(text: string): { kind: TokenKind; text: string }[] {
  const out: { kind: TokenKind; text: string }[] = [];
  let at = 0;
  for (const m of text.matchAll(TOKEN)) {
    const index = m.index;
    if (index > at) out.push({ kind: "plain", text: text.slice(at, index) });
    if (m[1] !== undefined) {
      out.push({ kind: m[2] ? "key" : "string", text: m[1] });
      if (m[2]) out.push({ kind: "plain", text: m[2] });
    } else if (m[3] !== undefined) out.push({ kind: "number", text: m[3] });
    else out.push({ kind: "literal", text: m[0] });
    at = index + m[0].length;
  }
  if (at < text.length) out.push({ kind: "plain", text: text.slice(at) });
  return out;
}

/** Splits `text` at case-insensitive occurrences of `needle`. */
export function highlightParts(text: string, needle: string): { text: string; hit: boolean }[] {
  if (!needle) return [{ text, hit: false }];
  const lower = text.toLowerCase();
  const n = needle.toLowerCase();
  const out: { text: string; hit: boolean }[] = [];
  let at = 0;
  for (let i = lower.indexOf(n); i >= 0; i = lower.indexOf(n, i + n.length)) {
    if (i > at) out.push({ text: text.slice(at, i), hit: false });
    out.push({ text: text.slice(i, i + n.length), hit: true });
    at = i + n.length;
  }
  if (at < text.length || out.length === 0) out.push({ text: text.slice(at), hit: false });
  return out;
}

export interface RecentFile {
  source: { kind: "local"; path: string } | { kind: "url"; url: string };
  name: string;
  label: string;
  openedAt: number;
}

const RECENT_KEPT = 10;

/** Puts `entry` first, dropping an older entry of the same source. */
export function addRecent(list: RecentFile[], entry: RecentFile): RecentFile[] {
  const same = (r: RecentFile) => JSON.stringify(r.source) === JSON.stringify(entry.source);
  return [entry, ...list.filter((r) => !same(r))].slice(0, RECENT_KEPT);
}
