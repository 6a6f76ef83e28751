// Reading an integer of any size in a base from 2 to 36, and showing it in
// the common bases, fixed-width two's-complement views and as a character.

export const DIGITS = "0123456789abcdefghijklmnopqrstuvwxyz";
const PREFIXES: Readonly<Record<string, number>> = { "0x": 16, "0b": 2, "0o": 8 };

export type Reading = { ok: true; value: bigint } | { ok: false; error: string };

/** Null when nothing is typed. `base` is "auto" or a base from 2 to 36 as text. */
export function readNumber(text: string, base: string): Reading | null {
  let s = text
    .trim()
    .replace(/[\s_']/g, "")
    .toLowerCase();
  if (s === "") return null;
  const negative = s.startsWith("-");
  if (negative) s = s.slice(1);
  const auto = base === "auto";
  let b = auto ? 10 : Number(base);
  const prefix = PREFIXES[s.slice(0, 2)];
  if (prefix !== undefined && (auto || prefix === b)) {
    b = prefix;
    s = s.slice(2);
  }
  if (s === "") return { ok: false, error: "Enter a number." };
  const big = BigInt(b);
  let value = 0n;
  for (const c of s) {
    const d = DIGITS.indexOf(c);
    if (d < 0 || d >= b) return { ok: false, error: `"${c}" is not a base-${b} digit.` };
    value = value * big + BigInt(d);
  }
  return { ok: true, value: negative ? -value : value };
}

export interface Conversion {
  label: string;
  value: string;
  hint: string;
}

/** The digits in groups of 4 from the right. */
function groupsOf4(digits: string): string {
  const out: string[] = [];
  for (let end = digits.length; end > 0; end -= 4) out.unshift(digits.slice(Math.max(0, end - 4), end));
  return out.join(" ");
}

function inBase(v: bigint, base: number): string {
  return v < 0n ? `-${(-v).toString(base)}` : v.toString(base);
}

export const WIDTHS = [8, 16, 32, 64] as const;

export function conversions(v: bigint, extraBase: number): Conversion[] {
  const magnitude = v < 0n ? -v : v;
  const bits = magnitude === 0n ? 1 : magnitude.toString(2).length;
  const rows: Conversion[] = [
    { label: "Decimal", value: v.toString(), hint: v.toLocaleString("en-US") },
    { label: "Hexadecimal", value: inBase(v, 16).toUpperCase(), hint: v >= 0n ? groupsOf4(v.toString(16).toUpperCase()) : "" },
    { label: "Octal", value: inBase(v, 8), hint: "" },
    { label: "Binary", value: inBase(v, 2), hint: `${bits} ${bits === 1 ? "bit" : "bits"}${v >= 0n ? ` · ${groupsOf4(v.toString(2))}` : ""}` },
    { label: `Base ${extraBase}`, value: inBase(v, extraBase), hint: "" },
  ];
  for (const w of WIDTHS) {
    const size = 1n << BigInt(w);
    if (v < -(size >> 1n) || v > size - 1n) continue;
    const unsigned = v < 0n ? v + size : v;
    const signed = unsigned >= size >> 1n ? unsigned - size : unsigned;
    rows.push({
      label: `${w}-bit`,
      value: `0x${unsigned
        .toString(16)
        .toUpperCase()
        .padStart(w / 4, "0")}`,
      hint: `unsigned ${unsigned} · signed ${signed}`,
    });
  }
  if (v >= 32n && v <= 1_114_111n) {
    const cp = Number(v);
    rows.push({ label: "Unicode", value: String.fromCodePoint(cp), hint: `U+${cp.toString(16).toUpperCase().padStart(4, "0")}` });
  }
  return rows;
}

/** A typed extra base: 2 to 36, 36 when empty or not a number. */
export function extraBase(typed: string): number {
  const n = Math.floor(Number(typed));
  if (typed.trim() === "" || !Number.isFinite(n)) return 36;
  return Math.min(36, Math.max(2, n));
}

export const NUMBER_SAMPLES = [
  { name: "0xDEADBEEF", note: "Hex with its prefix: 32-bit views and a signed reading", input: "0xDEADBEEF", base: "auto" },
  { name: "0o755", note: "Unix file permissions (rwxr-xr-x) in octal", input: "0o755", base: "auto" },
  { name: "1010 1010", note: "A byte in binary, spaces ignored", input: "1010 1010", base: "2" },
  { name: "-1", note: "Two's complement: 0xFF, 0xFFFF, … at each width", input: "-1", base: "10" },
  { name: "18446744073709551615", note: "2⁶⁴ − 1, exact (BigInt)", input: "18446744073709551615", base: "10" },
  { name: "0x1F680", note: "A Unicode code point: 🚀", input: "0x1F680", base: "auto" },
] as const;
