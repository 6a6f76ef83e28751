// One text in twelve letter cases and eight escapes, its counts, and its
// characters with the invisible, unusual-space, look-alike and control ones
// flagged.
import { decodeHTML } from "entities";
import { graphemeCount, graphemes } from "../shared/text/graphemes";
import { countOf } from "../shared/text/plural";
import { trimRun } from "../../common/trimRun";

export interface Row {
  label: string;
  value: string;
  hint: string;
  failed?: boolean;
}

/** The words of a text for the cases: split at case changes, then runs of letters and digits. */
export function splitWords(text: string): string[] {
  const spaced = text.replace(/([a-z0-9])([A-Z])/g, "$1 $2").replace(/([A-Z])(?=[A-Z][a-z])/g, "$1 ");
  return spaced.match(/[\p{L}\p{N}]+/gu) ?? [];
}

function capitalize(word: string): string {
  const [first = "", ...rest] = Array.from(word);
  return first.toUpperCase() + rest.join("").toLowerCase();
}

export function cases(text: string): Row[] {
  const w = splitWords(text);
  const lower = w.map((x) => x.toLowerCase());
  const caps = w.map(capitalize);
  const sentence = lower.join(" ");
  return [
    ["camelCase", lower.slice(0, 1).concat(caps.slice(1)).join("")],
    ["PascalCase", caps.join("")],
    ["snake_case", lower.join("_")],
    ["CONSTANT_CASE", w.map((x) => x.toUpperCase()).join("_")],
    ["kebab-case", lower.join("-")],
    ["Train-Case", caps.join("-")],
    ["dot.case", lower.join(".")],
    ["path/case", lower.join("/")],
    ["Title Case", caps.join(" ")],
    ["Sentence case", sentence.charAt(0).toUpperCase() + sentence.slice(1)],
    ["lower case", text.toLowerCase()],
    ["UPPER CASE", text.toUpperCase()],
  ].map(([label, value]) => ({ label: label!, value: value!, hint: "" }));
}

const HTML_ESCAPES: Readonly<Record<string, string>> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

const NUMERIC_REF = /&#(?:[xX]([0-9a-fA-F]+)|(\d+));?/g;

/** Code points a numeric reference names that html.unescape drops: C0 and DEL controls other than the ones it maps, and non-characters. */
function droppedCodePoint(cp: number): boolean {
  return (
    (cp >= 0x1 && cp <= 0x8) ||
    cp === 0xb ||
    (cp >= 0xe && cp <= 0x1f) ||
    cp === 0x7f ||
    (cp >= 0xfdd0 && cp <= 0xfdef) ||
    (cp <= 0x10ffff && (cp & 0xfffe) === 0xfffe)
  );
}

/**
 * The text with its character references decoded as Python's html.unescape
 * does (the HTML rules, legacy names without ";" too); everything else,
 * CR LF and NUL included, is kept as it is.
 */
export function htmlUnescape(text: string): string {
  // The pieces between dropped references are decoded apart, so that what
  // is left around one never joins into a new reference.
  let out = "";
  let at = 0;
  for (const m of text.matchAll(NUMERIC_REF)) {
    if (!droppedCodePoint(m[1] !== undefined ? parseInt(m[1], 16) : Number(m[2]))) continue;
    out += decodeHTML(text.slice(at, m.index));
    at = m.index + m[0].length;
  }
  return out + decodeHTML(text.slice(at));
}

/** Whether the character at `at` follows an odd run of backslashes: the last of them escapes it. */
const escapedAt = (s: string, at: number) => {
  let run = 0;
  while (at - 1 - run >= 0 && s[at - 1 - run] === "\\") run++;
  return run % 2 === 1;
};

export function jsonUnescape(text: string): string {
  let s = text.trim();
  if (s.startsWith('"')) s = s.slice(1);
  if (s.endsWith('"') && !escapedAt(s, s.length - 1)) s = s.slice(0, -1);
  // A quote after an even run of backslashes (`\\"`) has no backslash of its own.
  let escaped = "";
  let run = 0;
  for (const c of s) {
    if (c === '"' && run % 2 === 0) escaped += "\\";
    escaped += c;
    run = c === "\\" ? run + 1 : 0;
  }
  return JSON.parse(`"${escaped}"`) as string;
}

