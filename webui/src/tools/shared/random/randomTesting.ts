// Helpers for the tests of the random generators.

/** Chi-square statistic of observed counts against an even spread. */
export function chiSquare(counts: readonly number[]): number {
  const total = counts.reduce((a, b) => a + b, 0);
  const expected = total / counts.length;
  return counts.reduce((sum, c) => sum + (c - expected) ** 2 / expected, 0);
}

/**
 * A generous bound for the statistic with `df` degrees of freedom (about the
 * 0.9999 quantile, Wilson–Hilferty): a fair source stays below it all but
 * once in ten thousand runs, a biased one of the sizes tested goes far over.
 */
export function chiSquareBound(df: number): number {
  const z = 3.72;
  const a = 2 / (9 * df);
  return df * (1 - a + z * Math.sqrt(a)) ** 3;
}
