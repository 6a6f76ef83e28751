// The regex tester's matches as marks over the text in a code view, which
// draws only the lines in sight however long the text is.
import { RangeSetBuilder, type Extension } from "@codemirror/state";
import { Decoration, EditorView, WidgetType } from "@codemirror/view";
import { markedMatches, type RegexMatch } from "./regex";

const markClass = (k: number) => `${k % 2 === 1 ? "bg-amber-200 dark:bg-amber-700/60" : "bg-sky-200 dark:bg-sky-700/60"} rounded-sm text-inherit`;

class EmptyMatch extends WidgetType {
  constructor(readonly k: number) {
    super();
  }
  eq(other: EmptyMatch) {
    return other.k === this.k;
  }
  toDOM() {
    const mark = document.createElement("mark");
    mark.title = `Match ${this.k}`;
    mark.className = `${markClass(this.k)} inline-block w-0.5 align-middle`;
    mark.style.height = "1em";
    return mark;
  }
}

/** Marks for the matches within a text of `length` units (those `markedMatches` keeps). */
export function matchMarks(matches: readonly RegexMatch[], length: number): Extension {
  const builder = new RangeSetBuilder<Decoration>();
  for (const { index, end, k } of markedMatches(matches, length)) {
    if (end === index) builder.add(index, index, Decoration.widget({ widget: new EmptyMatch(k), side: 1 }));
    else builder.add(index, end, Decoration.mark({ tagName: "mark", class: markClass(k), attributes: { title: `Match ${k}` } }));
  }
  return EditorView.decorations.of(builder.finish());
}
