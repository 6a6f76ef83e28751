import { withoutSpans } from "../../common/withoutSpans";
// Reading the Open Graph and Twitter card tags of a fetched page, and
// checking what the user typed as an address. The HTML is only searched as
// text: nothing of it is ever parsed into the window's document.

export interface OgMetadata {
  url: string;
  title: string;
  description: string;
  image: string;
  type: string;
  siteName: string;
  locale: string;
  twitterCard: string;
  twitterTitle: string;
  twitterDescription: string;
  twitterImage: string;
  author: string;
  publishedTime: string;
  modifiedTime: string;
  section: string;
  tags: string[];
  allOgTags: Record<string, string>;
  allTwitterTags: Record<string, string>;
}

export const EXAMPLE_DOMAIN = "example.com";

export type UrlCheck = { ok: true; url: string } | { ok: false; error: string };

function parses(url: string): URL | null {
  try {
    return new URL(url);
  } catch {
    return null;
  }
}

export function normalizeUrl(input: string): UrlCheck {
  const text = input.trim();
  if (text === "") return { ok: false, error: "URL cannot be empty" };
  if (/^https?:\/\//i.test(text)) {
    const u = parses(text);
    if (!u) return { ok: false, error: "Invalid URL format. Please check your URL syntax." };
    if (u.hostname === "") return { ok: false, error: "Invalid URL format. Missing hostname." };
    return { ok: true, url: text };
  }
  if (/^(localhost|127\.0\.0\.1|0\.0\.0\.0|\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})(:\d+)?(\/.*)?$/i.test(text)) {
    const url = `http://${text}`;
    return parses(url) ? { ok: true, url } : { ok: false, error: "Invalid localhost or IP address format." };
  }
  if (/^([a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z]{2,}(\/.*)?$/i.test(text)) {
    const url = `https://${text}`;
    return parses(url) ? { ok: true, url } : { ok: false, error: "Invalid domain format." };
  }
  return { ok: false, error: `Invalid URL format. Please enter a valid domain (${EXAMPLE_DOMAIN} or https://${EXAMPLE_DOMAIN})` };
}

const esc = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** The content of the first meta tag naming `name`, in the four orders tried one after another. */
export function metaValue(html: string, name: string): string {
  const n = esc(name);
  const patterns = [
    `<meta[^>]*property=["']${n}["'][^>]*content=["']([^"']*)["']`,
    `<meta[^>]*content=["']([^"']*)["'][^>]*property=["']${n}["']`,
    `<meta[^>]*name=["']${n}["'][^>]*content=["']([^"']*)["']`,
    `<meta[^>]*content=["']([^"']*)["'][^>]*name=["']${n}["']`,
  ];
  for (const p of patterns) {
    const m = new RegExp(p, "i").exec(html);
    if (m) return m[1]!;
  }
  return "";
}

function allTags(html: string, attr: "property" | "name", prefix: string): Record<string, string> {
  const out: Record<string, string> = {};
  const first = new RegExp(`<meta[^>]*${attr}=["'](${prefix}[^"']*)["'][^>]*content=["']([^"']*)["']`, "gi");
  for (const m of html.matchAll(first)) if (m[2] !== "") out[m[1]!] = m[2]!;
  const second = new RegExp(`<meta[^>]*content=["']([^"']*)["'][^>]*${attr}=["'](${prefix}[^"']*)["']`, "gi");
  for (const m of html.matchAll(second)) if (m[1] !== "" && !(m[2]! in out)) out[m[2]!] = m[1]!;
  return out;
}

export function absoluteImage(image: string, pageUrl: string): string {
  if (image === "" || image.startsWith("http")) return image;
  const u = parses(pageUrl);
  if (!u) return image;
  if (image.startsWith("//")) return `${u.protocol}${image}`;
  if (image.startsWith("/")) return `${u.protocol}//${u.host}${image}`;
  return `${u.protocol}//${u.host}/${image}`;
}

