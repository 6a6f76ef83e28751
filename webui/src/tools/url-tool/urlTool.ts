// One text in five percent-encodings and decodings, and a URL's parts and
// query parameters.
import { loneSurrogateNote } from "../../common/base64Codec";

export interface Row {
  label: string;
  value: string;
  hint: string;
  /** The hint is the reason the value is empty. */
  failed?: boolean;
}

function attempt(run: () => string): { value: string; error: string | null } {
  try {
    return { value: run(), error: null };
  } catch (e) {
    return { value: "", error: e instanceof Error ? e.message : String(e) };
  }
}

const HEX_PAIR = /^[0-9a-f]{2}$/i;

/** How many bytes a UTF-8 character has that starts with `lead`, or 0 when no character starts with it. */
function utf8Length(lead: number): number {
  return lead < 0x80 ? 1 : lead >= 0xc2 && lead <= 0xdf ? 2 : lead >= 0xe0 && lead <= 0xef ? 3 : lead >= 0xf0 && lead <= 0xf4 ? 4 : 0;
}

/**
 * The text with its percent-encoded UTF-8 decoded; a sequence that is not a
 * whole character (a "%" without two hex digits, or bytes that are not
 * UTF-8) is named in the error.
 */
export function percentDecode(text: string): string {
  let out = "";
  let at = 0;
  for (let i = text.indexOf("%"); i >= 0; i = text.indexOf("%", at)) {
    out += text.slice(at, i);
    let end = i + 3;
    let sequence = text.slice(i, end);
    if (HEX_PAIR.test(sequence.slice(1))) {
      const bytes = utf8Length(parseInt(sequence.slice(1), 16));
      while (bytes > 1 && end < i + 3 * bytes && text[end] === "%" && HEX_PAIR.test(text.slice(end + 1, end + 3))) end += 3;
      sequence = text.slice(i, end);
      try {
        if (bytes > 0 && end === i + 3 * bytes) {
          out += decodeURIComponent(sequence);
          at = end;
          continue;
        }
      } catch {
        // Named below.
      }
    }
    throw new Error(
      `"${sequence}" at character ${i + 1} is not valid percent-encoding: each % takes two hex digits, and together they must spell whole UTF-8 characters.`,
    );
  }
  return out + text.slice(at);
}

/** encodeURIComponent's value as a form encodes it: also ! ' ( ) ~ percent-encoded, and spaces as `+`. */
const formEncoded = (component: string) => component.replace(/[!'()~]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`).replaceAll("%20", "+");

export function encodings(input: string): Row[] {
  const component = attempt(() => encodeURIComponent(input));
  const uri = attempt(() => encodeURI(input));
  const decoded = attempt(() => percentDecode(input));
  const plus = attempt(() => percentDecode(input.replaceAll("+", " ")));
  // Encoding fails only for a lone surrogate: each encoding row is then empty and says why.
  const lone = component.error === null ? null : loneSurrogateNote(input);
  const encoded = (value: string, hint: string): Pick<Row, "value" | "hint" | "failed"> =>
    lone ? { value: "", hint: `${lone}, half of a character that has no UTF-8 form, so it cannot be percent-encoded.`, failed: true } : { value, hint };
  return [
    { label: "encodeURIComponent", ...encoded(component.value, "For one query value or path segment") },
    { label: "encodeURI", ...encoded(uri.value, "A whole URL; keeps : / ? & = #") },
    { label: "Form encoded", ...encoded(formEncoded(component.value), "application/x-www-form-urlencoded (spaces as +)") },
    { label: "Decoded", value: decoded.value, hint: decoded.error ?? "", failed: decoded.error !== null },
    { label: "Decoded (+ as space)", value: plus.value, hint: plus.error ?? "", failed: plus.error !== null },
  ];
}

/** The parsed URL when the trimmed text begins with a scheme and `://`, else null. */
export function parseUrl(text: string): URL | null {
  const t = text.trim();
  if (!/^[a-z][a-z0-9+.-]*:\/\//i.test(t)) return null;
  try {
    return new URL(t);
  } catch {
    return null;
  }
}

function decodedOr(text: string, fallback: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return fallback;
  }
}

export function urlParts(url: URL): Row[] {
  const path = decodedOr(url.pathname, url.pathname);
  return [
    { label: "Protocol", value: url.protocol.replace(/:$/, ""), hint: "" },
    { label: "Username", value: decodedOr(url.username, url.username), hint: "" },
    { label: "Password", value: decodedOr(url.password, url.password), hint: "" },
    { label: "Host", value: url.hostname, hint: "" },
    { label: "Port", value: url.port, hint: url.port === "" ? "Default for the protocol" : "" },
    { label: "Origin", value: url.origin, hint: "" },
    { label: "Path", value: path === "" ? url.pathname : path, hint: "" },
    { label: "Query", value: url.search, hint: "" },
    { label: "Fragment", value: decodedOr(url.hash.replace(/^#/, ""), ""), hint: "" },
  ];
}

export type Param = [name: string, value: string];

/** The URL's parameters decoded as a form decodes them (`+` as a space). */
export function queryParams(url: URL): Param[] {
  return [...url.searchParams.entries()];
}

/** The URL with its query made of the named pairs, form-encoded, in order. */
export function rebuildUrl(url: URL, params: readonly Param[]): string {
  const next = new URL(url.href);
  next.search = new URLSearchParams(params.filter(([name]) => name !== "")).toString();
  return next.href;
}

export function paramCount(n: number): string {
  return `${n} query ${n === 1 ? "parameter" : "parameters"}`;
}

export function inputStatus(text: string): string {
  if (text === "") return "Empty";
  const url = parseUrl(text);
  return url ? `URL · ${url.hostname}` : "Text (not a URL with a scheme)";
}

/** What the page shows for one input, apart from the URL's parts: worked out off the page for a long input. */
export interface UrlOutcome {
  rows: Row[];
  status: string;
}

export function urlOutcome(input: string): UrlOutcome {
  return { rows: encodings(input), status: inputStatus(input) };
}

export const URL_SAMPLES = [
  {
    name: "API search",
    note: "User, port, an encoded query (café au lait), a list and a fragment",
    url: "https://alice@api.example.com:8443/v2/search?q=caf%C3%A9%20au%20lait&tags=a%2Cb&page=2#results",
  },
  {
    name: "OAuth callback",
    note: "code, state and a redirect_uri that is itself an encoded URL",
    url: "https://app.example.com/oauth/callback?code=SplxlOBeZQQYbYS6WxSbIA&state=af0ifjsldkj%3D%3D&redirect_uri=https%3A%2F%2Fapp.example.com%2Fhome%3Ftab%3Dprofile%26lang%3Den&scope=openid%20email%20profile",
  },
  {
    name: "S3 presigned URL",
    note: "AWS Signature V4 parameters",
    url: "https://example-bucket.s3.eu-west-1.amazonaws.com/reports/2024/summary.pdf?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20240115%2Feu-west-1%2Fs3%2Faws4_request&X-Amz-Date=20240115T093000Z&X-Amz-Expires=3600&X-Amz-SignedHeaders=host&X-Amz-Signature=5d672d79c15b1316",
  },
  {
    name: "Campaign link",
    note: "UTM tracking parameters",
    url: "https://shop.example.com/products/kettle?utm_source=newsletter&utm_medium=email&utm_campaign=spring_sale&utm_content=hero%20banner",
  },
] as const;
