// Markup that enters a page from anything but our own code (a note, release
// notes, a drawing's SVG file, a rendered patch) passes through here first.
// DOMPurify drops scripts, event handlers, `javascript:` addresses and
// elements that run or load things (`<meta>`, `<base>`, `<iframe>`, …); the
// local profile also removes everything that would reach the network.
import DOMPurify from "dompurify";

/** Elements that load, navigate or carry styles, refused everywhere. */
const ALWAYS_FORBIDDEN = ["meta", "base", "link", "iframe", "frame", "frameset", "object", "embed", "applet", "form", "portal", "script", "noscript"];

/** Attributes whose value is an address the page may load. */
const LOADING_ATTRIBUTES = new Set([
  "src",
  "srcset",
  "poster",
  "background",
  "data",
  "lowsrc",
  "dynsrc",
  "xlink:href",
  "href",
  "action",
  "formaction",
  "ping",
  "longdesc",
  "cite",
  "imagesrcset",
]);

/** True for an address that stays inside this page's own origin (relative, ours, data: or blob:). */
export function isLocalAddress(value: string, base: string = globalThis.location?.href ?? "fennowick://localhost/"): boolean {
  const text = value.trim();
  if (text === "" || text.startsWith("#")) return true;
  let url: URL;
  try {
    url = new URL(text, base);
  } catch {
    return false;
  }
  if (url.protocol === "data:" || url.protocol === "blob:") return true;
  const own = new URL(base);
  return url.protocol === own.protocol && url.host === own.host;
}

/** The addresses of a `srcset` value (each candidate's first word). */
export function srcsetAddresses(value: string): string[] {
  const out: string[] = [];
  // Candidates are split at commas that follow whitespace or end a word;
  // data: addresses hold commas, so a candidate starts where a word does.
  for (const match of value.matchAll(/(?<!\s)\s*(?<![^\s,])([^\s,]+(?:,[^\s,]+)*)(?:\s[^,]*)?(?:,|$)/g)) {
    if (match[1]) out.push(match[1]);
  }
  return out;
}

/**
 * CSS text with its escapes read as the browser reads them: a backslash and
 * up to six hex digits (with one white space after them) is that character,
 * an escaped line break is nothing, and any other escaped character is
 * itself. `\75 rl(` is `url(`.
 */
function decodeCssEscapes(css: string): string {
  return css.replace(/\\(?:([0-9a-fA-F]{1,6})(?:\r\n|[ \t\r\n\f])?|(\r\n|[\r\n\f])|([\s\S])|$)/g, (_all, hex?: string, newline?: string, other?: string) => {
    if (hex !== undefined) {
      const code = parseInt(hex, 16);
      return code === 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) ? "\uFFFD" : String.fromCodePoint(code);
    }
    if (newline !== undefined) return "";
    return other ?? "\uFFFD";
  });
}

/** True when CSS text names an outside address (`url(…)`, `@import`, `image-set(…)`) that is not local, escaped or not. */
export function cssLoadsRemote(css: string, base?: string): boolean {
  const text = decodeCssEscapes(css);
  if (/@import/i.test(text)) return true;
  for (const match of text.matchAll(/url\(\s*(?:['"]\s*)?([^\s'")][^'")]*)?/gi)) if (!isLocalAddress(match[1] ?? "", base)) return true;
  for (const match of text.matchAll(/image-set\(([^)]*)\)/gi))
    for (const quoted of (match[1] ?? "").matchAll(/(['"])(.*?)\1/g)) if (!isLocalAddress(quoted[2] ?? "", base)) return true;
  return false;
}

export interface SanitizeOptions {
  /** Nothing of the markup may reach the network: remote sources, posters, srcsets and CSS addresses are removed. */
  localOnly?: boolean;
  /** SVG only (a drawing's image file). */
  svg?: boolean;
  /** Links (`<a href>`) keep outside addresses; they load nothing until followed. */
  keepLinks?: boolean;
  /** Further elements to drop. */
  forbid?: string[];
}

/** A sanitizer of this page's window; refuses to run where it cannot sanitize (it would hand the markup back unchanged). */
function makePurifier(): ReturnType<typeof DOMPurify> {
  const purifier = DOMPurify(globalThis.window);
  if (!purifier.isSupported) throw new Error("This page cannot sanitize markup.");
  return purifier;
}

function removeRemote(node: Element, keepLinks: boolean): void {
  for (const attr of Array.from(node.attributes)) {
    const name = attr.name.toLowerCase();
    if (name === "style") {
      if (cssLoadsRemote(attr.value)) node.removeAttribute(attr.name);
      continue;
    }
    if (!LOADING_ATTRIBUTES.has(name)) continue;
    const isLink = (name === "href" || name === "xlink:href") && ["a", "area"].includes(node.localName.toLowerCase());
    if (isLink && keepLinks) continue;
    const addresses = name.endsWith("srcset") ? srcsetAddresses(attr.value) : [attr.value];
    if (!addresses.every((a) => isLocalAddress(a))) node.removeAttribute(attr.name);
  }
  if (node.localName.toLowerCase() === "style" && cssLoadsRemote(node.textContent ?? "")) node.textContent = "";
}

/** The markup made safe to place into a document (as `innerHTML`, `dangerouslySetInnerHTML` or an SVG file). */
export function sanitizeMarkup(markup: string, options: SanitizeOptions = {}): string {
  const purifier = makePurifier();
  if (options.localOnly) purifier.addHook("afterSanitizeAttributes", (node) => removeRemote(node as Element, options.keepLinks ?? true));
  return purifier.sanitize(markup, {
    // Style sheets of the markup itself may import and load anything.
    FORBID_TAGS: [...ALWAYS_FORBIDDEN, ...(options.localOnly ? ["style"] : []), ...(options.forbid ?? [])],
    ...(options.svg ? { USE_PROFILES: { svg: true, svgFilters: true } } : {}),
  });
}

/** SVG text made safe: no script, handler, `foreignObject` or outside address. Empty when nothing of it is SVG. */
export function sanitizeSvg(svg: string): string {
  const purifier = makePurifier();
  purifier.addHook("afterSanitizeAttributes", (node) => removeRemote(node as Element, false));
  // Parsed into a template's contents, which belong to a document without a
  // window: no event of the file fires and no handler is tried while it is
  // sanitized in place there.
  const template = document.createElement("template");
  template.innerHTML = svg;
  const holder = template.content;
  const root = holder.firstElementChild;
  const others = Array.from(holder.childNodes).some((n) => n !== root && (n.nodeType !== Node.TEXT_NODE || (n.textContent ?? "").trim() !== ""));
  if (!root || root.localName.toLowerCase() !== "svg" || others) return "";
  purifier.sanitize(root, { IN_PLACE: true, FORBID_TAGS: ALWAYS_FORBIDDEN, USE_PROFILES: { svg: true, svgFilters: true } });
  if (!root.isConnected && root.parentNode !== holder) return "";
  if (!root.getAttribute("xmlns")) root.setAttribute("xmlns", "http://www.w3.org/2000/svg");
  // Written as XML, as an image file must be.
  return new XMLSerializer().serializeToString(root);
}
