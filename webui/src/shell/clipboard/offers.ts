// What the clipboard bar offers for classified text, and the open-tool
// request a choice becomes.
import { defaultFileName } from "../../formatters/frame/text";
import { boxTableToMarkdown } from "../../notes/boxTable";
import type { OpenToolRequest } from "../../common/openTool";
import type { ClipboardKind, ClipboardTarget } from "./classify";
import { trimRun } from "../../common/trimRun";

/** Tools that take any text, offered after the kinds' own. */
export const ANY_TEXT_TOOLS = ["my-notes", "string-utilities", "hash-generator", "base64-converter", "qr-code", "regex-tester"] as const;

export interface MenuSection {
  heading: string;
  targets: ClipboardTarget[];
}

/** The kind id under which the chosen tool is remembered. */
export const rememberId = (kinds: readonly ClipboardKind[]): string => kinds[0]?.id ?? "text";

export function previewText(text: string): string {
  const flat = text.replace(/\s+/g, " ").trim();
  return flat.length > 48 ? `${flat.slice(0, 48)}…` : flat;
}

/** The remembered tool when it is offered (the menu included), else the first kind's first target. */
export function preferredTarget(kinds: readonly ClipboardKind[], lastTool: Readonly<Record<string, string>>): ClipboardTarget | null {
  const remembered = lastTool[rememberId(kinds)];
  const hit = remembered
    ? menuSections(kinds)
        .flatMap((s) => s.targets)
        .find((t) => t.tool === remembered)
    : undefined;
  return hit ?? kinds[0]?.targets[0] ?? null;
}

export function menuSections(kinds: readonly ClipboardKind[]): MenuSection[] {
  const sections = kinds.map((k) => ({ heading: `For ${k.label}`, targets: k.targets }));
  const offered = new Set(kinds.flatMap((k) => k.targets.map((t) => t.tool)));
  const noteLabel = `Clipboard.${kinds[0]?.noteExt ?? "txt"}`;
  const any = ANY_TEXT_TOOLS.filter((tool) => !offered.has(tool)).map((tool) => (tool === "my-notes" ? { tool, label: noteLabel } : { tool }));
  if (any.length > 0) sections.push({ heading: "Any text", targets: any });
  return sections;
}

/** The last path segment of an address, without query or fragment. */
function urlFileName(url: string): string {
  const cut = url.search(/[?#]/);
  const bare = trimRun(cut >= 0 ? url.slice(0, cut) : url, "/", "end");
  return bare.slice(bare.lastIndexOf("/") + 1);
}

export function openRequestFor(target: ClipboardTarget, clipboardText: string, kinds: readonly ClipboardKind[], now = new Date()): OpenToolRequest {
  const text = target.text ?? clipboardText;
  if (target.tool === "my-notes") {
    // Drawn tables become Markdown tables, and the note a Markdown note.
    const tables = boxTableToMarkdown(text);
    const fromLabel = /\.([A-Za-z0-9]+)$/.exec(target.label ?? "")?.[1];
    const ext = tables !== null ? "md" : (fromLabel ?? kinds[0]?.noteExt ?? "txt");
    return { tool: target.tool, text: tables ?? text, label: `Clipboard/${defaultFileName("Clipboard", ext, now)}` };
  }
  if (target.source) {
    const label = target.source.kind === "url" ? urlFileName(target.source.url) : undefined;
    return { tool: target.tool, source: target.source, ...(label ? { label } : {}) };
  }
  return { tool: target.tool, text, ...(target.label ? { label: target.label } : {}) };
}
