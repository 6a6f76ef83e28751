// What an address carries that grants access: its user name or password,
// and the query and fragment parameters named as credentials are (the one
// rule, `looksLikeSecretName`). The address is read by the platform's URL
// reader, the WHATWG rules that the back end's `fw::http::Url` follows too,
// so the user part found here is the one the sender will use, however the
// address is spelt. Parameters are split at "&" and at ";", which some
// servers also take as a separator.
import { looksLikeSecretName } from "./secretNames";

export interface UrlCredential {
  /** A password, a user name given without one (a token used as the user), or a named parameter. */
  where: "password" | "user" | "query" | "fragment";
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
export function namedParameters(part: string, where: "query" | "fragment"): UrlCredential[] {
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
  out.push(...namedParameters(url.search.slice(1), "query"), ...namedParameters(url.hash.slice(1), "fragment"));
  return out;
}
