// Small rules of the JSON formatter page.
import type { ParseProblem } from "../shared/json/jsonFormat";

/** A result is shown only while these and the input text are the ones it was computed for. */
export function optionsKey(dialect: string, indent: string, keepComments: boolean, sortKeys: boolean): string {
  return `${dialect}|${indent}|${keepComments}|${sortKeys}`;
}

/** The pause after the last change before formatting, longer for longer inputs. */
export function formatDelay(chars: number): number {
  return chars <= 2_000 ? 120 : chars <= 100_000 ? 250 : 500;
}

/** "Line {l}, column {c}: {message}"; no column part without a column, no prefix without a line. */
export function problemLabel(p: ParseProblem): string {
  if (p.line === undefined) return p.message;
  return `Line ${p.line}${p.column === undefined ? "" : `, column ${p.column}`}: ${p.message}`;
}

/** B, KB and MB with one decimal, GB with two, at 1,024 steps. */
export function fileSizeLabel(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 ** 2) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(1)} MB`;
  return `${(bytes / 1024 ** 3).toFixed(2)} GB`;
}

export type OpenedFile =
  | { kind: "cancelled" }
  | { kind: "large"; name: string; size: number; path: string }
  | { kind: "text"; name: string; text: string; dialect?: "json5" | "jsonc" }
  | { kind: "failed"; message: string };

export interface OpenFileDeps {
  pick: () => Promise<string | null>;
  fileSize: (path: string) => Promise<number>;
  readText: (path: string, maxBytes: number) => Promise<string>;
  errorText: (error: unknown) => string;
}

/** Opens a chosen file: its size first, then its text when within the limit. */
export async function openJsonFile(deps: OpenFileDeps, limit: number): Promise<OpenedFile> {
  try {
    const path = await deps.pick();
    if (!path) return { kind: "cancelled" };
    const name = path.split(/[\\/]/).pop() || "File";
    const size = await deps.fileSize(path);
    if (size > limit) return { kind: "large", name, size, path };
    const text = await deps.readText(path, limit);
    const lower = name.toLowerCase();
    const dialect = lower.endsWith(".json5") ? "json5" : lower.endsWith(".jsonc") ? "jsonc" : undefined;
    return { kind: "text", name, text, ...(dialect ? { dialect } : {}) };
  } catch (error) {
    return { kind: "failed", message: `Not opened: ${deps.errorText(error)}` };
  }
}
