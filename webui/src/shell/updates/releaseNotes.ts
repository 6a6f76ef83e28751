// Release notes of an update: Markdown to sanitized HTML, with bare web
// addresses as links and typographic quotes, dashes and ellipses.
import { Marked, type Token } from "marked";
import { sanitizeMarkup } from "../../markup/sanitize";

const OPENS_AFTER = /[\s([{\u2014\u2013-]/;

/**
 * Typesets one run of prose: "..." → …, "---" → —, "--" → –, and straight
 * quotes turned into opening or closing ones by what stands before them
 * (`before` is the character preceding the run, "" at the start).
 */
export function typeset(text: string, before = ""): string {
  let out = "";
  let prev = before;
  const chars = text
    .replace(/\.\.\./g, "…")
    .replace(/---/g, "—")
    .replace(/--/g, "–");
  for (const ch of chars) {
    const opens = prev === "" || OPENS_AFTER.test(prev);
    if (ch === '"') out += opens ? "“" : "”";
    else if (ch === "'") out += opens ? "‘" : "’";
    else out += ch;
    prev = ch;
  }
  return out;
}

function markdown(): Marked {
  let last = "";
  const kept = new WeakSet<Token>();
  return new Marked({
    gfm: true,
    walkTokens(token: Token) {
      // Prose only: code, HTML and addresses keep their characters.
      if (token.type === "paragraph" || token.type === "heading" || token.type === "list_item" || token.type === "table") last = "";
      // A bare address shown as its own link text stays as written.
      if (token.type === "link" && token.text === token.href) for (const child of token.tokens ?? []) kept.add(child);
      if (token.type === "text" && !("tokens" in token && token.tokens) && !kept.has(token)) {
        token.text = typeset(token.text, last);
        last = token.text.slice(-1);
      } else if (token.type === "codespan" || token.type === "link" || token.type === "html") {
        last = token.raw.slice(-1);
      }
    },
  });
}

/** The notes as sanitized HTML; when rendering fails, the Markdown as plain text (the failure goes to the console). */
export function renderReleaseNotes(body: string): { html: string } | { text: string } {
  try {
    const html = markdown().parse(body, { async: false });
    return { html: sanitizeMarkup(html, { forbid: ["style"] }) };
  } catch (e) {
    console.error("Markdown rendering error:", e);
    return { text: body };
  }
}
