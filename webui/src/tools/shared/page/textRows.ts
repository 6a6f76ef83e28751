// A long text cut into the rows a view shows: each line of the text (up to,
// not including, its LF) in pieces of at most `perRow` UTF-16 units, never
// between the two halves of a surrogate pair. The rows are kept as start and
// end offsets into the text, so that a view can draw any few of them at once.

export interface TextRows {
  count: number;
  /** Row r is text.slice(bounds[2r], bounds[2r + 1]). */
  bounds: Int32Array;
}

export function textRows(text: string, perRow: number): TextRows {
  const width = Math.max(2, Math.floor(perRow));
  let bounds = new Int32Array(Math.max(16, 2 * (Math.ceil(text.length / width) + 16)));
  let count = 0;
  const add = (start: number, end: number) => {
    if (2 * count + 2 > bounds.length) {
      const grown = new Int32Array(bounds.length * 2);
      grown.set(bounds);
      bounds = grown;
    }
    bounds[2 * count] = start;
    bounds[2 * count + 1] = end;
    count += 1;
  };
  let start = 0;
  for (;;) {
    const lf = text.indexOf("\n", start);
    const lineEnd = lf === -1 ? text.length : lf;
    let at = start;
    do {
      let end = Math.min(lineEnd, at + width);
      if (end < lineEnd && isHighSurrogate(text.charCodeAt(end - 1))) end -= 1;
      add(at, end);
      at = end;
    } while (at < lineEnd);
    if (lf === -1) break;
    start = lf + 1;
  }
  return { count, bounds };
}

const isHighSurrogate = (unit: number) => unit >= 0xd800 && unit <= 0xdbff;
