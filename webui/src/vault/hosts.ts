// The hosts an item may be sent to: patterns such as api.example.com or
// *.example.com, each allowed for a number of days from when it was added
// or last approved.
import type { VaultItem } from "./types";

const DAY_MS = 86_400_000;
export const DEFAULT_HOST_DAYS = 30;

/** Trimmed, lower case, without a trailing port, then without one trailing dot. */
export function normalizeHost(host: string): string {
  return host.trim().toLowerCase().replace(/:\d+$/, "").replace(/\.$/, "");
}

/** The listed host patterns whose time has not run out. */
export function activeHosts(item: Pick<VaultItem, "hosts" | "host_times">, now = Date.now()): string[] {
  return (item.hosts ?? []).filter((host) => {
    const time = item.host_times?.[host];
    return !!time && time.at_ms + (time.days ?? DEFAULT_HOST_DAYS) * DAY_MS > now;
  });
}

/** Equal hosts, or a pattern *.d that a host ending in .d (and longer) matches. */
export function hostMatches(host: string, pattern: string): boolean {
  const h = normalizeHost(host);
  const p = normalizeHost(pattern);
  if (h === p) return true;
  if (!p.startsWith("*.")) return false;
  const rest = p.slice(1);
  return h.endsWith(rest) && h.length > rest.length;
}

export const hostAllowed = (item: Pick<VaultItem, "hosts" | "host_times">, host: string, now = Date.now()) =>
  activeHosts(item, now).some((pattern) => hostMatches(host, pattern));
