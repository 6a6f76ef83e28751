// Recognises text that holds a credential, so that pages keep it in memory
// only instead of storing it with their other working state.

const PATTERNS: readonly RegExp[] = [
  /-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----/,
  /\b(?:AKIA|ASIA)[0-9A-Z]{16}\b/,
  /\beyJ[A-Za-z0-9_-]{4,}\.eyJ[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]*/,
  /(?:pass(?:word|wd)?|secret|token|api[_-]?key|access[_-]?key|private[_-]?key|auth(?:orization)?)[\w-]*["']?\s*[:=]\s*["']?[^\s"',;]{6,}/i,
  /\bBearer\s+[A-Za-z0-9._~+/-]{16,}/,
  /\b(?:gh[pousr]_[A-Za-z0-9]{30,}|xox[abprs]-[A-Za-z0-9-]{10,}|sk-[A-Za-z0-9_-]{20,})/,
];

/** A URL carrying a password (`user:password@`) or a signature that grants access. */
export function urlHoldsCredential(text: string): boolean {
  if (/[a-z][a-z0-9+.-]*:\/\/[^/\s?#@:]*:[^/\s?#@]+@/i.test(text)) return true;
  return /[?&#](?:x-amz-signature|x-amz-credential|x-amz-security-token|x-goog-signature|x-goog-credential|signature|sig|access_token|id_token|refresh_token)=/i.test(
    text,
  );
}

/** `user:password`, the text a Basic authorization header carries, alone on one line. */
function isBasicPair(text: string): boolean {
  return /^[^\s:/]{1,128}:[^\s]{1,256}$/.test(text.trim()) && !/:\/\//.test(text);
}

export function looksLikeCredential(text: string): boolean {
  if (text.trim() === "") return false;
  return urlHoldsCredential(text) || isBasicPair(text) || PATTERNS.some((p) => p.test(text));
}
