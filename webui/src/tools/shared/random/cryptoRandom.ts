// Random choices for secrets and identifiers, from the system's cryptographic
// random source. Ranges are drawn by rejection, so no value is more likely
// than another.

/** Fills `n` random bytes. */
export function randomBytes(n: number): Uint8Array {
  const bytes = new Uint8Array(n);
  // getRandomValues takes at most 65,536 bytes at a time.
  for (let at = 0; at < n; at += 65_536) crypto.getRandomValues(bytes.subarray(at, Math.min(n, at + 65_536)));
  return bytes;
}

const TWO_32 = 2 ** 32;

/** The 32-bit source; tests put a scripted one in its place. */
let next32: () => number = () => crypto.getRandomValues(new Uint32Array(1))[0]!;

export function setRandomSource(source: (() => number) | null): void {
  next32 = source ?? (() => crypto.getRandomValues(new Uint32Array(1))[0]!);
}

/** A whole number from 0 to n − 1, each equally likely; n from 1 to 2^32. */
export function randomInt(n: number): number {
  if (!Number.isInteger(n) || n < 1 || n > TWO_32) throw new Error(`randomInt(${n})`);
  const limit = Math.floor(TWO_32 / n) * n;
  for (;;) {
    const value = next32();
    if (value < limit) return value % n;
  }
}

export function pick<T>(list: readonly T[]): T {
  return list[randomInt(list.length)]!;
}

/** Fisher–Yates, in place. */
export function shuffle<T>(list: T[]): T[] {
  for (let i = list.length - 1; i > 0; i--) {
    const j = randomInt(i + 1);
    [list[i], list[j]] = [list[j]!, list[i]!];
  }
  return list;
}
