// Time-based one-time passwords: Base32 secrets, otpauth:// links and the
// codes themselves (HMAC through the web view's cryptography service).

export type TotpAlgorithm = "SHA-1" | "SHA-256" | "SHA-512";

export interface TotpConfig {
  secret: string;
  issuer: string;
  account: string;
  algorithm: TotpAlgorithm;
  digits: number;
  period: number;
}

export interface TotpEntry extends TotpConfig {
  id: string;
  name: string;
}

const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

export class SecretError extends Error {}

/** The bytes of a Base32 secret; spaces, `=` and `-` are ignored, case too. */
export function base32Decode(text: string): Uint8Array {
  const clean = text.toUpperCase().replace(/[\s=-]/g, "");
  if (clean === "") throw new SecretError("The secret is empty.");
  const out: number[] = [];
  let buffer = 0;
  let bits = 0;
  for (const c of clean) {
    const index = ALPHABET.indexOf(c);
    if (index < 0) throw new SecretError(`"${c}" is not a Base32 character (A–Z, 2–7).`);
    buffer = ((buffer << 5) | index) & 0xffff;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push((buffer >> bits) & 0xff);
    }
  }
  return Uint8Array.from(out);
}

export function base32Encode(bytes: Uint8Array): string {
  let out = "";
  let buffer = 0;
  let bits = 0;
  for (const byte of bytes) {
    buffer = ((buffer << 8) | byte) & 0xffff;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out += ALPHABET[(buffer >> bits) & 31];
    }
  }
  if (bits > 0) out += ALPHABET[(buffer << (5 - bits)) & 31];
  return out;
}

export type SecretReading = { config: TotpConfig } | { error: string } | null;

function algorithmOf(value: string | null): TotpAlgorithm {
  const name = (value ?? "").toUpperCase().replace("-", "");
  return name === "SHA256" ? "SHA-256" : name === "SHA512" ? "SHA-512" : "SHA-1";
}

/** A query number: missing, zero or not a number gives the default. */
function numberParam(value: string | null, fallback: number): number {
  const n = value === null || value.trim() === "" ? NaN : Number(value);
  return Number.isNaN(n) || n === 0 ? fallback : n;
}

