// The text comparison of the diff tools: Myers' algorithm (jsdiff) by
// characters, words or lines, or a unified patch, bounded by size rules and
// a time limit. Runs in the text-diff worker and, as a fallback, on the
// page's thread.
import { createTwoFilesPatch, diffChars, diffLines, diffWords, type ChangeObject } from "diff";
import { countOf } from "../text/plural";

export type DiffMode = "patch" | "lines" | "chars" | "words";
export const DIFF_MODES: readonly DiffMode[] = ["patch", "lines", "chars", "words"];

export interface DiffPart {
  value: string;
  added: boolean;
  removed: boolean;
  count: number;
}

export interface TextDiffResult {
  result: string | DiffPart[] | null;
  effectiveMode: DiffMode;
  message: string | null;
  preferRawPatch: boolean;
  stats: { originalChars: number; modifiedChars: number; resultChars: number; durationMs: number };
}

export const DIFF_TIME_LIMIT_MS = 10_000;
const CHAR_LIMIT = 8_000;
const WORD_LIMIT = 40_000;
const RAW_PATCH_OVER = 80_000;

export function readDiffMode(mode: unknown, fallback: DiffMode = "patch"): DiffMode {
  return DIFF_MODES.includes(mode as DiffMode) ? (mode as DiffMode) : fallback;
}

export function byteSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

/** A count of characters as "{n} chars", "{x.x}k chars" or "{x.xx}M chars". */
export function charSize(n: number): string {
  if (n < 1000) return countOf(n, "char");
  if (n < 1_000_000) return `${(n / 1000).toFixed(1)}k chars`;
  return `${(n / 1_000_000).toFixed(2)}M chars`;
}

function utf8Bytes(text: string): number {
  return new TextEncoder().encode(text).length;
}

export function contextLines(size: number): number {
  return size > 200_000 ? 2 : size > 50_000 ? 3 : 4;
}

const ENDING_MARK: Record<string, string> = { "\r\n": "\u240d\u240a", "\r": "\u240d" };

/** Each line of a text and how it ends: LF, CR LF, a lone CR, or "" for a last line with none. */
function* endedLines(text: string): Generator<[string, string]> {
  let from = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c !== 10 && c !== 13) continue;
    const ending = c === 13 && text.charCodeAt(i + 1) === 10 ? "\r\n" : text[i]!;
    yield [text.slice(from, i), ending];
    i += ending.length - 1;
    from = i + 1;
  }
  if (from < text.length) yield [text.slice(from), ""];
}

/** The ending every line of a text has, "" for none, or null when they differ. */
function soleEnding(text: string): string | null {
  let sole = "";
  for (const [, ending] of endedLines(text)) {
    if (ending === "" || ending === sole) continue;
    if (sole !== "") return null;
    sole = ending;
  }
  return sole;
}

function viewText(text: string, marked: boolean): string {
  const out: string[] = [];
  for (const [line, ending] of endedLines(text)) out.push(ending ? `${line}${marked ? (ENDING_MARK[ending] ?? "") : ""}\n` : line);
  return out.join("");
}

/**
 * The two texts as the line view compares them: lines end at LF, CR LF or a
 * lone CR, and each ends in LF. When both texts end every line the same way
 * the ending says nothing and is left out; otherwise a CR LF ending shows as
 * ␍␊ and a lone CR as ␍, so a line whose only change is its ending is marked.
 */
export function viewLines(a: string, b: string): [string, string] {
  const ending = soleEnding(a);
  const other = soleEnding(b);
  const same = ending !== null && other !== null && (ending === other || ending === "" || other === "");
  return [viewText(a, !same), viewText(b, !same)];
}

export function computeTextDiff(original: unknown, modified: unknown, mode: unknown, timeLimitMs: number = DIFF_TIME_LIMIT_MS): TextDiffResult {
  const started = performance.now();
  let a = typeof original === "string" ? original : "";
  let b = typeof modified === "string" ? modified : "";
  const requested = readDiffMode(mode);
  const stats = { originalChars: a.length, modifiedChars: b.length, resultChars: 0, durationMs: 0 };
  const done = (result: TextDiffResult["result"], effectiveMode: DiffMode, message: string | null, preferRawPatch = false): TextDiffResult => ({
    result,
    effectiveMode,
    message,
    preferRawPatch,
    stats: { ...stats, durationMs: Math.round(performance.now() - started) },
  });
  if (a === "" && b === "") return { result: null, effectiveMode: requested, message: null, preferRawPatch: false, stats };

  const size = a.length + b.length;
  let effective = requested;
  let message: string | null = null;
  if (requested === "chars" && size > CHAR_LIMIT) {
    effective = size > WORD_LIMIT ? "lines" : "words";
    message = `Character mode is limited to ~8k characters; using ${effective} mode for this size.`;
  } else if (requested === "words" && size > WORD_LIMIT) {
    effective = "lines";
    message = "Word mode is limited to ~40k characters; using line mode for this size.";
  }
  const tooSlow = `These texts differ in too many places to compare within ${Math.round(timeLimitMs / 1000)} s. Compare smaller parts, or texts that are closer to each other.`;
  try {
    if (effective === "patch" || effective === "lines") [a, b] = viewLines(a, b);
    if (effective === "patch") {
      const patch = createTwoFilesPatch("Source", "Target", a, b, undefined, undefined, { context: contextLines(size), timeout: timeLimitMs });
      if (patch === undefined) return done(null, effective, tooSlow);
      stats.resultChars = patch.length;
      if (patch.length > RAW_PATCH_OVER) {
        const note = `Large patch (${byteSize(2 * utf8Bytes(patch))}) — showing unified view for speed.`;
        return done(patch, effective, message ? `${message} ${note}` : note, true);
      }
      return done(patch, effective, message);
    }
    const options = { timeout: timeLimitMs };
    const changes: ChangeObject<string>[] | undefined =
      effective === "chars" ? diffChars(a, b, options) : effective === "words" ? diffWords(a, b, options) : diffLines(a, b, options);
    if (changes === undefined) return done(null, effective, tooSlow);
    const parts: DiffPart[] = [];
    for (const c of changes) {
      if (c.value === "") continue;
      parts.push({ value: c.value, added: !!c.added, removed: !!c.removed, count: c.count ?? 0 });
      stats.resultChars += c.value.length;
    }
    return done(parts, effective, message);
  } catch (error) {
    return done(null, effective, error instanceof Error && error.message ? error.message : "Failed to compute diff");
  }
}

/** The text a result copies: the patch, or every part's value joined. */
export function diffText(result: TextDiffResult["result"]): string {
  if (result === null) return "";
  return typeof result === "string" ? result : result.map((p) => p.value).join("");
}

/** Width of the patch's line-number columns, in characters: digits of the largest line named plus 2.5. */
export function lineNumberWidth(patch: string): number {
  let largest = 1;
  for (const m of patch.matchAll(/^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@/gm)) {
    largest = Math.max(largest, Number(m[1]) + Number(m[2] ?? 1), Number(m[3]) + Number(m[4] ?? 1));
  }
  return String(largest).length + 2.5;
}
