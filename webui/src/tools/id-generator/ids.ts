// UUID v4/v7, ULID and NanoID batches, and reading the fields of a UUID or ULID.
import { randomBytes } from "../shared/random/cryptoRandom";

export type IdKind = "uuid4" | "uuid7" | "ulid" | "nanoid";

export const CROCKFORD = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
export const NANOID_ALPHABET = "useandom-26T198340PX75pxJACKVERYMINDBUSHWOLF_GQZbfghjklqvwyzrict";
export const DEFAULT_NANO_SIZE = 21;
export const MAX_IDS = 1000;

export const KINDS: readonly { id: IdKind; label: string; hint: string }[] = [
  { id: "uuid4", label: "UUID v4", hint: "122 random bits. The usual default." },
  { id: "uuid7", label: "UUID v7", hint: "Unix milliseconds first, so ids sort by creation time — kinder to database indexes." },
  { id: "ulid", label: "ULID", hint: "26 characters, time-sortable, case-insensitive, no hyphens." },
  { id: "nanoid", label: "NanoID", hint: "Short, URL-safe, any length and alphabet." },
];

export interface IdSettings {
  kind: IdKind;
  count: unknown;
  uppercase: boolean;
  hyphens: boolean;
  nanoSize: number;
  nanoAlphabet: string;
}

/** How many ids a typed count asks for: whole, at least 1, at most 1000. */
export function idCount(count: unknown): number {
  const n = Math.floor(Number(count));
  if (!Number.isFinite(n) || n === 0 || Number.isNaN(n)) return 1;
  return Math.min(MAX_IDS, Math.max(1, n));
}

/** A typed NanoID length: 2 to 256, 21 when empty or not a number. */
export function nanoSize(typed: string): number {
  const n = Math.floor(Number(typed));
  if (typed.trim() === "" || !Number.isFinite(n)) return DEFAULT_NANO_SIZE;
  return Math.min(256, Math.max(2, n));
}

const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
const groups = (h: string) => `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20, 32)}`;

export function uuid7(now: number, random: Uint8Array = randomBytes(16)): string {
  const bytes = new Uint8Array(random);
  let ms = BigInt(now);
  for (let i = 5; i >= 0; i--) {
    bytes[i] = Number(ms & 0xffn);
    ms >>= 8n;
  }
  bytes[6] = (bytes[6]! & 0x0f) | 0x70;
  bytes[8] = (bytes[8]! & 0x3f) | 0x80;
  return groups(hex(bytes));
}

export function ulid(now: number, random: Uint8Array = randomBytes(16)): string {
  let time = "";
  let ms = now;
  for (let i = 0; i < 10; i++) {
    time = CROCKFORD[ms % 32]! + time;
    ms = Math.floor(ms / 32);
  }
  return time + Array.from(random.subarray(0, 16), (b) => CROCKFORD[b % 32]).join("");
}

export function nanoid(size: number, alphabet: string): string {
  const chars = Array.from(alphabet);
  if (chars.length < 2 || chars.length > 256) throw new Error("The alphabet needs 2 to 256 characters.");
  const limit = 256 - (256 % chars.length);
  let id = "";
  let made = 0;
  while (made < size) {
    for (const b of randomBytes(2 * size)) {
      if (b >= limit) continue;
      id += chars[b % chars.length];
      if (++made === size) break;
    }
  }
  return id;
}

export function generateIds(settings: IdSettings, now: () => number = Date.now): string[] {
  const n = idCount(settings.count);
  const ids: string[] = [];
  for (let i = 0; i < n; i++) {
    let id: string;
    if (settings.kind === "uuid4") id = crypto.randomUUID();
    else if (settings.kind === "uuid7") id = uuid7(now());
    else if (settings.kind === "ulid") id = ulid(now());
    else id = nanoid(settings.nanoSize, settings.nanoAlphabet);
    if (settings.kind === "uuid4" || settings.kind === "uuid7") {
      if (!settings.hyphens) id = id.replaceAll("-", "");
      if (settings.uppercase) id = id.toUpperCase();
    }
    ids.push(id);
  }
  return ids;
}

export function countLabel(n: number, kind: IdKind): string {
  return `${n} ${n === 1 ? "id" : "ids"} · ${KINDS.find((k) => k.id === kind)!.hint}`;
}

