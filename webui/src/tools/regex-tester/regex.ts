// Matching for the regex tester (run in its worker) and the page's pure
// helpers: flag toggles, handed-over /pattern/flags, highlight pieces.

export interface RegexRequest {
  id: number;
  pattern: string;
  flags: string;
  text: string;
  replacement?: string;
}

export interface RegexGroup {
  name: string;
  value?: string;
  start?: number;
  end?: number;
}

export interface RegexMatch {
  index: number;
  end: number;
  value: string;
  groups: RegexGroup[];
}

export type RegexAnswer = { id: number; ok: false; error: string } | { id: number; ok: true; matches: RegexMatch[]; truncated: boolean; replaced?: string };

export const MATCH_LIMIT = 5000;

export function runRegex(request: RegexRequest): RegexAnswer {
  const { id, pattern, flags, text } = request;
  let re: RegExp;
  try {
    re = new RegExp(pattern, flags + (flags.includes("d") ? "" : "d") + (flags.includes("g") ? "" : "g"));
  } catch (error) {
    return { id, ok: false, error: error instanceof Error ? error.message : String(error) };
  }
  const unicode = flags.includes("u") || flags.includes("v");
  const matches: RegexMatch[] = [];
  let truncated = false;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    if (matches.length >= MATCH_LIMIT) {
      truncated = true;
      break;
    }
    matches.push(describeMatch(m));
    if (!flags.includes("g")) break;
    if (m[0] === "") re.lastIndex = advance(text, re.lastIndex, unicode);
  }
  const answer: RegexAnswer = { id, ok: true, matches, truncated };
  if (request.replacement !== undefined) {
    answer.replaced = text.replace(new RegExp(pattern, flags.replace("d", "")), request.replacement);
  }
  return answer;
}

function advance(text: string, index: number, unicode: boolean): number {
  if (unicode && index < text.length) {
    const c = text.charCodeAt(index);
    if (c >= 0xd800 && c <= 0xdbff && index + 1 < text.length) return index + 2;
  }
  return index + 1;
}

function describeMatch(m: RegExpExecArray): RegexMatch {
  const indices = m.indices!;
  const names: (string | undefined)[] = [];
  for (const [name, span] of Object.entries(indices.groups ?? {})) {
    for (let i = 1; i < m.length; i++) {
      if (names[i] !== undefined) continue;
      const own = indices[i];
      if (own?.[0] === span?.[0] && own?.[1] === span?.[1]) {
        names[i] = name;
        break;
      }
    }
  }
  const groups: RegexGroup[] = [];
  for (let i = 1; i < m.length; i++) {
    const span = indices[i];
    groups.push({ name: names[i] ?? String(i), value: m[i], start: span?.[0], end: span?.[1] });
  }
  return { index: m.index, end: m.index + m[0].length, value: m[0], groups };
}

export const FLAG_ORDER = "gimsuvy";

/** Toggles a flag: u and v exclude each other; the result is in the order g, i, m, s, u, v, y. */
export function toggleFlag(flags: string, flag: string): string {
  let set = new Set(flags.split(""));
  if (set.has(flag)) set.delete(flag);
  else {
    set.add(flag);
    if (flag === "u") set.delete("v");
    if (flag === "v") set.delete("u");
  }
  set = new Set([...set].filter((f) => FLAG_ORDER.includes(f)));
  return FLAG_ORDER.split("")
    .filter((f) => set.has(f))
    .join("");
}

/** Text handed to the page: "/pattern/flags" sets the pattern, anything else is test text. */
export function readHandedText(text: string): { pattern: string; flags: string } | { text: string } {
  const m = /^\/([\s\S]+)\/([dgimsuvy]*)$/.exec(text.trim());
  return m ? { pattern: m[1]!, flags: m[2]! } : { text };
}

/** The matches to mark, each numbered as listed from 1: one that overlaps an earlier one is skipped, as is one past the text's `length`. */
export function markedMatches(matches: readonly RegexMatch[], length: number): { index: number; end: number; k: number }[] {
  const marked: { index: number; end: number; k: number }[] = [];
  let at = 0;
  matches.forEach((m, i) => {
    if (m.index < at || m.end > length) return;
    marked.push({ index: m.index, end: m.end, k: i + 1 });
    at = m.end;
  });
  return marked;
}

export function matchStatus(answer: RegexAnswer | null, pattern: string): string {
  if (pattern === "") return "Type a pattern";
  if (!answer || !answer.ok) return "No result";
  const n = answer.matches.length;
  let s = `${n}${answer.truncated ? "+" : ""} ${n === 1 && !answer.truncated ? "match" : "matches"}`;
  const g = answer.matches[0]?.groups.length ?? 0;
  if (g > 0) s += ` · ${g} ${g === 1 ? "group" : "groups"}`;
  return s;
}
