// Standard Base64 (RFC 4648 alphabet with + and /), strict: white space is
// ignored and padding optional, but any other stray character fails.

const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const VALUES = new Int16Array(128).fill(-1);
for (let i = 0; i < ALPHABET.length; i++) VALUES[ALPHABET.charCodeAt(i)] = i;

export function bytesToBase64(bytes: Uint8Array): string {
  let out = "";
  // In slices, so that String.fromCharCode never gets too many arguments.
  for (let at = 0; at < bytes.length; at += 0x8000) out += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
  return btoa(out);
}

/** The bytes of Base64 text; null when it is not valid. */
export function base64ToBytes(text: string): Uint8Array | null {
  const clean = text.replace(/\s+/g, "");
  const body = clean.replace(/={1,2}$/, "");
  if (body.length % 4 === 1) return null;
  if (clean.length !== body.length && clean.length % 4 !== 0) return null;
  const out = new Uint8Array(Math.floor((body.length * 3) / 4));
  let bits = 0;
  let value = 0;
  let o = 0;
  for (let i = 0; i < body.length; i++) {
    const code = body.charCodeAt(i);
    const v = code < 128 ? VALUES[code]! : -1;
    if (v < 0) return null;
    value = (value << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[o++] = (value >> bits) & 0xff;
    }
  }
  return out;
}

/** Strict UTF-8 reading: null for a byte sequence that is not UTF-8. */
export function utf8Text(bytes: Uint8Array): string | null {
  try {
    return new TextDecoder("utf-8", { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch {
    return null;
  }
}

const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;

/** Whether a text has a UTF-16 unit that is half of a pair without its other half. */
export function hasLoneSurrogate(text: string): boolean {
  LONE_SURROGATE.lastIndex = 0;
  return LONE_SURROGATE.test(text);
}

/**
 * The opening of the sentence that names a text's lone surrogates, e.g. "The
 * text holds a lone surrogate (U+D83D at character 6)"; the caller says what
 * was done with it. Null when the text has none.
 */
export function loneSurrogateNote(text: string): string | null {
  let count = 0;
  let first = "";
  for (const m of text.matchAll(LONE_SURROGATE)) {
    if (count++ === 0) first = `U+${m[0].charCodeAt(0).toString(16).toUpperCase()} at character ${m.index + 1}`;
  }
  if (count === 0) return null;
  return count === 1 ? `The text holds a lone surrogate (${first})` : `The text holds ${count} lone surrogates (the first is ${first})`;
}
