import { describe, expect, it } from "vitest";
import { VOCABULARY, generateLorem, loremCount, loremStatus, renderLorem, sentence } from "./lorem";

describe("lorem ipsum", () => {
  it("has the 62-word vocabulary", () => {
    expect(VOCABULARY).toHaveLength(62);
    expect(new Set(VOCABULARY).size).toBe(62);
  });

  it.each([
    [0, "words", 1],
    ["", "paragraphs", 1],
    ["x", "sentences", 1],
    [2.9, "words", 2],
    [1000, "paragraphs", 200],
    [1000, "words", 1000],
    [9999, "words", 5000],
    [-4, "words", 1],
  ] as const)("a count of %j %s makes %i", (count, unit, n) => {
    expect(loremCount(count, unit)).toBe(n);
  });

  it("starts words with the classic opening", () => {
    expect(generateLorem(3, "words", true)).toEqual(["Lorem ipsum dolor"]);
    const seven = generateLorem(7, "words", true)[0]!.split(" ");
    expect(seven.slice(0, 5)).toEqual(["Lorem", "ipsum", "dolor", "sit", "amet"]);
    expect(seven).toHaveLength(7);
    expect(generateLorem(4, "words", false)[0]).toMatch(/^[A-Z][a-z]*( [a-z]+){3}$/);
  });

  it("makes sentences of 8 to 17 words with a comma only in the longer ones", () => {
    const lengths = new Set<number>();
    for (let i = 0; i < 3000; i++) {
      const s = sentence();
      const words = s.split(" ");
      lengths.add(words.length);
      expect(s).toMatch(/^[A-Z].*\.$/);
      const comma = words.findIndex((w) => w.endsWith(","));
      if (words.length <= 10) expect(comma).toBe(-1);
      else expect(comma >= 4 && comma <= 7).toBe(true);
    }
    expect([...lengths].sort((a, b) => a - b)).toEqual([8, 9, 10, 11, 12, 13, 14, 15, 16, 17]);
  });

  it("makes paragraphs of 4 to 7 sentences, the first with the classic opening", () => {
    const paragraphs = generateLorem(20, "paragraphs", true);
    expect(paragraphs).toHaveLength(20);
    expect(paragraphs[0]).toMatch(/^Lorem ipsum dolor sit amet, consectetur adipiscing elit, [a-z]/);
    for (const p of paragraphs.slice(1)) {
      const n = p.split(". ").length;
      expect(n >= 4 && n <= 7).toBe(true);
    }
    expect(generateLorem(1000, "paragraphs", false)).toHaveLength(200);
  });

  it("starts sentences with the classic sentence", () => {
    expect(generateLorem(2, "sentences", true)[0]).toMatch(/^Lorem ipsum dolor sit amet, consectetur adipiscing elit\. [A-Z]/);
  });

  it("renders as text, HTML and Markdown, and counts words before any HTML", () => {
    const paragraphs = ["One two.", "Three four five."];
    expect(renderLorem(paragraphs, "text")).toBe("One two.\n\nThree four five.");
    expect(renderLorem(paragraphs, "markdown")).toBe("One two.\n\nThree four five.");
    const html = renderLorem(paragraphs, "html");
    expect(html).toBe("<p>One two.</p>\n<p>Three four five.</p>");
    expect(loremStatus(paragraphs, html)).toBe("5 words · 39 characters");
    expect(loremStatus(["A"], "A")).toBe("1 word · 1 character");
    expect(renderLorem(["Lorem ipsum dolor"], "html")).toBe("<p>Lorem ipsum dolor</p>");
  });
});
