// JSON Web Tokens: decoding, signature checks and signing with the web
// view's cryptography service. Nothing leaves the window.
import { isObject } from "../../common/isObject";
import { layoutStrictJson } from "../shared/json/jsonDocument";

export const ALGORITHMS = ["HS256", "HS384", "HS512", "RS256", "RS384", "RS512", "ES256", "ES384", "ES512", "PS256", "PS384", "PS512", "EdDSA"] as const;
export type Algorithm = (typeof ALGORITHMS)[number];
type Family = "HS" | "RS" | "PS" | "ES" | "EdDSA";

export const isAlgorithm = (alg: unknown): alg is Algorithm => typeof alg === "string" && (ALGORITHMS as readonly string[]).includes(alg);

export function familyOf(alg: string): Family | null {
  if (alg === "EdDSA") return "EdDSA";
  const prefix = alg.slice(0, 2);
  return prefix === "HS" || prefix === "RS" || prefix === "PS" || prefix === "ES" ? prefix : null;
}

export function hashOf(alg: string): "SHA-256" | "SHA-384" | "SHA-512" {
  if (alg.endsWith("384")) return "SHA-384";
  if (alg.endsWith("512")) return "SHA-512";
  return "SHA-256";
}

const curveOf = (alg: string) => (alg === "ES256" ? "P-256" : alg === "ES384" ? "P-384" : "P-521");
const saltOf = (alg: string) => (alg === "PS256" ? 32 : alg === "PS384" ? 48 : 64);
export const MIN_SECRET: Record<string, number> = { HS256: 32, HS384: 48, HS512: 64 };

// ---- Base64url --------------------------------------------------------------------------

function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export const base64UrlBytes = (bytes: Uint8Array) => bytesToBase64(bytes).replace(/\+/g, "-").replace(/\//g, "_").replace(/=/g, "");
export const base64UrlText = (text: string) => base64UrlBytes(new TextEncoder().encode(text));

function base64UrlToBytes(part: string): Uint8Array {
  const b64 = part.replace(/-/g, "+").replace(/_/g, "/");
  return base64ToBytes(b64.padEnd(Math.ceil(b64.length / 4) * 4, "="));
}

export function base64UrlDecodeText(part: string): string {
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(base64UrlToBytes(part));
  } catch {
    throw new Error("Invalid base64url encoding");
  }
}

// ---- decoding ---------------------------------------------------------------------------

export interface DecodedJwt {
  header: unknown;
  payload: unknown;
  signature: string;
  /** Header and payload pretty-printed with 2 spaces, every number and string as the token wrote it. */
  headerText: string;
  payloadText: string;
}

export type DecodeResult = { decoded: DecodedJwt } | { error: string } | null;

/**
 * The token's three parts. White space around a pasted token (a final
 * newline) is not part of it, nor is the `Bearer ` of an Authorization
 * header copied whole.
 */
const partsOf = (token: string) =>
  token
    .trim()
    .replace(/^bearer\s+/i, "")
    .split(".");

/** A part's JSON, read, and laid out with 2 spaces as written: a big number keeps all its digits. */
function readPart(part: string): { value: unknown; text: string } {
  const json = base64UrlDecodeText(part);
  return { value: JSON.parse(json) as unknown, text: layoutStrictJson(json, "  ") };
}

export function decodeJwt(token: string): DecodeResult {
  if (token.trim() === "") return null;
  const parts = partsOf(token);
  if (parts.length !== 3) return { error: "Invalid JWT format. JWT must have 3 parts separated by dots." };
  try {
    const header = readPart(parts[0]!);
    const payload = readPart(parts[1]!);
    return { decoded: { header: header.value, payload: payload.value, signature: parts[2]!, headerText: header.text, payloadText: payload.text } };
  } catch {
    return { error: "Failed to decode JWT parts. Invalid base64 encoding or JSON format." };
  }
}

/** A member of a decoded part, when the part is an object. */
export function member(part: unknown, name: string): unknown {
  return isObject(part) ? part[name] : undefined;
}

export function formatClaimDate(seconds: number): string {
  try {
    const date = new Date(seconds * 1000);
    if (Number.isNaN(date.getTime())) return "Invalid date";
    return date.toLocaleString(undefined, {
      year: "numeric",
      month: "2-digit",
      day: "2-digit",
      hour: "2-digit",
      minute: "2-digit",
      second: "2-digit",
      timeZoneName: "short",
    });
  } catch {
    return "Invalid date";
  }
}

