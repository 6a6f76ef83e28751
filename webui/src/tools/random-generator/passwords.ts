// Random strings and passphrases, and how strong their settings are.
import words from "friendly-words/generated/words.json";
import { pick, randomInt, shuffle } from "../shared/random/cryptoRandom";

export interface StringSpec {
  lower: number;
  upper: number;
  digits: number;
  symbols: number;
  symbolSet: string;
  avoidLookAlikes: boolean;
}

export type Separator = "-" | "." | "_" | " " | "";
export type Capitals = "none" | "first" | "random";
export type Placement = "none" | "end" | "anywhere";

export interface PhraseSpec {
  words: number;
  separator: Separator;
  capitals: Capitals;
  number: Placement;
  symbol: Placement;
  symbolSet: string;
}

export const DEFAULT_STRING_SPEC: StringSpec = { lower: 6, upper: 4, digits: 3, symbols: 3, symbolSet: "!@#$%^&*", avoidLookAlikes: true };
export const DEFAULT_PHRASE_SPEC: PhraseSpec = { words: 5, separator: "-", capitals: "first", number: "end", symbol: "none", symbolSet: "!@#$%^&*" };

export const LOWER = "abcdefghijklmnopqrstuvwxyz";
export const UPPER = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
export const DIGITS = "0123456789";
export const DEFAULT_SYMBOLS = "!@#$%^&*()_+-=[]{}|;:,.<>?";
export const LOOK_ALIKES = new Set(["0", "O", "1", "l", "I", "|", "`", "'", '"']);

/** Descriptive words first, then object words. */
export const WORD_LISTS: readonly (readonly string[])[] = [words.predicates, words.objects];
/** The shortest word of both lists. */
export const SHORTEST_WORD = Math.min(...WORD_LISTS.flat().map((w) => w.length));

/** Each character once, in order of first appearance; look-alikes dropped when asked. */
export function cleanSet(chars: string, avoidLookAlikes: boolean): string[] {
  const seen = new Set<string>();
  for (const c of chars) if (!(avoidLookAlikes && LOOK_ALIKES.has(c))) seen.add(c);
  return [...seen];
}

export interface CharClass {
  name: "lowercase" | "uppercase" | "numbers" | "symbols";
  count: number;
  chars: string[];
}

/** The classes that take part: a count above 0 and characters left after cleaning. */
export function keptClasses(spec: StringSpec): CharClass[] {
  const classes: CharClass[] = [
    { name: "lowercase", count: spec.lower, chars: cleanSet(LOWER, spec.avoidLookAlikes) },
    { name: "uppercase", count: spec.upper, chars: cleanSet(UPPER, spec.avoidLookAlikes) },
    { name: "numbers", count: spec.digits, chars: cleanSet(DIGITS, spec.avoidLookAlikes) },
    { name: "symbols", count: spec.symbols, chars: cleanSet(spec.symbolSet || DEFAULT_SYMBOLS, spec.avoidLookAlikes) },
  ];
  return classes.filter((c) => c.count > 0 && c.chars.length > 0);
}

/** The length of every string the settings make. */
export function stringLength(spec: StringSpec): number {
  return keptClasses(spec).reduce((n, c) => n + c.count, 0);
}

export function generateString(spec: StringSpec): string {
  const chars: string[] = [];
  for (const c of keptClasses(spec)) for (let i = 0; i < c.count; i++) chars.push(pick(c.chars));
  return shuffle(chars).join("");
}

function insertAt(word: string, piece: string, placement: Placement): string {
  if (placement === "end") return word + piece;
  const at = randomInt(word.length + 1);
  return word.slice(0, at) + piece + word.slice(at);
}

export function phraseSymbols(spec: PhraseSpec): string[] {
  return cleanSet(spec.symbolSet || DEFAULT_SYMBOLS, false);
}

export function generatePhrase(spec: PhraseSpec): string {
  const symbols = phraseSymbols(spec);
  const out: string[] = [];
  for (let a = 0; a < spec.words; a++) {
    let word = pick(WORD_LISTS[a % 2]!);
    if (spec.capitals === "first") word = word.charAt(0).toUpperCase() + word.slice(1);
    else if (spec.capitals === "random") {
      const at = randomInt(word.length);
      word = word.slice(0, at) + word.charAt(at).toUpperCase() + word.slice(at + 1);
    }
    if (spec.number !== "none") word = insertAt(word, String(randomInt(10)), spec.number);
    if (spec.symbol !== "none" && symbols.length > 0) word = insertAt(word, pick(symbols), spec.symbol);
    out.push(word);
  }
  return out.join(spec.separator);
}

export interface StrengthPart {
  label: string;
  bits: number;
}

function log2Factorial(n: number): number {
  let sum = 0;
  for (let k = 2; k <= n; k++) sum += Math.log2(k);
  return sum;
}

