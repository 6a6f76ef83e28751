// Small rules of the JSON formatter page.
import type { ParseProblem } from "../shared/jsonFormat";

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