export interface TokenStatus {
  text: string;
  expiry: { expired: boolean; text: string } | null;
}

export function tokenStatus(d: DecodedJwt, nowMs = Date.now()): TokenStatus {
  const alg = member(d.header, "alg");
  const typ = member(d.header, "typ");
  const head = `${typeof alg === "string" ? alg : "no alg"} · ${typeof typ === "string" ? typ : "no typ"}`;
  const exp = member(d.payload, "exp");
  if (typeof exp !== "number") return { text: head, expiry: null };
  const expired = exp < nowMs / 1000;
  return { text: head, expiry: { expired, text: `${expired ? "Expired" : "Expires"} ${formatClaimDate(exp)}` } };
}

/** What the decode page asks for to check the signature: a shared secret for HS and for a token without `alg`, else a public key. */
export function signatureKey(d: DecodedJwt | null): "secret" | "public key" {
  const alg = d ? member(d.header, "alg") : undefined;
  return typeof alg !== "string" || alg.startsWith("HS") ? "secret" : "public key";
}

/**
 * What the decode page says of a token whose `alg` is `none` (any case),
 * beside the key field: such a token is never verified, and a signature on
 * it is named. Null for every other token.
 */
export function unsignedNote(d: DecodedJwt | null): string | null {
  const alg = d ? member(d.header, "alg") : undefined;
  if (typeof alg !== "string" || alg.toLowerCase() !== "none") return null;
  const note = "This token is unsigned (alg: none): it has no signature to verify, so anyone could have written or changed it.";
  if (d!.signature === "") return note;
  return `${note} Yet it carries a signature (${d!.signature.length} characters after the second dot): an unsigned token has nothing there, so its header may have been changed.`;
}

// ---- keys -------------------------------------------------------------------------------

function pemBody(pem: string, label: string): Uint8Array {
  const body = pem.replace(`-----BEGIN ${label}-----`, "").replace(`-----END ${label}-----`, "").replace(/\s+/g, "");
  return base64ToBytes(body);
}

function keyAlgorithm(alg: Algorithm): AlgorithmIdentifier | RsaHashedImportParams | EcKeyImportParams {
  switch (familyOf(alg)) {
    case "RS":
      return { name: "RSASSA-PKCS1-v1_5", hash: hashOf(alg) };
    case "PS":
      return { name: "RSA-PSS", hash: hashOf(alg) };
    case "ES":
      return { name: "ECDSA", namedCurve: curveOf(alg) };
    default:
      return { name: "Ed25519" };
  }
}

function signParams(alg: Algorithm): AlgorithmIdentifier | RsaPssParams | EcdsaParams {
  switch (familyOf(alg)) {
    case "RS":
      return { name: "RSASSA-PKCS1-v1_5" };
    case "PS":
      return { name: "RSA-PSS", saltLength: saltOf(alg) };
    case "ES":
      return { name: "ECDSA", hash: hashOf(alg) };
    default:
      return { name: "Ed25519" };
  }
}

async function hmacKey(secret: string, alg: string, usage: KeyUsage): Promise<CryptoKey> {
  return crypto.subtle.importKey("raw", new TextEncoder().encode(secret), { name: "HMAC", hash: hashOf(alg) }, false, [usage]);
}

async function publicKey(pem: string, alg: Algorithm): Promise<CryptoKey> {
  const der = pemBody(pem, "PUBLIC KEY");
  try {
    return await crypto.subtle.importKey("spki", der as BufferSource, keyAlgorithm(alg), false, ["verify"]);
  } catch (error) {
    // An Ed25519 key may come as its bare 32 bytes between the PEM lines.
    if (alg === "EdDSA" && der.length >= 32)
      return crypto.subtle.importKey("raw", der.slice(der.length - 32) as BufferSource, { name: "Ed25519" }, false, ["verify"]);
    throw error;
  }
}

/**
 * Checks a token's signature with a shared secret or a PEM public key. Never
 * throws: any failure, and any `alg` outside the supported list (`none`
 * included), is false.
 */
export async function verifyJwt(token: string, key: string): Promise<boolean> {
  try {
    const parts = partsOf(token);
    if (parts.length !== 3) return false;
    const alg = member(JSON.parse(base64UrlDecodeText(parts[0]!)), "alg");
    if (!isAlgorithm(alg)) return false;
    const input = new TextEncoder().encode(`${parts[0]}.${parts[1]}`);
    if (familyOf(alg) === "HS") {
      const mac = new Uint8Array(await crypto.subtle.sign("HMAC", await hmacKey(key, alg, "sign"), input));
      return base64UrlBytes(mac) === parts[2];
    }
    return await crypto.subtle.verify(signParams(alg), await publicKey(key, alg), base64UrlToBytes(parts[2]!) as BufferSource, input);
  } catch {
    return false;
  }
}

