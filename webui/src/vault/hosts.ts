// Where a secret may go: the one rule for the hosts an item may be sent to
// and for the hosts an environment's Secret variables have been sent to.
// Both are judged by origin, the scheme, host and port of the address the
// request goes to (a port left out is the scheme's default), so that a secret
// approved for https://api.example.com is never sent to
// http://api.example.com in clear text without asking. Approvals are stored
// as the origin's text ("https://api.example.com", "http://127.0.0.1:8080").
//
// Entries saved before approvals named a scheme are read, never rewritten,
// and read as HTTPS only, since nothing in them says the user agreed to
// clear text: an item's bare host ("api.example.com", "*.example.com")
// allows that host over HTTPS on any port, as its port was never kept; an
// environment's "host:port" allows that host and port over HTTPS, and its
// bare host HTTPS on the default port. Plain HTTP to such a host asks again,
// naming http://…, and the approval then stores that origin. Each lapses as
// it did: an item's after its days, an environment's when its value is
// typed again.
//
// Items' host patterns are allowed for a number of days from when they were
// added or last approved.
import type { VaultItem } from "./types";

const DAY_MS = 86_400_000;
export const DEFAULT_HOST_DAYS = 30;

const DEFAULT_PORTS: Readonly<Record<string, number>> = { http: 80, https: 443 };

/** An address's origin, the port always given. */
export interface Origin {
  scheme: "http" | "https";
  /** As the URL reader writes it: lower case, IPv6 in brackets, without a trailing dot. */
  host: string;
  port: number;
}

const withoutDot = (host: string) => host.replace(/\.$/, "");

/** The origin of an http or https address; null for any other address or text that does not read as one. */
export function originOf(url: string): Origin | null {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  const scheme = parsed.protocol.slice(0, -1);
  if ((scheme !== "http" && scheme !== "https") || !parsed.hostname) return null;
  return { scheme, host: withoutDot(parsed.hostname), port: parsed.port ? Number(parsed.port) : DEFAULT_PORTS[scheme]! };
}

/** How an origin is stored and named to the user: scheme://host, with the port unless it is the scheme's default. */
export function originText(origin: Origin): string {
  const port = origin.port === DEFAULT_PORTS[origin.scheme] ? "" : `:${origin.port}`;
  return `${origin.scheme}://${origin.host}${port}`;
}

/**
 * A stored entry as the rule reads it: a scheme, a host or
 * a "*.domain" pattern, and a port (null: any; "default": the default port
 * of the scheme in use).
 */
interface Pattern {
  scheme: string;
  host: string;
  port: number | "default" | null;
}

/** How the lists read an entry saved without a scheme (see above). */
export type BareHosts = "item" | "environment";

/** An entry naming an origin, its host possibly a "*.domain" pattern; null when it does not read as one. */
function readOriginEntry(text: string): Origin | null {
  const wild = /^https?:\/\/\*\./i.exec(text);
  const read = originOf(wild ? `${wild[0].slice(0, -2)}w.${text.slice(wild[0].length)}` : text);
  if (!read || !wild) return read;
  return { ...read, host: `*.${read.host.slice(2)}` };
}

function readPattern(entry: string, bare: BareHosts): Pattern | null {
  const text = entry.trim().toLowerCase();
  if (text.includes("://")) return readOriginEntry(text);
  if (bare === "item") return { scheme: "https", host: normalizeHost(text), port: null };
  const port = /:(\d{1,5})$/.exec(text);
  return { scheme: "https", host: withoutDot(port ? text.slice(0, port.index) : text), port: port ? Number(port[1]) : "default" };
}

function hostFits(host: string, pattern: string): boolean {
  if (host === pattern) return true;
  if (!pattern.startsWith("*.")) return false;
  const rest = pattern.slice(1);
  return host.endsWith(rest) && host.length > rest.length;
}

/** Whether a secret may go to the origin of `url` by the stored entry `entry`. */
export function originMatches(url: string, entry: string, bare: BareHosts = "item"): boolean {
  const origin = originOf(url);
  const pattern = readPattern(entry, bare);
  if (!origin || !pattern) return false;
  if (pattern.scheme !== origin.scheme) return false;
  if (pattern.port === "default" ? origin.port !== DEFAULT_PORTS[origin.scheme] : pattern.port !== null && pattern.port !== origin.port) return false;
  return hostFits(origin.host, pattern.host);
}

/** Whether any of the stored entries lets a secret go to the origin of `url`. */
export const originAllowedBy = (entries: readonly string[], url: string, bare: BareHosts) => entries.some((e) => originMatches(url, e, bare));

/**
 * An entry as stored: an origin as `originText` writes it; a bare host (an
 * entry saved before approvals named a scheme) trimmed, lower case, without
 * a trailing port, then without one trailing dot.
 */
export function normalizeHost(host: string): string {
  const text = host.trim().toLowerCase();
  if (text.includes("://")) {
    const read = readOriginEntry(text);
    return read ? originText(read) : text;
  }
  return withoutDot(text.replace(/:\d+$/, ""));
}

/** The listed host patterns whose time has not run out. */
export function activeHosts(item: Pick<VaultItem, "hosts" | "host_times">, now = Date.now()): string[] {
  return (item.hosts ?? []).filter((host) => {
    const time = item.host_times?.[host];
    return !!time && time.at_ms + (time.days ?? DEFAULT_HOST_DAYS) * DAY_MS > now;
  });
}

/** Whether the item may be sent to the origin of `url` now. */
export const hostAllowed = (item: Pick<VaultItem, "hosts" | "host_times">, url: string, now = Date.now()) =>
  originAllowedBy(activeHosts(item, now), url, "item");
