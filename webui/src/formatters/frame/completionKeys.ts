// The keys of the editors' completion list: Enter always breaks the line, so
// typing a keyword and pressing Enter never swaps it for a suggestion; Tab
// (or a click) takes the highlighted suggestion. The arrow keys, Page Up/Down,
// Ctrl+Space and Escape keep their usual roles.
import { acceptCompletion, autocompletion, completionKeymap } from "@codemirror/autocomplete";
import { Prec, type Extension } from "@codemirror/state";
import { keymap } from "@codemirror/view";

export const completionKeys: Extension = [
  autocompletion({ defaultKeymap: false }),
  Prec.highest(keymap.of([...completionKeymap.filter((binding) => binding.key !== "Enter"), { key: "Tab", run: acceptCompletion }])),
];