// ---- signing ----------------------------------------------------------------------------

/** The token for a header and payload text, signed with `alg`. Throws the sentence to show. */
export async function signJwt(headerText: string, payloadText: string, key: string, alg: Algorithm): Promise<string> {
  const header: unknown = JSON.parse(headerText);
  const payload: unknown = JSON.parse(payloadText);
  if (!isObject(header)) throw new Error("The header must be a JSON object.");
  header.alg = alg;
  const input = `${base64UrlText(JSON.stringify(header))}.${base64UrlText(JSON.stringify(payload))}`;
  const bytes = new TextEncoder().encode(input);
  const family = familyOf(alg);
  if (family === "HS") return `${input}.${base64UrlBytes(new Uint8Array(await crypto.subtle.sign("HMAC", await hmacKey(key, alg, "sign"), bytes)))}`;
  if (!family) throw new Error("Unsupported algorithm for JWT signing");
  try {
    const privateKey = await crypto.subtle.importKey("pkcs8", pemBody(key, "PRIVATE KEY") as BufferSource, keyAlgorithm(alg), false, ["sign"]);
    return `${input}.${base64UrlBytes(new Uint8Array(await crypto.subtle.sign(signParams(alg), privateKey, bytes)))}`;
  } catch (error) {
    throw new Error(`Failed to sign with ${alg}: ${reasonOf(error)}`);
  }
}

export function reasonOf(error: unknown): string {
  return error instanceof Error && error.message ? error.message : typeof error === "string" && error ? error : "Unknown error";
}

const PEM_LABELS = "PRIVATE KEY|RSA PRIVATE KEY|EC PRIVATE KEY";
const PRIVATE_PEM = new RegExp(`^-----BEGIN (?:${PEM_LABELS})-----[\\s\\S]*-----END (?:${PEM_LABELS})-----$`);

export interface KeyCheck {
  valid: boolean;
  message: string;
}

export function checkKey(alg: Algorithm, key: string): KeyCheck {
  const trimmed = key.trim();
  if (trimmed === "") return { valid: false, message: "Key is required" };
  const family = familyOf(alg);
  if (family === "HS") {
    const min = MIN_SECRET[alg]!;
    return key.length < min
      ? { valid: false, message: `${alg} requires at least ${min} characters for security` }
      : { valid: true, message: `Valid ${alg} secret key` };
  }
  if (family) {
    return PRIVATE_PEM.test(trimmed)
      ? { valid: true, message: `Valid ${alg} private key` }
      : { valid: false, message: "Invalid PEM format. Key should start with -----BEGIN PRIVATE KEY----- and end with -----END PRIVATE KEY-----" };
  }
  return { valid: true, message: "Key format appears valid" };
}

export function algorithmNote(alg: string): string {
  switch (familyOf(alg)) {
    case "HS":
      return `${alg} uses HMAC with a shared secret key for both signing and verification.`;
    case "RS":
      return `${alg} uses RSA key pairs. Private key for signing, public key for verification.`;
    case "PS":
      return `${alg} uses RSA-PSS key pairs. Private key for signing, public key for verification.`;
    case "ES":
      return `${alg} uses ECDSA key pairs. Private key for signing, public key for verification.`;
    case "EdDSA":
      return "EdDSA uses Ed25519 key pairs. Private key for signing, public key for verification.";
    default:
      return "This algorithm uses cryptographic keys for JWT signing.";
  }
}

function pem(label: string, der: ArrayBuffer | Uint8Array): string {
  const lines = bytesToBase64(new Uint8Array(der)).match(/.{1,64}/g) ?? [];
  return `-----BEGIN ${label}-----\n${lines.join("\n")}\n-----END ${label}-----`;
}

// The DER around an Ed25519 private seed (PKCS #8) and public key (SPKI).
const ED25519_PKCS8_PREFIX = [0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20];
const ED25519_SPKI_PREFIX = [0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00];

/**
 * An Ed25519 key pair the window's web engine can use. Its crypto reads keys as
 * numbers and loses a leading zero byte: generateKey fails for a seed that
 * starts with one, and a private or public key that starts with one is refused
 * on import (each one pair in 256). So the pair comes from a random seed among
 * those whose seed and public key both start with another byte.
 */