export function unicodeEscape(text: string): string {
  let out = "";
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    out += c >= 0x20 && c <= 0x7e ? text[i] : `\\u${c.toString(16).padStart(4, "0")}`;
  }
  return out;
}

/** `\\u{…}`, `\\uXXXX` and `\\xXX` in one pass: what an escape gives is never read again as an escape. */
export function unicodeUnescape(text: string): string {
  return text.replace(/\\u\{([0-9a-f]+)\}|\\u([0-9a-f]{4})|\\x([0-9a-f]{2})/gi, (all, braced?: string, four?: string, two?: string) => {
    if (braced === undefined) return String.fromCharCode(parseInt((four ?? two)!, 16));
    const cp = parseInt(braced, 16);
    return cp <= 0x10ffff ? String.fromCodePoint(cp) : all;
  });
}

// Latin letters that have no decomposition into a base letter and marks.
const LATIN_LETTERS: Readonly<Record<string, string>> = { ß: "ss", æ: "ae", œ: "oe", ø: "o", đ: "d", ð: "d", ł: "l", þ: "th", ı: "i", ħ: "h", ŧ: "t" };

export function slug(text: string): string {
  const dashed = text
    .normalize("NFKD")
    .replace(/\p{Mn}/gu, "")
    .toLowerCase()
    .replace(/[ßæœøđðłþıħŧ]/g, (c) => LATIN_LETTERS[c]!)
    .replace(/[^a-z0-9]+/g, "-");
  return trimRun(dashed, "-");
}

function slugRow(text: string): Row {
  const value = slug(text);
  if (value !== "" || text.trim() === "") return { label: "Slug", value, hint: "" };
  return { label: "Slug", value, hint: "A slug keeps only Latin letters and digits, and this text has none.", failed: true };
}

/** The text backwards by user-perceived character, so that a letter keeps its accents and an emoji sequence stays whole. */
export function reversed(text: string): string {
  return [...graphemes(text)].reverse().join("");
}

export function escapes(text: string): Row[] {
  let json: Row;
  try {
    json = { label: "JSON string unescaped", value: jsonUnescape(text), hint: "" };
  } catch (e) {
    json = { label: "JSON string unescaped", value: "", hint: e instanceof Error ? e.message : String(e), failed: true };
  }
  return [
    { label: "HTML escaped", value: text.replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]!), hint: "" },
    { label: "HTML unescaped", value: htmlUnescape(text), hint: "" },
    { label: "JSON string escaped", value: JSON.stringify(text).slice(1, -1), hint: "" },
    json,
    { label: "Unicode escaped", value: unicodeEscape(text), hint: "Non-ASCII as \\uXXXX" },
    { label: "Unicode unescaped", value: unicodeUnescape(text), hint: "\\uXXXX, \\u{…} and \\xXX" },
    slugRow(text),
    { label: "Reversed", value: reversed(text), hint: "" },
  ];
}