const two = (n: number) => n.toFixed(2);

export function stringStrength(spec: StringSpec): StrengthPart[] {
  const classes = keptClasses(spec);
  const parts = classes.map((c) => ({
    label: `${c.count} ${c.name} from ${c.chars.length} choices: ${c.count} × ${two(Math.log2(c.chars.length))}`,
    bits: c.count * Math.log2(c.chars.length),
  }));
  if (classes.length > 1) {
    const total = stringLength(spec);
    parts.push({
      label: `Where each kind goes among the ${total} places`,
      bits: log2Factorial(total) - classes.reduce((s, c) => s + log2Factorial(c.count), 0),
    });
  }
  return parts;
}

export function phraseStrength(spec: PhraseSpec, locale?: string): StrengthPart[] {
  const parts: StrengthPart[] = [];
  WORD_LISTS.forEach((list, index) => {
    const t = Math.ceil((spec.words - index) / 2);
    if (t <= 0) return;
    const per = Math.log2(list.length);
    parts.push({ label: `${t} ${t === 1 ? "word" : "words"} from the ${list.length.toLocaleString(locale)}-word list: ${t} × ${two(per)}`, bits: t * per });
  });
  const m = SHORTEST_WORD;
  const r = phraseSymbols(spec).length;
  const extras: [string, number][] = [];
  if (spec.capitals === "random") extras.push([`A capital in one of ${m}+ places`, Math.log2(m)]);
  if (spec.number === "anywhere") extras.push([`A digit (0–9) in one of ${m + 1}+ places`, Math.log2(10) + Math.log2(m + 1)]);
  if (spec.number === "end") extras.push(["A digit (0–9) at the end", Math.log2(10)]);
  if (spec.symbol === "anywhere" && r > 0) extras.push([`A symbol (${r} choices) in one of ${m + 1}+ places`, Math.log2(r) + Math.log2(m + 1)]);
  if (spec.symbol === "end" && r > 0) extras.push([`A symbol (${r} choices) at the end`, Math.log2(r)]);
  for (const [extra, per] of extras) parts.push({ label: `${extra}, each word: ${spec.words} × ${two(per)}`, bits: spec.words * per });
  return parts;
}

export const totalBits = (parts: readonly StrengthPart[]) => parts.reduce((s, p) => s + p.bits, 0);

export interface Rating {
  label: "Very weak" | "Weak" | "Fair" | "Strong" | "Very strong";
  fill: number;
  colour: "red" | "orange" | "amber" | "teal" | "green";
}

export function rating(bits: number): Rating {
  if (bits < 28) return { label: "Very weak", fill: 10, colour: "red" };
  if (bits < 50) return { label: "Weak", fill: 30, colour: "orange" };
  if (bits < 64) return { label: "Fair", fill: 55, colour: "amber" };
  if (bits < 80) return { label: "Strong", fill: 80, colour: "teal" };
  return { label: "Very strong", fill: 100, colour: "green" };
}

export const FAST_HASH_RATE = 10_000_000_000;

export const ATTACKS: readonly { label: string; rate: number }[] = [
  { label: "Online, with lock-out (100 an hour)", rate: 100 / 3600 },
  { label: "Online, no lock-out (10 a second)", rate: 10 },
  { label: "Offline, slow hash such as bcrypt (10 thousand a second)", rate: 10_000 },
  { label: "Offline, fast hash (10 billion a second)", rate: FAST_HASH_RATE },
];

/** The average time to find a value of `bits` bits at `rate` guesses a second. */
export function crackTime(bits: number, rate: number, locale?: string): string {
  let n = 2 ** (bits - 1) / rate;
  if (n < 1) return "less than a second";
  const steps: [number, string, boolean][] = [
    [60, "second", true],
    [60, "minute", true],
    [24, "hour", true],
    [365.25, "day", true],
    [1000, "year", true],
    [1000, "thousand years", false],
    [1000, "million years", false],
    [1000, "billion years", false],
  ];
  for (const [size, unit, plural] of steps) {
    if (n < size) {
      const text = n < 10 ? n.toFixed(1).replace(/\.0$/, "") : Math.round(n).toLocaleString(locale);
      return `${text} ${unit}${plural && text !== "1" ? "s" : ""}`;
    }
    n /= size;
  }
  return "more than a trillion years";
}

export interface Preset<T> {
  name: string;
  note: string;
  fields: Partial<T>;
}

