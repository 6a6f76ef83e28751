// The line processor: clean, deduplicate and sort a list of items, one per
// line. Used by the dedup/sort page and to sort and clean both sides of the
// text diff.
import { countOf } from "./plural";

export type DedupMode = "first" | "last" | "removeAll" | "onlyDuplicates" | "none";
export type SortKey = "none" | "alpha" | "natural" | "numeric" | "length" | "frequency" | "shuffle";
export type SortDirection = "asc" | "desc";

export interface LineToolOptions {
  trimItems: boolean;
  removeEmpty: boolean;
  collapseWhitespace: boolean;
  showCounts: boolean;
  dedupMode: DedupMode;
  sortKey: SortKey;
  sortDirection: SortDirection;
}

export const DEFAULT_LINE_OPTIONS: LineToolOptions = {
  trimItems: true,
  removeEmpty: true,
  collapseWhitespace: false,
  showCounts: false,
  dedupMode: "first",
  sortKey: "none",
  sortDirection: "asc",
};

export const DEDUP_MODES: readonly { value: DedupMode; label: string }[] = [
  { value: "first", label: "Dedup - keep first" },
  { value: "last", label: "Dedup — keep last" },
  { value: "removeAll", label: "Remove all duplicates" },
  { value: "onlyDuplicates", label: "Keep only duplicates" },
  { value: "none", label: "No dedups" },
];

export interface SortChoice {
  value: string;
  label: string;
  key: SortKey;
  direction: SortDirection;
}

export const SORT_CHOICES: readonly SortChoice[] = [
  { value: "none", label: "Original order", key: "none", direction: "asc" },
  { value: "alpha:asc", label: "Alphabetical (A → Z)", key: "alpha", direction: "asc" },
  { value: "alpha:desc", label: "Alphabetical (Z → A)", key: "alpha", direction: "desc" },
  { value: "natural:asc", label: "Natural (item2 → item10)", key: "natural", direction: "asc" },
  { value: "natural:desc", label: "Natural (item10 → item2)", key: "natural", direction: "desc" },
  { value: "numeric:asc", label: "Numeric (0 → 9)", key: "numeric", direction: "asc" },
  { value: "numeric:desc", label: "Numeric (9 → 0)", key: "numeric", direction: "desc" },
  { value: "length:asc", label: "Length (short → long)", key: "length", direction: "asc" },
  { value: "length:desc", label: "Length (long → short)", key: "length", direction: "desc" },
  { value: "frequency:asc", label: "Frequency (most first)", key: "frequency", direction: "asc" },
  { value: "frequency:desc", label: "Frequency (least first)", key: "frequency", direction: "desc" },
  { value: "shuffle", label: "Shuffle (random)", key: "shuffle", direction: "asc" },
];

/** The value of the sort menu for a key and direction. */
export function sortChoiceValue(key: SortKey, direction: SortDirection): string {
  return key === "none" || key === "shuffle" ? key : `${key}:${direction}`;
}

/** Options read back from storage: each field its default when missing, of another type or not in its list. */
export function readLineOptions(value: unknown): LineToolOptions {
  const v = value && typeof value === "object" ? (value as Record<string, unknown>) : {};
  const flag = (k: "trimItems" | "removeEmpty" | "collapseWhitespace" | "showCounts") =>
    typeof v[k] === "boolean" ? (v[k] as boolean) : DEFAULT_LINE_OPTIONS[k];
  const dedup = DEDUP_MODES.some((m) => m.value === v.dedupMode) ? (v.dedupMode as DedupMode) : DEFAULT_LINE_OPTIONS.dedupMode;
  const keys: readonly string[] = ["none", "alpha", "natural", "numeric", "length", "frequency", "shuffle"];
  const sortKey = typeof v.sortKey === "string" && keys.includes(v.sortKey) ? (v.sortKey as SortKey) : "none";
  return {
    trimItems: flag("trimItems"),
    removeEmpty: flag("removeEmpty"),
    collapseWhitespace: flag("collapseWhitespace"),
    showCounts: flag("showCounts"),
    dedupMode: dedup,
    sortKey,
    sortDirection: v.sortDirection === "desc" ? "desc" : "asc",
  };
}

export interface LineStats {
  inputItems: number;
  outputItems: number;
  blanksRemoved: number;
  duplicatesRemoved: number;
  uniqueItems: number;
  durationMs: number;
}

export interface LineResult {
  output: string;
  stats: LineStats;
  error: string | null;
}

const ZERO_STATS: LineStats = { inputItems: 0, outputItems: 0, blanksRemoved: 0, duplicatesRemoved: 0, uniqueItems: 0, durationMs: 0 };

interface Entry {
  value: string;
  key: string;
  index: number;
  count: number;
}

