import { describe, expect, it } from "vitest";
import { graphemeCount, graphemes } from "./graphemes";

const whole = (text: string) => Array.from(new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(text), (s) => s.segment);

describe("graphemes", () => {
  const family = "👨\u200d👩\u200d👧\u200d👦";
  it.each([
    ["", ""],
    ["ascii", "ab c".repeat(100)],
    ["accents across window ends", "e\u0301".repeat(300)],
    ["emoji sequences", `${family}x`.repeat(80)],
    ["flags, whose pairs count from the start", "🇫🇷🇩🇪🇯🇵".repeat(70) + "🇺"],
    ["CR LF", "a\r\n".repeat(200)],
    ["one long cluster", `a${"\u0301".repeat(1000)}b`],
    ["Hangul jamo", "\u1100\u1161\u11a8".repeat(150)],
  ])("splits %s as the whole-text segmenter does", (_name, text) => {
    expect([...graphemes(text)]).toEqual(whole(text));
    expect(graphemeCount(text)).toBe(whole(text).length);
  });
});
