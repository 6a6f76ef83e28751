// Sorting and cleaning both sides of the diff before they are compared.
import { processLines, SORT_CHOICES } from "../shared/text/lineProcessor";

export interface Cleanup {
  sortChoice: string;
  trimItems: boolean;
  removeEmpty: boolean;
  collapseWhitespace: boolean;
}

/** The sort choices of the diff: every one but frequency and shuffle. */
export const DIFF_SORT_CHOICES = SORT_CHOICES.filter((c) => c.key !== "frequency" && c.key !== "shuffle");

export function readSortChoice(value: unknown): string {
  return DIFF_SORT_CHOICES.some((c) => c.value === value) ? (value as string) : "none";
}

export function cleanupActive(c: Cleanup): boolean {
  return readSortChoice(c.sortChoice) !== "none" || c.trimItems || c.removeEmpty || c.collapseWhitespace;
}

/** One side as compared: the processed copy, or the text itself when empty or on failure. */
export function preparedSide(text: string, c: Cleanup): string {
  if (text === "" || !cleanupActive(c)) return text;
  const choice = DIFF_SORT_CHOICES.find((s) => s.value === readSortChoice(c.sortChoice))!;
  const r = processLines(text, {
    trimItems: c.trimItems,
    removeEmpty: c.removeEmpty,
    collapseWhitespace: c.collapseWhitespace,
    showCounts: false,
    dedupMode: "none",
    sortKey: choice.key,
    sortDirection: choice.direction,
  });
  return r.error === null ? r.output : text;
}
