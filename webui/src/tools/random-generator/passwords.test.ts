import { afterEach, describe, expect, it, vi } from "vitest";
import { randomInt, setRandomSource, shuffle } from "../shared/random/cryptoRandom";
import { chiSquare, chiSquareBound } from "../shared/random/randomTesting";
import { ClipboardGuard } from "./clipboardGuard";
import {
  ATTACKS,
  DEFAULT_PHRASE_SPEC,
  DEFAULT_STRING_SPEC,
  FAST_HASH_RATE,
  PHRASE_PRESETS,
  STRING_PRESETS,
  SHORTEST_WORD,
  WORD_LISTS,
  crackTime,
  generatePhrase,
  generateString,
  keptClasses,
  maskValue,
  phraseStrength,
  presetName,
  rating,
  stringLength,
  stringStrength,
  totalBits,
  type PhraseSpec,
  type StringSpec,
} from "./passwords";

afterEach(() => setRandomSource(null));

const preset = <T extends object>(list: readonly { name: string; fields: Partial<T> }[], name: string, base: T): T => ({
  ...base,
  ...list.find((p) => p.name === name)!.fields,
});

describe("random integers", () => {
  it("rejects the draws past the last whole multiple of n", () => {
    // n = 3: 2^32 = 3 × 1431655765 + 1, so 4294967295 is the one value refused.
    const draws = [4294967295, 4294967294, 7];
    setRandomSource(() => draws.shift()!);
    expect(randomInt(3)).toBe(4294967294 % 3);
    expect(randomInt(3)).toBe(1);
  });

  it.each([0, -1, 1.5, 2 ** 32 + 1, Number.NaN])("refuses the range %s", (n) => {
    expect(() => randomInt(n)).toThrow(`randomInt(${n})`);
  });

  it("takes the whole 32-bit range", () => {
    setRandomSource(() => 4294967295);
    expect(randomInt(2 ** 32)).toBe(4294967295);
  });

  it("spreads draws evenly over a range that does not divide 2^32", () => {
    const counts = new Array<number>(10).fill(0);
    for (let i = 0; i < 50_000; i++) counts[randomInt(10)]!++;
    expect(chiSquare(counts)).toBeLessThan(chiSquareBound(9));
  });

  it("shuffles every element to every place equally often", () => {
    const counts = new Array<number>(16).fill(0);
    for (let i = 0; i < 20_000; i++) {
      const order = shuffle([0, 1, 2, 3]);
      counts[order.indexOf(0) * 4 + order[0]!]!++;
    }
    const firstPlace = [0, 1, 2, 3].map((k) => counts.slice(k * 4, k * 4 + 4).reduce((a, b) => a + b, 0));
    expect(chiSquare(firstPlace)).toBeLessThan(chiSquareBound(3));
  });
});

describe("word lists", () => {
  it("has the sizes and lengths the meter states", () => {
    expect(WORD_LISTS.map((l) => l.length)).toEqual([1450, 3064]);
    expect(WORD_LISTS.map((l) => new Set(l).size)).toEqual([1450, 3064]);
    for (const [list, min, max] of [
      [WORD_LISTS[0]!, 3, 14],
      [WORD_LISTS[1]!, 2, 20],
    ] as const) {
      expect(list.every((w) => /^[a-z]+$/.test(w) && w.length >= min && w.length <= max)).toBe(true);
    }
    expect(SHORTEST_WORD).toBe(2);
  });
});

