// Reaching the input editor of a formatter page from outside the frame: move
// the caret to an error and mark the error's line in the editor.
import { StateEffect, StateField, type Extension } from "@codemirror/state";
import { Decoration, EditorView, type DecorationSet } from "@codemirror/view";

function inputView(): EditorView | null {
  const content = document.querySelector<HTMLElement>(".cm-content[aria-label=Input]");
  return content ? EditorView.findFromDOM(content) : null;
}

const clamp = (n: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, n));

function offsetOf(view: EditorView, line: number, column: number): { from: number; lineEnd: number } {
  const doc = view.state.doc;
  const l = doc.line(clamp(line, 1, doc.lines));
  return { from: l.from + clamp(column - 1, 0, l.length), lineEnd: l.to };
}

/** Puts the input caret at a 1-based line and column (clamped) and focuses the input. */
export function goToInput(line: number, column = 1): void {
  const view = inputView();
  if (!view) return;
  const { from } = offsetOf(view, line, column);
  view.dispatch({ selection: { anchor: from }, scrollIntoView: true });
  view.focus();
}

const setMark = StateEffect.define<{ from: number; to: number } | null>();
const errorMark = Decoration.mark({ class: "cm-fmt-error", attributes: { style: "text-decoration: underline wavy var(--destructive, red)" } });
const errorLine = Decoration.line({ attributes: { style: "background-color: color-mix(in srgb, var(--destructive, red) 10%, transparent)" } });

const marks = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(value, tr) {
    let next = value.map(tr.changes);
    for (const effect of tr.effects) {
      if (!effect.is(setMark)) continue;
      if (effect.value === null) next = Decoration.none;
      else {
        const line = tr.state.doc.lineAt(effect.value.from);
        const ranges = [errorLine.range(line.from)];
        if (effect.value.to > effect.value.from) ranges.push(errorMark.range(effect.value.from, effect.value.to));
        next = Decoration.set(ranges, true);
      }
    }
    return next;
  },
  provide: (field) => EditorView.decorations.from(field),
});

/** The extension to add to the input's language so that `markInput` can show a diagnostic. */
export const inputMarks: Extension = marks;

/** Marks from a 1-based position to the end of its line, or clears the mark. */
export function markInput(at: { line: number; column: number } | null): void {
  const view = inputView();
  if (!view || view.state.field(marks, false) === undefined) return;
  if (at === null) {
    view.dispatch({ effects: setMark.of(null) });
    return;
  }
  const { from, lineEnd } = offsetOf(view, at.line, at.column);
  view.dispatch({ effects: setMark.of({ from, to: lineEnd }) });
}
