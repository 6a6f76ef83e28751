// The "format" and "minify" operations of the JSON text worker, which the
// JSON document view of the data pages uses.
import { format as layoutEdits, parseTree, type Edit, type ParseError } from "jsonc-parser";
import { readJsonDocument, writeJsonDocument } from "./jsonDocument";

export interface JsonTextRequest {
  id: number;
  text: string;
  mode: "format" | "minify";
  tabSize?: number;
}

export type JsonTextReply = { id: number; ok: true; text: string } | { id: number; ok: false; error: string };

/** Applies edits in offset order (equal offsets keep their order); overlapping edits throw. */
export function applyEditsInOrder(text: string, edits: readonly Edit[]): string {
  const sorted = edits.map((e, i) => ({ e, i })).sort((a, b) => a.e.offset - b.e.offset || a.i - b.i);
  const parts: string[] = [];
  let at = 0;
  for (const { e } of sorted) {
    if (e.offset < at) throw new Error("Overlapping edit");
    parts.push(text.slice(at, e.offset), e.content);
    at = e.offset + e.length;
  }
  parts.push(text.slice(at));
  return parts.join("");
}

/** The JSONC formatter's layout with spaces; the text unchanged when blank or when formatting fails. */
export function formatLayout(text: string, tabSize = 2): string {
  if (text.trim() === "") return text;
  try {
    return applyEditsInOrder(text, layoutEdits(text, undefined, { tabSize, insertSpaces: true, eol: "\n" }));
  } catch {
    return text;
  }
}

/** No white space, every scalar as written; the text unchanged when blank or not valid. */
export function minifyText(text: string): string {
  if (text.trim() === "") return text;
  const errors: ParseError[] = [];
  parseTree(text, errors, { allowTrailingComma: true });
  if (errors.length > 0) return text;
  return writeJsonDocument(readJsonDocument(text), "", false);
}

export function handleJsonTextRequest(data: unknown): JsonTextReply | null {
  const msg = (typeof data === "object" && data !== null ? data : {}) as Record<string, unknown>;
  if (typeof msg.id !== "number") return null;
  try {
    const text = typeof msg.text === "string" ? msg.text : "";
    const tabSize = typeof msg.tabSize === "number" ? msg.tabSize : 2;
    return { id: msg.id, ok: true, text: msg.mode === "minify" ? minifyText(text) : formatLayout(text, tabSize) };
  } catch (error) {
    return { id: msg.id, ok: false, error: error instanceof Error ? error.message : String(error) };
  }
}