describe("random strings", () => {
  it("has the stated make-up and never a look-alike when they are avoided", () => {
    for (let i = 0; i < 200; i++) {
      const s = generateString(DEFAULT_STRING_SPEC);
      expect(s).toHaveLength(16);
      expect(s.match(/[a-z]/g)).toHaveLength(6);
      expect(s.match(/[A-Z]/g)).toHaveLength(4);
      expect(s.match(/[0-9]/g)).toHaveLength(3);
      expect(s).not.toMatch(/[0O1lI|`'"]/);
    }
  });

  it("picks every character of a class equally often", () => {
    const spec: StringSpec = { ...DEFAULT_STRING_SPEC, lower: 32, upper: 0, digits: 0, symbols: 0 };
    const letters = keptClasses(spec)[0]!.chars;
    const counts = new Map(letters.map((c) => [c, 0]));
    for (let i = 0; i < 1000; i++) for (const c of generateString(spec)) counts.set(c, counts.get(c)! + 1);
    expect(counts.size).toBe(25);
    expect(chiSquare([...counts.values()])).toBeLessThan(chiSquareBound(24));
  });

  it("drops a symbol class left empty by the look-alike rule from the strings, the total and the meter", () => {
    const spec: StringSpec = { ...DEFAULT_STRING_SPEC, symbolSet: "|`'\"" };
    expect(keptClasses(spec).map((c) => c.name)).toEqual(["lowercase", "uppercase", "numbers"]);
    expect(stringLength(spec)).toBe(13);
    expect(generateString(spec)).toHaveLength(13);
    const bits = totalBits(stringStrength(spec));
    expect(Number.isFinite(bits)).toBe(true);
    // 13! / (6! 4! 3!) = 60060 ways to place the kinds.
    expect(bits).toBeCloseTo(6 * Math.log2(25) + 4 * Math.log2(24) + 3 * 3 + Math.log2(60060), 9);
  });

  it("makes nothing with every count at 0", () => {
    const spec = { ...DEFAULT_STRING_SPEC, lower: 0, upper: 0, digits: 0, symbols: 0 };
    expect(stringLength(spec)).toBe(0);
    expect(stringStrength(spec)).toEqual([]);
    expect(totalBits(stringStrength(spec))).toBe(0);
  });

  it("uses the default symbols when the set is empty, each once", () => {
    const spec = { ...DEFAULT_STRING_SPEC, symbolSet: "", avoidLookAlikes: false };
    expect(keptClasses(spec)[3]!.chars.join("")).toBe("!@#$%^&*()_+-=[]{}|;:,.<>?");
    expect(keptClasses({ ...spec, symbolSet: "!!??" })[3]!.chars).toEqual(["!", "?"]);
  });
});

describe("strength", () => {
  it.each<[string, StringSpec, number, string]>([
    ["the default string", DEFAULT_STRING_SPEC, 89.2, "Very strong"],
    ["a 6-digit PIN", preset(STRING_PRESETS, "6-digit PIN", DEFAULT_STRING_SPEC), 19.9, "Very weak"],
  ])("rates %s", (_name, spec, bits, label) => {
    const b = totalBits(stringStrength(spec));
    expect(b.toFixed(1)).toBe(bits.toFixed(1));
    expect(rating(b).label).toBe(label);
  });

  it("labels the default string's parts", () => {
    const parts = stringStrength(DEFAULT_STRING_SPEC);
    expect(parts.map((p) => p.label)).toEqual([
      "6 lowercase from 25 choices: 6 × 4.64",
      "4 uppercase from 24 choices: 4 × 4.58",
      "3 numbers from 8 choices: 3 × 3.00",
      "3 symbols from 8 choices: 3 × 3.00",
      "Where each kind goes among the 16 places",
    ]);
    expect(parts[4]!.bits.toFixed(1)).toBe("25.0");
  });

  it("gives no position part for a single class", () => {
    expect(stringStrength(preset(STRING_PRESETS, "6-digit PIN", DEFAULT_STRING_SPEC)).map((p) => p.label)).toEqual(["6 numbers from 10 choices: 6 × 3.32"]);
  });

  it("rates the default passphrase", () => {
    const parts = phraseStrength(DEFAULT_PHRASE_SPEC, "en-US");
    expect(parts.map((p) => p.label)).toEqual([
      "3 words from the 1,450-word list: 3 × 10.50",
      "2 words from the 3,064-word list: 2 × 11.58",
      "A digit (0–9) at the end, each word: 5 × 3.32",
    ]);
    expect(totalBits(parts).toFixed(1)).toBe("71.3");
    expect(rating(totalBits(parts)).label).toBe("Strong");
  });

  it("counts the extras of the strict-rules passphrase", () => {
    const spec = preset(PHRASE_PRESETS, "Site with strict rules", DEFAULT_PHRASE_SPEC);
    expect(phraseStrength(spec, "en-US").map((p) => p.label)).toEqual([
      "2 words from the 1,450-word list: 2 × 10.50",
      "2 words from the 3,064-word list: 2 × 11.58",
      "A capital in one of 2+ places, each word: 4 × 1.00",
      "A digit (0–9) in one of 3+ places, each word: 4 × 4.91",
      "A symbol (8 choices) at the end, each word: 4 × 3.00",
    ]);
    const three: PhraseSpec = { ...DEFAULT_PHRASE_SPEC, words: 3, number: "none" };
    expect(phraseStrength(three, "en-US").map((p) => p.label)).toEqual([
      "2 words from the 1,450-word list: 2 × 10.50",
      "1 word from the 3,064-word list: 1 × 11.58",
    ]);
  });

  it.each([
    [27.99, "Very weak", 10],
    [28, "Weak", 30],
    [50, "Fair", 55],
    [64, "Strong", 80],
    [80, "Very strong", 100],
  ])("rates %s bits", (bits, label, fill) => {
    expect(rating(bits)).toMatchObject({ label, fill });
  });

  it.each([
    [19.9, FAST_HASH_RATE, "less than a second"],
    [35, FAST_HASH_RATE, "1.7 seconds"],
    [1, 1, "1 second"],
    [5, 1, "16 seconds"],
    [7, 1, "1.1 minutes"],
    [13, 1, "1.1 hours"],
    [18, 1, "1.5 days"],
    [26, 1, "1.1 years"],
    [35, 1, "544 years"],
    [36, 1, "1.1 thousand years"],
    [46, 1, "1.1 million years"],
    [89.2, FAST_HASH_RATE, "1.1 billion years"],
    [200, FAST_HASH_RATE, "more than a trillion years"],
    [10, ATTACKS[0]!.rate, "5.1 hours"],
  ])("cracks %s bits at %s a second in %s", (bits, rate, text) => {
    expect(crackTime(bits, rate, "en-US")).toBe(text);
  });
});

describe("passphrases", () => {
  it("alternates the lists and applies the default capitals and digit", () => {
    for (let i = 0; i < 50; i++) {
      const words = generatePhrase(DEFAULT_PHRASE_SPEC).split("-");
      expect(words).toHaveLength(5);
      words.forEach((w, a) => {
        const bare = w.slice(0, -1);
        expect(w).toMatch(/^[A-Z][a-z]+[0-9]$/);
        expect(WORD_LISTS[a % 2]!.includes(bare.toLowerCase())).toBe(true);
      });
    }
  });

  it("puts an anywhere digit before, between or after the letters of a 2-letter word", () => {
    // A fixed sequence of draws (xorshift32 from a set seed), so the words met are the same on every run.
    let state = 0x9e3779b9;
    setRandomSource(() => {
      state ^= state << 13;
      state ^= state >>> 17;
      state ^= state << 5;
      return state >>> 0;
    });
    const spec: PhraseSpec = { ...DEFAULT_PHRASE_SPEC, words: 10, capitals: "none", number: "anywhere", separator: " " };
    const seen = new Set<number>();
    for (let i = 0; i < 5000 && seen.size < 3; i++) {
      for (const w of generatePhrase(spec).split(" ")) if (w.length === 3) seen.add(w.search(/[0-9]/));
    }
    expect([...seen].sort()).toEqual([0, 1, 2]);
  });

  it("puts the symbol after the digit, and capitals at any letter", () => {
    const spec = preset(PHRASE_PRESETS, "Site with strict rules", DEFAULT_PHRASE_SPEC);
    for (let i = 0; i < 100; i++) {
      const words = generatePhrase(spec).split(".");
      expect(words).toHaveLength(4);
      for (const w of words) {
        expect(w).toMatch(/^[A-Za-z0-9]+[!@#$%^&*]$/);
        expect(w.match(/[A-Z]/g)).toHaveLength(1);
        expect(w.match(/[0-9]/g)).toHaveLength(1);
      }
    }
  });
});

describe("presets and masks", () => {
  it("names the first matching preset, else Custom", () => {
    expect(presetName(STRING_PRESETS, DEFAULT_STRING_SPEC)).toBe("Strong password (16)");
    expect(presetName(STRING_PRESETS, { ...DEFAULT_STRING_SPEC, symbolSet: "#" })).toBe("Strong password (16)");
    expect(presetName(STRING_PRESETS, { ...DEFAULT_STRING_SPEC, lower: 7 })).toBe("Custom");
    expect(presetName(PHRASE_PRESETS, DEFAULT_PHRASE_SPEC)).toBe("Strong (5 words)");
  });

  it.each([
    ["", ""],
    ["abcdefg", "•••••••"],
    ["abcdefgh", "abc••fgh"],
    ["Tidy-Word-Lamp7", "Tid•••••••••mp7"],
  ])("masks %j as %j", (value, masked) => {
    expect(maskValue(value)).toBe(masked);
  });
});

describe("clipboard clean-up", () => {
  it("clears a copied value after 30 s unless something else was copied", async () => {
    vi.useFakeTimers();
    try {
      let board = "";
      const clip = { readText: async () => board, writeText: async (t: string) => void (board = t) };
      const guard = new ClipboardGuard(clip);
      board = "secret-1";
      guard.copied("secret-1");
      await vi.advanceTimersByTimeAsync(29_999);
      expect(board).toBe("secret-1");
      await vi.advanceTimersByTimeAsync(1);
      expect(board).toBe("");

      board = "secret-2";
      guard.copied("secret-2");
      board = "something else";
      await vi.advanceTimersByTimeAsync(30_000);
      expect(board).toBe("something else");

      // A second copy restarts the wait; leaving drops it.
      board = "a";
      guard.copied("a");
      await vi.advanceTimersByTimeAsync(20_000);
      board = "b";
      guard.copied("b");
      await vi.advanceTimersByTimeAsync(20_000);
      expect(board).toBe("b");
      guard.dispose();
      await vi.advanceTimersByTimeAsync(60_000);
      expect(board).toBe("b");

      const failing = new ClipboardGuard({ readText: () => Promise.reject(new Error("no text")), writeText: async () => undefined });
      failing.copied("x");
      await vi.advanceTimersByTimeAsync(30_000);
    } finally {
      vi.useRealTimers();
    }
  });
});