export const STRING_PRESETS: readonly Preset<StringSpec>[] = [
  { name: "Strong password (16)", note: "Letters, numbers and symbols", fields: { lower: 6, upper: 4, digits: 3, symbols: 3, avoidLookAlikes: true } },
  { name: "Long password (24)", note: "For things you never type by hand", fields: { lower: 9, upper: 7, digits: 4, symbols: 4, avoidLookAlikes: false } },
  {
    name: "Easy to read aloud (16)",
    note: "Letters and numbers, no 0/O or 1/l/I",
    fields: { lower: 7, upper: 5, digits: 4, symbols: 0, avoidLookAlikes: true },
  },
  { name: "API key (32)", note: "Lowercase letters and numbers only", fields: { lower: 22, upper: 0, digits: 10, symbols: 0, avoidLookAlikes: false } },
  {
    name: "Wi-Fi key (20)",
    note: "Long, no symbols that are hard to type on a TV or phone",
    fields: { lower: 8, upper: 6, digits: 6, symbols: 0, avoidLookAlikes: true },
  },
  { name: "6-digit PIN", note: "Only for things that lock after a few tries", fields: { lower: 0, upper: 0, digits: 6, symbols: 0, avoidLookAlikes: false } },
];

export const PHRASE_PRESETS: readonly Preset<PhraseSpec>[] = [
  {
    name: "Easy to type (4 words)",
    note: "Memorable, fine with two-factor sign-in",
    fields: { words: 4, separator: "-", capitals: "first", number: "end", symbol: "none" },
  },
  {
    name: "Strong (5 words)",
    note: "A good default for an account password",
    fields: { words: 5, separator: "-", capitals: "first", number: "end", symbol: "none" },
  },
  {
    name: "Master password (6 words)",
    note: "For a password manager or disk encryption",
    fields: { words: 6, separator: " ", capitals: "none", number: "none", symbol: "none" },
  },
  {
    name: "Site with strict rules",
    note: "Capital, number and symbol in every word",
    fields: { words: 4, separator: ".", capitals: "random", number: "anywhere", symbol: "end" },
  },
];

/** The first preset whose every field matches, else "Custom". */
export function presetName<T extends object>(presets: readonly Preset<T>[], spec: T): string {
  const found = presets.find((p) => (Object.keys(p.fields) as (keyof T)[]).every((k) => p.fields[k] === spec[k]));
  return found ? found.name : "Custom";
}

/** The first three and last three characters; the rest as dots. */
export function maskValue(value: string): string {
  const chars = Array.from(value);
  if (chars.length <= 7) return "•".repeat(chars.length);
  return chars.slice(0, 3).join("") + "•".repeat(chars.length - 6) + chars.slice(-3).join("");
}

/** A stored spec merged over the defaults, counts kept in range (older or edited storage). */
export function readStringSpec(stored: Partial<StringSpec> | null | undefined): StringSpec {
  const spec = { ...DEFAULT_STRING_SPEC, ...(stored ?? {}) };
  const count = (n: unknown, fallback: number) => (typeof n === "number" && Number.isFinite(n) ? Math.min(32, Math.max(0, Math.floor(n))) : fallback);
  return {
    lower: count(spec.lower, DEFAULT_STRING_SPEC.lower),
    upper: count(spec.upper, DEFAULT_STRING_SPEC.upper),
    digits: count(spec.digits, DEFAULT_STRING_SPEC.digits),
    symbols: count(spec.symbols, DEFAULT_STRING_SPEC.symbols),
    symbolSet: typeof spec.symbolSet === "string" ? spec.symbolSet : DEFAULT_STRING_SPEC.symbolSet,
    avoidLookAlikes: typeof spec.avoidLookAlikes === "boolean" ? spec.avoidLookAlikes : DEFAULT_STRING_SPEC.avoidLookAlikes,
  };
}

export function readPhraseSpec(stored: Partial<PhraseSpec> | null | undefined): PhraseSpec {
  const spec = { ...DEFAULT_PHRASE_SPEC, ...(stored ?? {}) };
  const one = <T extends string>(v: unknown, allowed: readonly T[], fallback: T): T => (allowed.includes(v as T) ? (v as T) : fallback);
  return {
    words: typeof spec.words === "number" && Number.isFinite(spec.words) ? Math.min(10, Math.max(3, Math.floor(spec.words))) : DEFAULT_PHRASE_SPEC.words,
    separator: one(spec.separator, ["-", ".", "_", " ", ""], DEFAULT_PHRASE_SPEC.separator),
    capitals: one(spec.capitals, ["none", "first", "random"], DEFAULT_PHRASE_SPEC.capitals),
    number: one(spec.number, ["none", "end", "anywhere"], DEFAULT_PHRASE_SPEC.number),
    symbol: one(spec.symbol, ["none", "end", "anywhere"], DEFAULT_PHRASE_SPEC.symbol),
    symbolSet: typeof spec.symbolSet === "string" ? spec.symbolSet : DEFAULT_PHRASE_SPEC.symbolSet,
  };
}
