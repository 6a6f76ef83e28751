// Recognises text that holds a credential, so that pages keep it in memory
// only instead of storing it with their other working state. It runs over
// whatever a page is given, so every pattern and scan here is linear in the
// text: an address is looked for by its "://" before anything reads it, and
// names (of query parameters and of `name: value` pairs) are judged by the
// one rule of credential names, `looksLikeSecretName`.
import { looksLikeSecretName } from "../../../common/secretNames";
import { formDecoded, readAddress, urlCredentials } from "../../../common/urlCredentials";

const PATTERNS: readonly RegExp[] = [
  /-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----/,
  /\b(?:AKIA|ASIA)[0-9A-Z]{16}\b/,
  // A token starts where a run of its characters does, so that no later start rereads the run.
  /(?<![\w-])eyJ[\w-]{4,}\.eyJ[\w-]{4,}\./,
  /\bBearer\s+[A-Za-z0-9._~+/-]{16,}/,
  /\b(?:gh[pousr]_[A-Za-z0-9]{30,}|xox[abprs]-[A-Za-z0-9-]{10,}|sk-[A-Za-z0-9_-]{20,})/,
];

// A parameter: a separator, then its name up to "=".
const PARAMETER = /[?&#;]([^\s=?&#;]+)=/g;
const SCHEME_CHAR = /[A-Za-z0-9+.-]/;
const LETTER = /[A-Za-z]/;
const BLANK = /\s/;

/** Whether an address in the text carries a password or a credential-named parameter. */
function addressHoldsCredential(text: string): boolean {
  for (let at = text.indexOf("://"); at >= 0;) {
    // The scheme before "://" (it starts with a letter) and the rest of the word after it.
    let start = at;
    while (start > 0 && SCHEME_CHAR.test(text[start - 1]!)) start--;
    while (start < at && !LETTER.test(text[start]!)) start++;
    let end = at + 3;
    while (end < text.length && !BLANK.test(text[end]!)) end++;
    const url = start < at ? readAddress(text.slice(start, end)) : null;
    if (url && urlCredentials(url).some((c) => c.where !== "user")) return true;
    at = text.indexOf("://", end);
  }
  return false;
}

/** A URL carrying a password (`user:password@`) or a parameter that grants access (a signature, a token, a session). */
export function urlHoldsCredential(text: string): boolean {
  if (text.includes("://") && addressHoldsCredential(text)) return true;
  for (const m of text.matchAll(PARAMETER)) if (looksLikeSecretName(formDecoded(m[1]!))) return true;
  return false;
}

const NAME_CHAR = /[\w.-]/;
const QUOTE = /["']/;
const VALUE_CHAR = /[^\s"',;]/;

/**
 * `name: value` or `name = value` (quotes allowed around either) whose name
 * is a credential's and whose value has at least 6 characters. Each scan
 * stays between two separators, so the whole text is read a bounded number
 * of times.
 */
function namedValue(text: string): boolean {
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c !== ":" && c !== "=") continue;
    let end = i;
    while (end > 0 && BLANK.test(text[end - 1]!)) end--;
    if (end > 0 && QUOTE.test(text[end - 1]!)) end--;
    let start = end;
    while (start > 0 && NAME_CHAR.test(text[start - 1]!)) start--;
    // No credential name is shorter than three characters (sig, key, pwd).
    if (end - start < 3 || !looksLikeSecretName(text.slice(start, end))) continue;
    let v = i + 1;
    while (v < text.length && BLANK.test(text[v]!)) v++;
    if (v < text.length && QUOTE.test(text[v]!)) v++;
    let n = 0;
    while (n < 6 && v + n < text.length && VALUE_CHAR.test(text[v + n]!)) n++;
    if (n === 6) return true;
  }
  return false;
}

/** `user:password`, the text a Basic authorization header carries, alone on one line. */
function isBasicPair(text: string): boolean {
  return /^[^\s:/]{1,128}:\S{1,256}$/.test(text.trim()) && !text.includes("://");
}

export function looksLikeCredential(text: string): boolean {
  if (text.trim() === "") return false;
  return urlHoldsCredential(text) || isBasicPair(text) || namedValue(text) || PATTERNS.some((p) => p.test(text));
}