function readLink(text: string): SecretReading {
  let url: URL;
  try {
    url = new URL(text);
  } catch (error) {
    return { error: error instanceof Error ? error.message : String(error) };
  }
  if (url.host.toLowerCase() !== "totp") return { error: "Only TOTP (time-based) URIs are supported, not HOTP." };
  let label: string;
  try {
    label = decodeURIComponent(url.pathname.replace(/^\//, ""));
  } catch {
    return { error: "The link's label is not valid percent-encoding." };
  }
  const colon = label.indexOf(":");
  const issuerPart = colon >= 0 ? label.slice(0, colon) : "";
  const account = colon >= 0 ? label.slice(colon + 1) : label;
  const secret = url.searchParams.get("secret") ?? "";
  try {
    base32Decode(secret);
  } catch (error) {
    return { error: (error as Error).message };
  }
  const digits = numberParam(url.searchParams.get("digits"), 6);
  const period = numberParam(url.searchParams.get("period"), 30);
  // A code needs a whole, positive step and a sensible length.
  if (!Number.isInteger(period) || period < 0) return { error: "The period must be a whole number of seconds above 0." };
  if (!Number.isInteger(digits) || digits < 1 || digits > 10) return { error: "The number of digits must be a whole number from 1 to 10." };
  return {
    config: {
      secret: secret.toUpperCase(),
      issuer: url.searchParams.get("issuer") ?? issuerPart,
      account,
      algorithm: algorithmOf(url.searchParams.get("algorithm")),
      digits,
      period,
    },
  };
}

/** Reads the secret field: a Base32 secret or an otpauth:// link; null for an empty field. */
export function readSecretField(field: string): SecretReading {
  const text = field.trim();
  if (text === "") return null;
  if (/^otpauth:\/\//i.test(text)) return readLink(text);
  try {
    base32Decode(text);
  } catch (error) {
    return { error: (error as Error).message };
  }
  return { config: { secret: text.toUpperCase().replace(/\s/g, ""), issuer: "", account: "", algorithm: "SHA-1", digits: 6, period: 30 } };
}

export function configSummary(c: TotpConfig): string {
  return `${c.algorithm} · ${c.digits} digits · ${c.period}s`;
}

/** The code for step `step` (RFC 4226 truncation over an 8-byte big-endian counter). */
export async function totpCode(config: TotpConfig, step: number): Promise<string> {
  const counter = new Uint8Array(8);
  let s = Math.floor(step);
  for (let i = 7; i >= 0; i--) {
    counter[i] = s % 256;
    s = Math.floor(s / 256);
  }
  const key = await crypto.subtle.importKey("raw", base32Decode(config.secret) as BufferSource, { name: "HMAC", hash: config.algorithm }, false, ["sign"]);
  const mac = new Uint8Array(await crypto.subtle.sign("HMAC", key, counter));
  const offset = mac[mac.length - 1]! & 0x0f;
  const value = ((mac[offset]! & 0x7f) << 24) | (mac[offset + 1]! << 16) | (mac[offset + 2]! << 8) | mac[offset + 3]!;
  return String(value % 10 ** config.digits).padStart(config.digits, "0");
}

export function currentStep(nowMs: number, period: number): number {
  return Math.floor(nowMs / 1000 / period);
}

export function secondsLeft(nowMs: number, period: number): number {
  return period - (Math.floor(nowMs / 1000) % period);
}

export function displayCode(code: string): string {
  return code.length === 6 ? `${code.slice(0, 3)} ${code.slice(3)}` : code;
}

/** The otpauth://totp/ link of a configuration. */
export function buildOtpauth(c: TotpConfig): string {
  const label = c.issuer ? `${c.issuer}:${c.account}` : c.account || "account";
  const query = new URLSearchParams({ secret: c.secret, algorithm: c.algorithm.replace("-", ""), digits: String(c.digits), period: String(c.period) });
  if (c.issuer) query.set("issuer", c.issuer);
  return `otpauth://totp/${encodeURIComponent(label)}?${query.toString()}`;
}

export function entryName(typed: string, c: TotpConfig): string {
  return typed.trim() || [c.issuer, c.account].filter((x) => x !== "").join(" · ") || "Untitled";
}

/** The list after saving: any entry with the same secret goes, the new one comes last. */
export function withSaved(list: TotpEntry[], c: TotpConfig, name: string, id: string): TotpEntry[] {
  return [...list.filter((e) => e.secret !== c.secret), { ...c, id, name }];
}

/** What reading a QR image for a secret gives: the link for the field, or the sentence to show. */
export function secretFromQrText(text: string | null): { link: string } | { error: string } {
  if (text === null) return { error: "No QR code was found in this image. Crop closer to the code, with its white border." };
  const trimmed = text.trim();
  if (/^otpauth:\/\//i.test(trimmed)) return { link: trimmed };
  const shown = text.length > 80 ? `${text.slice(0, 80)}…` : text;
  return { error: `This QR code is not a 2FA setup: it holds "${shown}". QR Code → Read shows any code.` };
}

const ALGORITHM_NAMES: readonly string[] = ["SHA-1", "SHA-256", "SHA-512"];

/**
 * The saved list as the page works on it: entries written by older releases
 * may lack fields, which take their defaults; anything without a secret is
 * left out of view (and kept as it is until the list changes).
 */
export function normalizeEntries(stored: unknown): TotpEntry[] {
  if (!Array.isArray(stored)) return [];
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  const whole = (v: unknown, lo: number, hi: number, fallback: number) => (typeof v === "number" && Number.isInteger(v) && v >= lo && v <= hi ? v : fallback);
  return stored.flatMap((e: unknown, i): TotpEntry[] => {
    if (typeof e !== "object" || e === null || typeof (e as TotpEntry).secret !== "string") return [];
    const x = e as Record<string, unknown>;
    return [
      {
        id: text(x.id) || `saved-${i}`,
        name: text(x.name) || "Untitled",
        secret: text(x.secret),
        issuer: text(x.issuer),
        account: text(x.account),
        algorithm: ALGORITHM_NAMES.includes(text(x.algorithm)) ? (x.algorithm as TotpAlgorithm) : "SHA-1",
        digits: whole(x.digits, 1, 10, 6),
        period: whole(x.period, 1, Number.MAX_SAFE_INTEGER, 30),
      },
    ];
  });
}
