// Highlights of the output's find field: every match, and the current one
// more strongly.
import { StateEffect, StateField, type Range } from "@codemirror/state";
import { Decoration, EditorView, type DecorationSet } from "@codemirror/view";

export interface FindMatches {
  ranges: { from: number; to: number }[];
  current: number;
}

export const setFindMatches = StateEffect.define<FindMatches>();

const matchMark = Decoration.mark({ class: "cm-find-match" });
const currentMark = Decoration.mark({ class: "cm-find-current" });

export const findField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(set, tr) {
    let next = set.map(tr.changes);
    for (const effect of tr.effects) {
      if (!effect.is(setFindMatches)) continue;
      const marks: Range<Decoration>[] = effect.value.ranges.map((r, i) => (i === effect.value.current ? currentMark : matchMark).range(r.from, r.to));
      next = Decoration.set(marks, true);
    }
    return next;
  },
  provide: (field) => EditorView.decorations.from(field),
});

/** Literal, case-blind match positions of `query` in `text`. */
export function findAll(text: string, query: string): { from: number; to: number }[] {
  if (!query) return [];
  const hay = text.toLowerCase();
  const needle = query.toLowerCase();
  const out: { from: number; to: number }[] = [];
  for (let i = hay.indexOf(needle); i !== -1; i = hay.indexOf(needle, i + Math.max(1, needle.length))) {
    out.push({ from: i, to: i + needle.length });
  }
  return out;
}