async function ed25519Pair(): Promise<{ pkcs8: Uint8Array; spki: Uint8Array }> {
  for (;;) {
    const seed = crypto.getRandomValues(new Uint8Array(32));
    if (seed[0] === 0) continue;
    const pkcs8 = new Uint8Array([...ED25519_PKCS8_PREFIX, ...seed]);
    const key = await crypto.subtle.importKey("pkcs8", pkcs8 as BufferSource, { name: "Ed25519" }, true, ["sign"]);
    const x = base64UrlToBytes((await crypto.subtle.exportKey("jwk", key)).x ?? "");
    if (x.length !== 32) throw new Error("the engine gave no public key");
    if (x[0] === 0) continue;
    return { pkcs8, spki: new Uint8Array([...ED25519_SPKI_PREFIX, ...x]) };
  }
}

/** A random secret (HS) or a test key pair, as the texts the page shows. */
export async function generateKey(alg: Algorithm): Promise<{ privateKey: string; publicKey: string }> {
  if (familyOf(alg) === "HS") {
    const bytes = crypto.getRandomValues(new Uint8Array(MIN_SECRET[alg]!));
    return { privateKey: bytesToBase64(bytes), publicKey: "" };
  }
  try {
    if (familyOf(alg) === "EdDSA") {
      const pair = await ed25519Pair();
      return { privateKey: pem("PRIVATE KEY", pair.pkcs8), publicKey: pem("PUBLIC KEY", pair.spki) };
    }
    const params =
      familyOf(alg) === "RS" || familyOf(alg) === "PS"
        ? { ...(keyAlgorithm(alg) as RsaHashedImportParams), modulusLength: 2048, publicExponent: new Uint8Array([1, 0, 1]) }
        : keyAlgorithm(alg);
    const pair = (await crypto.subtle.generateKey(params, true, ["sign", "verify"])) as CryptoKeyPair;
    return {
      privateKey: pem("PRIVATE KEY", await crypto.subtle.exportKey("pkcs8", pair.privateKey)),
      publicKey: pem("PUBLIC KEY", await crypto.subtle.exportKey("spki", pair.publicKey)),
    };
  } catch (error) {
    throw new Error(`Failed to generate ${alg} key pair: ${reasonOf(error)}`);
  }
}

// ---- texts of the encode page -----------------------------------------------------------

export const pretty = (value: unknown) => JSON.stringify(value, null, 2);
export const nowSeconds = (nowMs = Date.now()) => Math.floor(nowMs / 1000);
export const SAMPLE_NAME = "Ada Lovelace";

export const defaultHeaderText = () => pretty({ alg: "HS256", typ: "JWT" });
export const defaultPayloadText = (now = nowSeconds()) => pretty({ sub: "1234567890", name: SAMPLE_NAME, iat: now, exp: now + 1800 });

/** The header text with `alg` set to the new algorithm; a header that does not parse is replaced. */
export function headerWithAlgorithm(text: string, alg: Algorithm): string {
  try {
    const header: unknown = JSON.parse(text);
    if (isObject(header)) {
      header.alg = alg;
      return pretty(header);
    }
  } catch {
    // replaced below
  }
  return pretty({ alg, typ: "JWT" });
}

/** The payload's `iat` or `exp`, else the default (now, or now + 1800). */
export function claimValue(payloadText: string, claim: "iat" | "exp", now = nowSeconds()): number {
  try {
    const value = member(JSON.parse(payloadText), claim);
    if (typeof value === "number") return value;
  } catch {
    // default below
  }
  return claim === "iat" ? now : now + 1800;
}

/** The payload text with a claim set; a payload that does not parse is replaced by a small one. */
export function payloadWithClaim(text: string, claim: "iat" | "exp", value: number, now = nowSeconds()): string {
  try {
    const payload: unknown = JSON.parse(text);
    if (isObject(payload)) {
      payload[claim] = value;
      return pretty(payload);
    }
  } catch {
    // replaced below
  }
  const base = { sub: "1234567890", name: SAMPLE_NAME };
  return claim === "iat" ? pretty({ ...base, iat: value }) : pretty({ ...base, iat: claimValue(text, "iat", now), exp: value });
}

/** The three coloured parts of a token. */
export function tokenParts(token: string): string[] {
  return token.split(".");
}