/** Text of an HTML fragment with the common entities decoded (never parsed as a document). */
function titleText(html: string): string {
  const m = /<title[^>]*>([\s\S]*?)<\/title>/i.exec(html);
  if (!m) return "";
  return withoutSpans(m[1]!, "<", ">")
    .replace(/&lt;/g, "<")
    .replace(/&gt;/g, ">")
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&amp;/g, "&")
    .trim();
}

export function extractMetadata(html: string, fetchedUrl: string): OgMetadata {
  const v = (name: string) => metaValue(html, name);
  const tags: string[] = [];
  for (const m of html.matchAll(/<meta[^>]*property=["']article:tag["'][^>]*content=["']([^"']*)["']/gi)) if (m[1] !== "") tags.push(m[1]!);
  return {
    url: v("og:url") || fetchedUrl,
    title: v("og:title") || titleText(html),
    description: v("og:description") || v("description"),
    image: absoluteImage(v("og:image"), fetchedUrl),
    type: v("og:type"),
    siteName: v("og:site_name"),
    locale: v("og:locale"),
    twitterCard: v("twitter:card"),
    twitterTitle: v("twitter:title"),
    twitterDescription: v("twitter:description"),
    twitterImage: absoluteImage(v("twitter:image"), fetchedUrl),
    author: v("article:author") || v("author"),
    publishedTime: v("article:published_time"),
    modifiedTime: v("article:modified_time"),
    section: v("article:section"),
    tags,
    allOgTags: allTags(html, "property", "og:"),
    allTwitterTags: allTags(html, "name", "twitter:"),
  };
}

const q = (s: string) => s.replace(/"/g, "&quot;");

export function twitterLines(m: OgMetadata): string[] {
  const names = Object.keys(m.allTwitterTags);
  if (names.length > 0) {
    const ordered = [...names.filter((n) => n === "twitter:card"), ...names.filter((n) => n !== "twitter:card").sort()];
    return ordered.map((n) => `<meta name="${n}" content="${q(m.allTwitterTags[n]!)}" />`);
  }
  const built: [string, string][] = [
    ["twitter:card", m.twitterCard],
    ["twitter:title", m.twitterTitle],
    ["twitter:description", m.twitterDescription],
    ["twitter:image", m.twitterImage],
  ];
  return built.filter(([, v]) => v !== "").map(([n, v]) => `<meta name="${n}" content="${q(v)}" />`);
}

export function ogLines(m: OgMetadata): string[] {
  const names = Object.keys(m.allOgTags).sort();
  if (names.length > 0) return names.map((n) => `<meta property="${n}" content="${q(m.allOgTags[n]!)}" />`);
  const built: [string, string][] = [
    ["og:title", m.title],
    ["og:description", m.description],
    ["og:image", m.image],
    ["og:url", m.url],
    ["og:type", m.type],
    ["og:site_name", m.siteName],
    ["og:locale", m.locale],
  ];
  return built.filter(([, v]) => v !== "").map(([n, v]) => `<meta property="${n}" content="${q(v)}" />`);
}

/** The Twitter / X card: null when the page has neither Open Graph nor Twitter data. */
export function twitterCard(m: OgMetadata): { type: string; title: string; description: string; image: string } | null {
  const hasOg = Object.keys(m.allOgTags).length > 0 || m.title !== "";
  const hasTwitter = Object.keys(m.allTwitterTags).length > 0;
  if (!hasOg && !hasTwitter) return null;
  const type = m.twitterCard || (hasOg && !hasTwitter ? "summary" : "summary_large_image");
  return {
    type,
    title: m.twitterTitle || m.title,
    description: m.twitterDescription || m.description,
    image: type === "summary" ? m.twitterImage : m.twitterImage || m.image,
  };
}

export function hostOf(url: string): string {
  return parses(url)?.hostname ?? "";
}

/** The sentence for a failed fetch. */
export function fetchErrorText(message: string, url: string, timedOut: boolean): string {
  if (timedOut) return `Request timed out. The website "${url}" might be slow, unreachable, or blocked.`;
  if (/ENOTFOUND|ETIMEDOUT|error sending request/.test(message))
    return `Website unreachable. The website ${url} might be inaccessible, blocked, or an invalid domain.`;
  return message || "Failed to fetch Open Graph metadata";
}