export function countsLine(text: string, locale?: string): string {
  const count = (x: number, word: string, many?: string) => countOf(x, word, many, locale);
  const g = graphemeCount(text);
  const words = text.match(/[\p{L}\p{N}'’-]+/gu)?.length ?? 0;
  const lines = text === "" ? 0 : text.split(/\r\n|\r|\n/).length;
  const bytes = new TextEncoder().encode(text).length;
  const space = text.match(/\s/gu)?.length ?? 0;
  const units = g !== text.length ? ` (${count(text.length, "UTF-16 unit")})` : "";
  return `${count(g, "character")}${units} · ${count(words, "word")} · ${count(lines, "line")} · ${count(bytes, "UTF-8 byte")} · ${count(space, "white space", "white spaces")}`;
}

export type Flag = "invisible" | "space" | "lookalike" | "control";

export const FLAG_LABELS: Readonly<Record<Flag, string>> = { invisible: "invisible", space: "unusual space", lookalike: "look-alike", control: "control" };

export interface CharInfo {
  char: string;
  codePoint: string;
  utf8: string;
  name: string;
  flag?: Flag;
  replacement?: string;
}

const SPECIAL: ReadonlyMap<number, [string, Flag, string]> = new Map([
  [0x00a0, ["No-break space", "space", " "]],
  [0x2007, ["Figure space", "space", " "]],
  [0x202f, ["Narrow no-break space", "space", " "]],
  [0x2009, ["Thin space", "space", " "]],
  [0x200a, ["Hair space", "space", " "]],
  [0x3000, ["Ideographic space", "space", " "]],
  [0x200b, ["Zero-width space", "invisible", ""]],
  [0x200c, ["Zero-width non-joiner", "invisible", ""]],
  [0x200d, ["Zero-width joiner", "invisible", ""]],
  [0x2060, ["Word joiner", "invisible", ""]],
  [0xfeff, ["Byte order mark (BOM)", "invisible", ""]],
  [0x00ad, ["Soft hyphen", "invisible", ""]],
  [0x200e, ["Left-to-right mark", "invisible", ""]],
  [0x200f, ["Right-to-left mark", "invisible", ""]],
  [0x202e, ["Right-to-left override", "invisible", ""]],
  [0x2018, ["Left single quote", "lookalike", "'"]],
  [0x2019, ["Right single quote", "lookalike", "'"]],
  [0x201c, ["Left double quote", "lookalike", '"']],
  [0x201d, ["Right double quote", "lookalike", '"']],
  [0x2013, ["En dash", "lookalike", "-"]],
  [0x2014, ["Em dash", "lookalike", "-"]],
  [0x2212, ["Minus sign", "lookalike", "-"]],
  [0x2026, ["Ellipsis", "lookalike", "..."]],
]);

const LOOKALIKE_LETTERS: ReadonlyMap<number, string> = new Map([
  [0x0430, "a"],
  [0x0435, "e"],
  [0x043e, "o"],
  [0x0440, "p"],
  [0x0441, "c"],
  [0x0443, "y"],
  [0x0445, "x"],
  [0x0456, "i"],
  [0x0458, "j"],
  [0x0455, "s"],
  [0x0501, "d"],
  [0x051b, "q"],
  [0x051d, "w"],
  [0x0410, "A"],
  [0x0412, "B"],
  [0x0415, "E"],
  [0x041a, "K"],
  [0x041c, "M"],
  [0x041d, "H"],
  [0x041e, "O"],
  [0x0420, "P"],
  [0x0421, "C"],
  [0x0422, "T"],
  [0x0425, "X"],
  [0x0406, "I"],
  [0x0408, "J"],
  [0x0405, "S"],
  [0x03b1, "a"],
  [0x03bf, "o"],
  [0x03c1, "p"],
  [0x03bd, "v"],
  [0x0391, "A"],
  [0x0392, "B"],
  [0x0395, "E"],
  [0x0396, "Z"],
  [0x0397, "H"],
  [0x0399, "I"],
  [0x039a, "K"],
  [0x039c, "M"],
  [0x039d, "N"],
  [0x039f, "O"],
  [0x03a1, "P"],
  [0x03a4, "T"],
  [0x03a5, "Y"],
  [0x03a7, "X"],
]);

/** The flag of a code point, as `classify` gives it, without naming it: for the characters past the listed ones. */
function flagOf(cp: number): Flag | undefined {
  const special = SPECIAL.get(cp);
  if (special) return special[1];
  if (LOOKALIKE_LETTERS.has(cp) || (cp >= 0xff01 && cp <= 0xff5e)) return "lookalike";
  if ((cp < 32 || (cp >= 127 && cp <= 159)) && cp !== 9 && cp !== 10) return "control";
  return undefined;
}

export function classify(char: string): CharInfo {
  const cp = char.codePointAt(0)!;
  const base = {
    char,
    codePoint: `U+${cp.toString(16).toUpperCase().padStart(4, "0")}`,
    utf8: Array.from(new TextEncoder().encode(char), (b) => b.toString(16).padStart(2, "0")).join(" "),
  };
  const special = SPECIAL.get(cp);
  if (special) return { ...base, name: special[0], flag: special[1], replacement: special[2] };
  const latin = LOOKALIKE_LETTERS.get(cp);
  if (latin) {
    const script = cp >= 0x370 && cp <= 0x3ff ? "Greek" : "Cyrillic";
    return { ...base, name: `${script} letter that looks like "${latin}"`, flag: "lookalike", replacement: latin };
  }
  if (cp >= 0xff01 && cp <= 0xff5e) {
    const ascii = String.fromCharCode(cp - 0xfee0);
    return { ...base, name: `Full-width "${ascii}"`, flag: "lookalike", replacement: ascii };
  }
  if (cp < 32 || (cp >= 127 && cp <= 159)) {
    if (cp === 9) return { ...base, name: "Tab" };
    if (cp === 10) return { ...base, name: "Line feed (LF)" };
    const name = cp === 13 ? "Carriage return (CR)" : cp === 0 ? "Null" : "Control character";
    return { ...base, name, flag: "control", replacement: "" };
  }
  if (cp === 32) return { ...base, name: "Space" };
  if (cp < 127) return { ...base, name: /[A-Za-z]/.test(char) ? "Latin letter" : /[0-9]/.test(char) ? "Digit" : "ASCII symbol" };
  if (/\p{Extended_Pictographic}/u.test(char)) return { ...base, name: "Emoji" };
  if (/\p{Mn}/u.test(char)) return { ...base, name: "Combining mark" };
  return { ...base, name: /\p{L}/u.test(char) ? "Letter" : "Symbol" };
}

export const MAX_LISTED = 2000;

export interface CharReport {
  /** The first MAX_LISTED code points, with their position in the text. */
  listed: (CharInfo & { index: number })[];
  total: number;
  counts: Record<Flag, number>;
}

export function charReport(text: string): CharReport {
  const counts: Record<Flag, number> = { invisible: 0, space: 0, lookalike: 0, control: 0 };
  const listed: CharReport["listed"] = [];
  let total = 0;
  for (const c of text) {
    // Only the listed characters are named and written out; the rest are counted.
    const info = total < MAX_LISTED ? classify(c) : null;
    const flag = info ? info.flag : flagOf(c.codePointAt(0)!);
    if (flag) counts[flag]++;
    if (info) listed.push({ ...info, index: total + 1 });
    total++;
  }
  return { listed, total, counts };
}

export function flagStatus(counts: Record<Flag, number>, hasInput: boolean): string {
  const parts = (Object.keys(FLAG_LABELS) as Flag[]).filter((f) => counts[f] > 0).map((f) => `${counts[f]} ${FLAG_LABELS[f]}`);
  if (parts.length > 0) return parts.join(" · ");
  return hasInput ? "No hidden or look-alike characters" : "Each character with its code point and UTF-8 bytes";
}

/** Every flagged character replaced by its plain form. */
export function cleanText(text: string): string {
  let out = "";
  for (const c of text) {
    const info = classify(c);
    out += info.flag ? info.replacement! : c;
  }
  return out;
}

/** The white-space characters the Char column draws as a mark, with the mark's name. */
export const MARKED_CHARS: Readonly<Record<string, { mark: "space" | "lineFeed" | "carriageReturn" | "tab"; name: string }>> = {
  " ": { mark: "space", name: "space" },
  "\n": { mark: "lineFeed", name: "line feed" },
  "\r": { mark: "carriageReturn", name: "carriage return" },
  "\t": { mark: "tab", name: "tab" },
};

export const STRING_SAMPLES = [
  { name: "Hello World", note: "Two words: the simplest way to see every case", text: "Hello World" },
  {
    name: "Identifier",
    note: "Mixed case, separators and an accent: see every case and escape",
    text: 'userAccountID_v2-beta "José Müller" <jose.muller@example.com>',
  },
  {
    name: "Hidden characters",
    badge: "Inspect",
    note: 'Pasted from a chat or a document: a zero-width space, a no-break space, smart quotes and a Cyrillic "а" that looks Latin',
    text: "export AWS_REGION=\u201ceu-west-1\u201d\u200b\nbucket=my-b\u0430ckup\u00a0logs",
  },
] as const;
