// Byte-pair merging in O(n log n) for a piece of n bytes: the same tokens as
// the encoder's own merge (the lowest-ranked adjacent pair first, the leftmost
// of equal ranks), but the candidate pairs wait in a heap and only the two
// pairs beside a merge are looked up again, so that one long run of a single
// character (which the pre-tokenizer hands over as one piece) takes linear
// lookups instead of a scan of every pair per merge.
import type { Tiktoken } from "js-tiktoken/lite";

/** What the encoder keeps: byte sequences ("b0,b1,…") to ranks, its pattern and its special tokens. */
interface EncoderTables {
  rankMap: Map<string, number>;
  patStr: string;
  specialTokens: Record<string, number>;
}

const tables = (enc: Tiktoken) => enc as unknown as EncoderTables;

const escapeRegex = (s: string) => s.replace(/[\\^$*+?.()|[\]{}]/g, "\\$&");

/** A min-heap of (rank, start, end) ordered by rank, then by start. */
class PairHeap {
  readonly #rank: number[] = [];
  readonly #start: number[] = [];
  readonly #end: number[] = [];

  get size(): number {
    return this.#rank.length;
  }

  #less(i: number, j: number): boolean {
    const a = this.#rank[i]!;
    const b = this.#rank[j]!;
    return a < b || (a === b && this.#start[i]! < this.#start[j]!);
  }

  #swap(i: number, j: number) {
    for (const arr of [this.#rank, this.#start, this.#end]) {
      const t = arr[i]!;
      arr[i] = arr[j]!;
      arr[j] = t;
    }
  }

  push(rank: number, start: number, end: number) {
    this.#rank.push(rank);
    this.#start.push(start);
    this.#end.push(end);
    let i = this.#rank.length - 1;
    while (i > 0) {
      const parent = (i - 1) >> 1;
      if (!this.#less(i, parent)) break;
      this.#swap(i, parent);
      i = parent;
    }
  }

  /** Removes the least entry and answers it as [rank, start, end]. */
  pop(): [number, number, number] {
    const top: [number, number, number] = [this.#rank[0]!, this.#start[0]!, this.#end[0]!];
    const last = this.#rank.length - 1;
    this.#swap(0, last);
    this.#rank.pop();
    this.#start.pop();
    this.#end.pop();
    let i = 0;
    for (;;) {
      const l = 2 * i + 1;
      const r = l + 1;
      let least = i;
      if (l < last && this.#less(l, least)) least = l;
      if (r < last && this.#less(r, least)) least = r;
      if (least === i) break;
      this.#swap(i, least);
      i = least;
    }
    return top;
  }
}

/** The token ids of one piece of bytes, merged pair by pair. */
export function mergePiece(piece: Uint8Array, ranks: ReadonlyMap<string, number>): number[] {
  const n = piece.length;
  const key = (from: number, to: number) => piece.subarray(from, to).join(",");
  if (n === 1) {
    const only = ranks.get(key(0, 1));
    return only === undefined ? [] : [only];
  }
  // Parts are named by their first byte: next[s] is where the part at s ends
  // (the start of the one after it), prev[s] the start of the one before.
  const next = new Int32Array(n);
  const prev = new Int32Array(n);
  const alive = new Uint8Array(n).fill(1);
  for (let i = 0; i < n; i++) {
    next[i] = i + 1;
    prev[i] = i - 1;
  }
  const heap = new PairHeap();
  const offer = (start: number) => {
    if (start < 0) return;
    const middle = next[start]!;
    if (middle >= n) return;
    const end = next[middle]!;
    const rank = ranks.get(key(start, end));
    if (rank !== undefined) heap.push(rank, start, end);
  };
  for (let i = 0; i + 1 < n; i++) offer(i);
  while (heap.size > 0) {
    const [, start, end] = heap.pop();
    const middle = next[start]!;
    // A pair is stale once either of its parts has been merged into another.
    if (!alive[start] || middle >= n || next[middle] !== end) continue;
    alive[middle] = 0;
    next[start] = end;
    if (end < n) prev[end] = start;
    offer(prev[start]!);
    offer(start);
  }
  const ids: number[] = [];
  for (let s = 0; s < n; s = next[s]!) {
    const id = ranks.get(key(s, next[s]!));
    if (id !== undefined) ids.push(id);
  }
  return ids;
}

/**
 * The encoder's `encode(text)` (no special token allowed: one in the text
 * fails with the encoder's message), with the merge above.
 */
export function encodeLinear(enc: Tiktoken, text: string): number[] {
  const { rankMap, patStr, specialTokens } = tables(enc);
  const specials = Object.keys(specialTokens);
  if (specials.length > 0) {
    const found = new RegExp(specials.map(escapeRegex).join("|")).exec(text);
    if (found) throw new Error(`The text contains a special token that is not allowed: ${found[0]}`);
  }
  const encoder = new TextEncoder();
  const ids: number[] = [];
  for (const match of text.matchAll(new RegExp(patStr, "ug"))) {
    const piece = encoder.encode(match[0]);
    const whole = rankMap.get(piece.join(","));
    if (whole !== undefined) ids.push(whole);
    else for (const id of mergePiece(piece, rankMap)) ids.push(id);
  }
  return ids;
}
