// An editor's input limit: an edit that would take its text past the limit
// is refused before it enters the editor, so the editor keeps the text it had,
// its selection and its undo history, and nothing has to be put back later.
import { EditorState, type Extension, type Text } from "@codemirror/state";
import { INPUT_LIMIT, utf8Length } from "./text";

/** Whether an editor's text is over `limit` UTF-8 bytes, read line by line (no joined copy); a length that settles it reads nothing. */
export function overUtf8Bytes(doc: Text, limit: number): boolean {
  // A UTF-16 unit takes one to three bytes.
  if (doc.length > limit) return true;
  if (doc.length * 3 <= limit) return false;
  let bytes = 0;
  // Lines never part a surrogate pair, so each piece counts as it would in the whole text.
  for (const pieces = doc.iter(); !pieces.next().done;) {
    bytes += utf8Length(pieces.value);
    if (bytes > limit) return true;
  }
  return false;
}

/** `CodeEditor`'s `inputLimit`: which texts are past the limit, and what to do when an edit is refused. */
export interface EditorInputLimit {
  isOver: (doc: Text) => boolean;
  onRefused: () => void;
}

/** An editor's limit of `limit` (by default 10 MB) UTF-8 bytes or characters, `onRefused` told of an edit past it. */
export function editorInputLimit(onRefused: () => void, measure: "bytes" | "chars" = "bytes", limit = INPUT_LIMIT): EditorInputLimit {
  return { isOver: measure === "bytes" ? (doc) => overUtf8Bytes(doc, limit) : (doc) => doc.length > limit, onRefused };
}

/**
 * An editor extension that refuses an edit whose text `isOver` says is past
 * the limit (by default more than 10 MB of characters), and calls `onRefused`.
 */
export function refuseOverLimit(onRefused: () => void, isOver: (doc: Text) => boolean = (doc) => doc.length > INPUT_LIMIT): Extension {
  return EditorState.transactionFilter.of((tr) => {
    if (tr.docChanged && isOver(tr.newDoc)) {
      onRefused();
      return [];
    }
    return tr;
  });
}
