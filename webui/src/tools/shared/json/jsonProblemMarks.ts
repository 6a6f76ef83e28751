// Marks of parse problems in an input editor: each problem's line, and from
// its column the problem's length; the selected problem's marks are stronger.
import { EditorSelection, StateEffect, StateField, type Extension, type Range } from "@codemirror/state";
import { Decoration, EditorView, type DecorationSet } from "@codemirror/view";
import type { ParseProblem } from "./jsonFormat";

export interface ProblemMarks {
  problems: readonly ParseProblem[];
  selected: number;
}

export const setProblemMarks = StateEffect.define<ProblemMarks>();

const lineMark = Decoration.line({ class: "cm-problem-line" });
const lineMarkStrong = Decoration.line({ class: "cm-problem-line cm-problem-line-selected" });
const textMark = Decoration.mark({ class: "cm-problem-text" });
const textMarkStrong = Decoration.mark({ class: "cm-problem-text cm-problem-text-selected" });

/** Where a problem's text mark stands in a document of the given lines: [line, from column, to column] (0-based columns). */
export function problemSpan(problem: ParseProblem, lineLengths: readonly number[]): { line: number; from: number; to: number } | null {
  const line = problem.line;
  if (line === undefined || line < 1 || line > lineLengths.length) return null;
  const length = lineLengths[line - 1]!;
  if (problem.column === undefined || length === 0) return { line, from: 0, to: 0 };
  const from = Math.min(Math.max(problem.column - 1, 0), length - 1);
  const to = Math.min(from + Math.max(1, problem.length), length);
  return { line, from, to };
}

function build(view: { state: EditorView["state"] }, marks: ProblemMarks): DecorationSet {
  const doc = view.state.doc;
  const lengths: number[] = [];
  for (let i = 1; i <= doc.lines; i++) lengths.push(doc.line(i).length);
  const ranges: Range<Decoration>[] = [];
  marks.problems.forEach((problem, index) => {
    const span = problemSpan(problem, lengths);
    if (!span) return;
    const strong = index === marks.selected;
    const line = doc.line(span.line);
    ranges.push((strong ? lineMarkStrong : lineMark).range(line.from));
    if (span.to > span.from) ranges.push((strong ? textMarkStrong : textMark).range(line.from + span.from, line.from + span.to));
  });
  return Decoration.set(ranges, true);
}

const marksField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(value, tr) {
    for (const effect of tr.effects) if (effect.is(setProblemMarks)) return build(tr, effect.value);
    return tr.docChanged ? value.map(tr.changes) : value;
  },
  provide: (field) => EditorView.decorations.from(field),
});

const marksTheme = EditorView.baseTheme({
  ".cm-problem-line": { backgroundColor: "color-mix(in srgb, var(--destructive, #dc2626) 8%, transparent)" },
  ".cm-problem-line-selected": { backgroundColor: "color-mix(in srgb, var(--destructive, #dc2626) 18%, transparent)" },
  ".cm-problem-text": { textDecoration: "underline wavy var(--destructive, #dc2626)" },
  ".cm-problem-text-selected": { backgroundColor: "color-mix(in srgb, var(--destructive, #dc2626) 30%, transparent)" },
});

export const problemMarks: Extension = [marksField, marksTheme];

export function showProblemMarks(view: EditorView | null, marks: ProblemMarks): void {
  view?.dispatch({ effects: setProblemMarks.of(marks) });
}

/** Puts the caret at the problem's line and column (clamped to the line's end), in view, focused. */
export function goToProblem(view: EditorView | null, problem: ParseProblem): void {
  if (!view || problem.line === undefined) return;
  const doc = view.state.doc;
  const line = doc.line(Math.min(Math.max(problem.line, 1), doc.lines));
  const at = line.from + Math.min(Math.max((problem.column ?? 1) - 1, 0), line.length);
  view.dispatch({ selection: EditorSelection.cursor(at), scrollIntoView: true });
  view.focus();
}
