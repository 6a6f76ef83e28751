import { EditorState } from "@codemirror/state";

/**
 * Splits the editor's lines on line feeds only, so a carriage return (of a CR LF or on its own) stays in
 * the text as typed, pasted or opened instead of being turned into a line feed.
 */
export const keepLineBreaks = EditorState.lineSeparator.of("\n");

// A text area shows and hands back its text with every CR LF and lone CR
// turned into LF. The fields whose bytes matter keep the text as it is
// ("raw") and show its LF form; an edit of the shown text is carried over to
// the raw text around the part that changed, and pasted text goes in raw.

/** The text as a text area shows it: CR LF and lone CR as LF. */
export function shownText(raw: string): string {
  return raw.replace(/\r\n?/g, "\n");
}

/** The offset in `raw` of the offset `shown` in its shown text (a CR LF is one shown character). */
export function rawOffset(raw: string, shown: number): number {
  let at = 0;
  for (let seen = 0; seen < shown && at < raw.length; seen++) at += raw[at] === "\r" && raw[at + 1] === "\n" ? 2 : 1;
  return at;
}

/** `raw` with the text between the shown offsets `from` and `to` replaced by `insert` as it is. */
export function replaceShown(raw: string, from: number, to: number, insert: string): string {
  return raw.slice(0, rawOffset(raw, from)) + insert + raw.slice(rawOffset(raw, to));
}

/** `raw` after its shown text was edited into `next`: the line breaks outside the changed part stay as they were. */
export function editShown(raw: string, next: string): string {
  const shown = shownText(raw);
  if (shown === next) return raw;
  const most = Math.min(shown.length, next.length);
  let head = 0;
  while (head < most && shown[head] === next[head]) head++;
  let tail = 0;
  while (tail < most - head && shown[shown.length - 1 - tail] === next[next.length - 1 - tail]) tail++;
  return replaceShown(raw, head, shown.length - tail, next.slice(head, next.length - tail));
}
