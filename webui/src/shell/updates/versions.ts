// Version comparison and the links of the notices list.

/** True when `published` is a later version than `running` (numeric parts, missing parts 0). */
export function isNewer(published: string, running: string): boolean {
  if (published === running) return false;
  const a = published.split(".").map((p) => Number.parseInt(p, 10) || 0);
  const b = running.split(".").map((p) => Number.parseInt(p, 10) || 0);
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const d = (a[i] ?? 0) - (b[i] ?? 0);
    if (d !== 0) return d > 0;
  }
  return false;
}

/** The web address a notices entry links to, or null when its url names none. */
export function sourceLink(url: string | undefined | null): string | null {
  if (!url) return null;
  let u = url.trim().replace(/^git\+/, "");
  u = u.replace(/^git:\/\//, "https://").replace(/^ssh:\/\/git@/, "https://");
  u = u.replace(/\.git$/, "");
  if (/^https?:\/\//.test(u)) return u;
  const bare = /^(?:github:)?([\w.-]+\/[\w.-]+)$/.exec(u);
  return bare ? `https://github.com/${bare[1]}` : null;
}
