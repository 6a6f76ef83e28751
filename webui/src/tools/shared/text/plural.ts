// Counts in running text: "1 line", "2 lines", "1,204 lines".

/** `n` (in the `locale`'s number format) with `word`, in the plural unless `n` is exactly one; `many` overrides the plural form. */
export function countOf(n: number, word: string, many: string = `${word}s`, locale?: string): string {
  return `${n.toLocaleString(locale)} ${n === 1 ? word : many}`;
}