export const UUID_VERSIONS: Readonly<Record<number, string>> = {
  1: "time + MAC address",
  2: "DCE security",
  3: "MD5 of a name",
  4: "random",
  5: "SHA-1 of a name",
  6: "reordered time",
  7: "Unix time + random",
  8: "custom",
};

export interface IdField {
  name: string;
  value: string;
}

export type Inspection = { ok: true; kind: string; fields: IdField[] } | { ok: false; error: string };

const GREGORIAN_OFFSET = 122192928000000000n;

function timestampText(ms: number): string {
  return Number.isFinite(ms) && ms > 0 && ms < 8.64e15 ? new Date(ms).toISOString() : "";
}

function variantName(v: number): string {
  if (v < 8) return "NCS (reserved)";
  if (v < 12) return "RFC 9562";
  if (v < 14) return "Microsoft (reserved)";
  return "Future (reserved)";
}

const UUID_FORM = /^[0-9a-f]{8}-?[0-9a-f]{4}-?[0-9a-f]{4}-?[0-9a-f]{4}-?[0-9a-f]{12}$/i;
const ULID_FORM = /^[0-7][0-9A-HJKMNP-TV-Z]{25}$/i;

/** Null for an empty text. */
export function inspectId(text: string): Inspection | null {
  let s = text.trim();
  if (s === "") return null;
  s = s.replace(/^urn:uuid:/i, "");
  if (s.startsWith("{")) s = s.slice(1);
  if (s.endsWith("}")) s = s.slice(0, -1);

  if (UUID_FORM.test(s)) {
    const h = s.replaceAll("-", "").toLowerCase();
    const canonical = { name: "Canonical", value: groups(h) };
    if (/^0+$/.test(h)) return { ok: true, kind: "Nil UUID", fields: [canonical] };
    if (/^f+$/.test(h)) return { ok: true, kind: "Max UUID", fields: [canonical] };
    const version = parseInt(h[12]!, 16);
    const fields: IdField[] = [
      canonical,
      { name: "Version", value: UUID_VERSIONS[version] ? `${version} — ${UUID_VERSIONS[version]}` : String(version) },
      { name: "Variant", value: variantName(parseInt(h[16]!, 16)) },
    ];
    let ms: number | null = null;
    if (version === 7) ms = parseInt(h.slice(0, 12), 16);
    if (version === 1 || version === 6) {
      const time = BigInt(`0x${version === 1 ? h.slice(13, 16) + h.slice(8, 12) + h.slice(0, 8) : h.slice(0, 12) + h.slice(13, 16)}`);
      ms = Number((time - GREGORIAN_OFFSET) / 10000n);
      fields.push({ name: "Node", value: h.slice(20, 32).match(/../g)!.join(":") });
    }
    if (ms !== null) {
      const stamp = timestampText(ms);
      if (stamp) fields.push({ name: "Timestamp", value: stamp });
    }
    return { ok: true, kind: "UUID", fields };
  }

  if (ULID_FORM.test(s)) {
    const up = s.toUpperCase();
    let ms = 0;
    for (const c of up.slice(0, 10)) ms = ms * 32 + CROCKFORD.indexOf(c);
    return {
      ok: true,
      kind: "ULID",
      fields: [
        { name: "Canonical", value: up },
        { name: "Timestamp", value: timestampText(ms) },
        { name: "Randomness", value: up.slice(10) },
      ],
    };
  }
  return { ok: false, error: "Not a UUID or ULID" };
}

export const INSPECT_SAMPLES = [
  { name: "UUID v7", note: "Carries its creation time in the first 48 bits", value: "01920f5e-8b3c-7a21-9f4e-3c2d1b0a9e8f" },
  { name: "UUID v4", note: "Random: only the version and variant to read", value: "9b2f6c1e-4d7a-4f3b-8e21-6a5c0d9f3b12" },
  { name: "UUID v1", note: "Time and the MAC-style node it was made on", value: "c232ab00-9414-11ec-b3c8-9f6bdeced846" },
  { name: "ULID", note: "26 characters; the first 10 are the time", value: "01JAZ6M3Q8X4V2K9T5R7N1P0WD" },
] as const;
