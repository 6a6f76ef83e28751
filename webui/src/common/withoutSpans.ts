// A text with its delimited spans cut out, in one pass: a pattern such as
// /<[^>]*>/g tries every opening mark that nothing closes to the end of the
// text, which takes time growing with the square of the text.

/** The text without each span from `open` to the first `close` after it; from an `open` that nothing closes on, the text is kept. */
export function withoutSpans(text: string, open: string, close: string): string {
  let out = "";
  let at = 0;
  for (let start = text.indexOf(open); start >= 0; start = text.indexOf(open, at)) {
    const end = text.indexOf(close, start + open.length);
    if (end < 0) break;
    out += text.slice(at, start);
    at = end + close.length;
  }
  return out + text.slice(at);
}
