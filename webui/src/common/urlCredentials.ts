// What an address carries that grants access: its user name or password,
// and the query and fragment parameters named as credentials are (the one
// rule, `looksLikeSecretName`). The address is read by the platform's URL
// reader, the WHATWG rules that the back end's `fw::http::Url` follows too,
// so the user part found here is the one the sender will use, however the
// address is spelt. Parameters are split at "&" and at ";", which some
// servers also take as a separator; a path segment's parameters (after its
// first ";") are read the same way.
import { looksLikeSecretName } from "./secretNames";

export interface UrlCredential {
  /** A password, a user name given without one (a token used as the user), or a named parameter. */
  where: "password" | "user" | "path" | "query" | "fragment";
  /** The parameter's name, decoded; empty for the user part. */
  name: string;
  /** The value as the address holds it (the reader's percent-encoding), and decoded. */
  raw: string;
  decoded: string;
}

// Where relative addresses are read from, so that "/x?sig=…" and
// "{{base}}/x?sig=…" are read as the query they end with.
const RELATIVE_BASE = "http://relative.invalid/";

/** The address read as the sender will read it (relative ones only when asked), or null. */
export function readAddress(text: string, relative = false): URL | null {
  try {
    return relative ? new URL(text, RELATIVE_BASE) : new URL(text);
  } catch {
    return null;
  }
}

/** Percent-decoded, or the text itself when it holds a sequence that does not decode. */
export function percentDecoded(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** A query part decoded as a form reads it ("+" is a blank). */
export const formDecoded = (text: string) => percentDecoded(text.replaceAll("+", " "));

/** The credential-named parameters of a query or fragment (without its "?" or "#"). */
export function namedParameters(part: string, where: "path" | "query" | "fragment"): UrlCredential[] {
  const out: UrlCredential[] = [];
  for (const pair of part.split(/[&;]/)) {
    const eq = pair.indexOf("=");
    if (eq < 0) continue;
    const name = formDecoded(pair.slice(0, eq));
    if (!looksLikeSecretName(name)) continue;
    const raw = pair.slice(eq + 1);
    out.push({ where, name, raw, decoded: formDecoded(raw) });
  }
  return out;
}

/** Every credential the address holds. A user name beside a password is not one: the password is. */
export function urlCredentials(url: URL): UrlCredential[] {
  const out: UrlCredential[] = [];
  if (url.password) out.push({ where: "password", name: "", raw: url.password, decoded: percentDecoded(url.password) });
  else if (url.username) out.push({ where: "user", name: "", raw: url.username, decoded: percentDecoded(url.username) });
  // Parameters of a path segment (/file;sig=…), after its first ";".
  for (const segment of url.pathname.split("/")) {
    const semi = segment.indexOf(";");
    if (semi >= 0) out.push(...namedParameters(segment.slice(semi + 1), "path"));
  }
  out.push(...namedParameters(url.search.slice(1), "query"), ...namedParameters(url.hash.slice(1), "fragment"));
  return out;
}

/** An address's user information, and the address without it. */
export interface UserInfo {
  /** The address with its user information (and its "@") taken out. */
  shown: string;
  /** As written (the reader's percent-encoding when it reads the address), and decoded; "" when absent. */
  user: string;
  password: string | null;
  decodedUser: string;
  decodedPassword: string | null;
}

/**
 * The user information of an address, by the reader's rule: it runs from
 * after "://" to the last "@" before the authority ends (at "/", "?", "#" or
 * "\"), so a raw "@" inside a password stays in the password. An address
 * the reader refuses is read by its text: what comes between "://" and the
 * last "@" of the whole text. Null when there is none.
 */
export function userInfoOf(text: string): UserInfo | null {
  const scheme = text.indexOf("://");
  if (scheme < 0) return null;
  const start = scheme + 3;
  const url = readAddress(text);
  let at: number;
  if (url) {
    const end = text.slice(start).search(/[/?#\\]/);
    at = text.lastIndexOf("@", end < 0 ? text.length : start + end);
  } else at = text.lastIndexOf("@");
  if (at < start) return null;
  const written = text.slice(start, at);
  const colon = written.indexOf(":");
  const user = url ? url.username : colon < 0 ? written : written.slice(0, colon);
  const password = url ? (colon < 0 ? null : url.password) : colon < 0 ? null : written.slice(colon + 1);
  return {
    shown: text.slice(0, start) + text.slice(at + 1),
    user,
    password,
    decodedUser: percentDecoded(user),
    decodedPassword: password === null ? null : percentDecoded(password),
  };
}

/**
 * The text an address's origin is made of: its scheme and "://", then its
 * host and port (what follows any user information, up to the path, query or
 * fragment), read by the reader's rule on the text as written; for a text
 * without "://", all of it up to its first "/", "?" or "#". Checks of what
 * may stand where a request goes read this part before anything is filled
 * in.
 */
export function originPartOf(text: string): string {
  const scheme = text.indexOf("://");
  if (scheme < 0) return text.split(/[/?#]/, 1)[0]!;
  const start = scheme + 3;
  const end = text.slice(start).search(/[/?#\\]/);
  const authority = text.slice(start, end < 0 ? text.length : start + end);
  return `${text.slice(0, start)}${authority.slice(authority.lastIndexOf("@") + 1)}`;
}