const NUMBER = /-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?/;

function firstNumber(key: string): number | null {
  const m = NUMBER.exec(key);
  if (!m) return null;
  const n = Number(m[0]);
  return Number.isNaN(n) ? null : n;
}

export function processLines(input: string, options: LineToolOptions, random: () => number = Math.random): LineResult {
  const started = performance.now();
  try {
    const items = input === "" ? [] : input.split(/\r\n|\r|\n/);
    const inputItems = items.length;
    let transformed = items.map((item) => {
      let t = item;
      if (options.collapseWhitespace) t = t.replace(/\s+/g, " ");
      if (options.trimItems) t = t.trim();
      return t;
    });
    let blanksRemoved = 0;
    if (options.removeEmpty) {
      const kept = transformed.filter((t) => t.trim() !== "");
      blanksRemoved = transformed.length - kept.length;
      transformed = kept;
    }
    const keys = transformed.map((t) => t.trim().replace(/\s+/g, " "));
    const counts = new Map<string, number>();
    for (const k of keys) counts.set(k, (counts.get(k) ?? 0) + 1);
    const entries: Entry[] = transformed.map((value, index) => ({ value, key: keys[index]!, index, count: counts.get(keys[index]!)! }));

    let kept: Entry[];
    switch (options.dedupMode) {
      case "first": {
        const seen = new Set<string>();
        kept = entries.filter((e) => (seen.has(e.key) ? false : (seen.add(e.key), true)));
        break;
      }
      case "last": {
        const lastIndex = new Map<string, number>();
        for (const e of entries) lastIndex.set(e.key, e.index);
        kept = entries.filter((e) => lastIndex.get(e.key) === e.index);
        break;
      }
      case "removeAll":
        kept = entries.filter((e) => e.count === 1);
        break;
      case "onlyDuplicates": {
        const seen = new Set<string>();
        kept = entries.filter((e) => e.count >= 2 && (seen.has(e.key) ? false : (seen.add(e.key), true)));
        break;
      }
      default:
        kept = entries;
    }
    const duplicatesRemoved = entries.length - kept.length;

    if (options.sortKey === "shuffle") {
      kept = [...kept];
      for (let i = kept.length - 1; i > 0; i--) {
        const j = Math.floor(random() * (i + 1));
        [kept[i], kept[j]] = [kept[j]!, kept[i]!];
      }
    } else if (options.sortKey !== "none") {
      const sign = options.sortDirection === "desc" ? -1 : 1;
      const collator = new Intl.Collator(undefined, { numeric: options.sortKey === "natural", sensitivity: "variant" });
      let compare: (a: Entry, b: Entry) => number;
      switch (options.sortKey) {
        case "numeric": {
          const numbers = new Map(kept.map((e) => [e, firstNumber(e.key)]));
          compare = (a, b) => {
            const x = numbers.get(a)!;
            const y = numbers.get(b)!;
            if (x === null || y === null) return x === null && y === null ? 0 : x === null ? 1 : -1;
            return sign * (x - y);
          };
          break;
        }
        case "length":
          compare = (a, b) => sign * (a.value.length - b.value.length);
          break;
        case "frequency":
          compare = (a, b) => sign * (b.count - a.count || collator.compare(a.key, b.key));
          break;
        default:
          compare = (a, b) => sign * collator.compare(a.key, b.key);
      }
      kept = [...kept].sort((a, b) => compare(a, b) || a.index - b.index);
    }

    const lines = kept.map((e) => (options.showCounts ? `${e.value} (x${e.count})` : e.value));
    return {
      output: lines.join("\n"),
      stats: {
        inputItems,
        outputItems: lines.length,
        blanksRemoved,
        duplicatesRemoved,
        uniqueItems: counts.size,
        durationMs: Math.round(performance.now() - started),
      },
      error: null,
    };
  } catch (error) {
    return { output: "", stats: { ...ZERO_STATS }, error: error instanceof Error ? error.message : String(error) };
  }
}

/** The status line under the result: counts of lines kept, removed and unique. */
export function lineStatus(r: LineResult, dedup: string): string {
  const s = r.stats;
  const parts = [countOf(s.outputItems, "line")];
  if (s.duplicatesRemoved > 0)
    parts.push(
      dedup === "onlyDuplicates"
        ? countOf(s.duplicatesRemoved, "non-duplicate excluded", "non-duplicates excluded")
        : countOf(s.duplicatesRemoved, "duplicate removed", "duplicates removed"),
    );
  if (s.blanksRemoved > 0) parts.push(countOf(s.blanksRemoved, "blank removed", "blanks removed"));
  parts.push(`${s.uniqueItems.toLocaleString()} unique`);
  return parts.join(" · ");
}
