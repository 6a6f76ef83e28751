import { EditorState } from "@codemirror/state";

/**
 * Splits the editor's lines on line feeds only, so a carriage return (of a CR LF or on its own) stays in
 * the text as typed, pasted or opened instead of being turned into a line feed.
 */
export const keepLineBreaks = EditorState.lineSeparator.of("\n");
