// The user-perceived characters (grapheme clusters) of a text, in time
// linear in its length. The engine's segmenter hands each segment a fresh
// copy of the whole text it was given, so segmenting a megabyte at once
// copies it once per character; this segments a short window at a time.

const WINDOW = 128;

/** Each grapheme cluster of the text, in order. */
export function* graphemes(text: string): Generator<string> {
  const segmenter = new Intl.Segmenter(undefined, { granularity: "grapheme" });
  let start = 0;
  let width = WINDOW;
  while (start < text.length) {
    const last = start + width >= text.length;
    const pieces = Array.from(segmenter.segment(text.slice(start, start + width)), (s) => s.segment);
    // A window's last cluster may go on past its end; the ones before it end
    // where they do whatever follows, as the rules look back, not ahead.
    if (!last) pieces.pop();
    if (pieces.length === 0) {
      width *= 2;
      continue;
    }
    for (const piece of pieces) yield piece;
    start += pieces.reduce((n, p) => n + p.length, 0);
    width = WINDOW;
  }
}

/** How many grapheme clusters the text has. */
export function graphemeCount(text: string): number {
  let n = 0;
  for (const _ of graphemes(text)) n++;
  return n;
}
