// Placeholder text in paragraphs, sentences or words, as plain text, HTML or
// Markdown. Ordinary (non-cryptographic) random numbers are enough here.
import { countOf } from "../shared/text/plural";

export type Unit = "paragraphs" | "sentences" | "words";
export type Output = "text" | "html" | "markdown";

export const VOCABULARY =
  "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore et dolore magna aliqua enim ad minim veniam quis nostrud exercitation ullamco laboris nisi aliquip ex ea commodo consequat duis aute irure in reprehenderit voluptate velit esse cillum fugiat nulla pariatur excepteur sint occaecat cupidatat non proident sunt culpa qui officia deserunt mollit anim id est laborum".split(
    " ",
  );

const CLASSIC_SENTENCE = "Lorem ipsum dolor sit amet, consectetur adipiscing elit.";
const CLASSIC_START = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, ";
const CLASSIC_WORDS = ["lorem", "ipsum", "dolor", "sit", "amet"];

export const MAX_COUNT: Readonly<Record<Unit, number>> = { paragraphs: 200, sentences: 200, words: 5000 };

/** A count setting as used: whole, 1 when 0 or not a number, within the unit's range. */
export function loremCount(count: unknown, unit: Unit): number {
  const n = Math.floor(Number(count));
  if (!Number.isFinite(n) || n === 0) return 1;
  return Math.min(MAX_COUNT[unit], Math.max(1, n));
}

/** A whole number from 0 to n − 1. */
type Random = () => number;
const below = (n: number, random: Random) => Math.floor(random() * n);
const upperFirst = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

export function sentence(random: Random = Math.random): string {
  const n = 8 + below(10, random);
  const words = Array.from({ length: n }, () => VOCABULARY[below(VOCABULARY.length, random)]!);
  if (n > 10) {
    const at = 4 + below(4, random);
    words[at] += ",";
  }
  return `${upperFirst(words.join(" "))}.`;
}

/** The generated text: one entry per paragraph (one entry for sentences and words). */
export function generateLorem(count: unknown, unit: Unit, classic: boolean, random: Random = Math.random): string[] {
  const n = loremCount(count, unit);
  if (unit === "words") {
    const words = Array.from({ length: n }, () => VOCABULARY[below(VOCABULARY.length, random)]!);
    if (classic) for (let i = 0; i < Math.min(5, n); i++) words[i] = CLASSIC_WORDS[i]!;
    return [upperFirst(words.join(" "))];
  }
  if (unit === "sentences") {
    const sentences = Array.from({ length: n }, () => sentence(random));
    if (classic) sentences[0] = CLASSIC_SENTENCE;
    return [sentences.join(" ")];
  }
  return Array.from({ length: n }, (_, p) => {
    const sentences = Array.from({ length: 4 + below(4, random) }, () => sentence(random));
    if (classic && p === 0) sentences[0] = CLASSIC_START + sentences[0]!.charAt(0).toLowerCase() + sentences[0]!.slice(1);
    return sentences.join(" ");
  });
}

export function renderLorem(paragraphs: readonly string[], output: Output): string {
  if (output === "html") return paragraphs.map((p) => `<p>${p}</p>`).join("\n");
  return paragraphs.join("\n\n");
}

export function loremStatus(paragraphs: readonly string[], rendered: string): string {
  const words = paragraphs
    .join(" ")
    .split(/\s+/)
    .filter((w) => w !== "").length;
  return `${countOf(words, "word")} · ${countOf(rendered.length, "character")}`;
}

export const LOREM_SAMPLES = [
  { name: "Article body", note: "Five paragraphs of plain text", count: 5, unit: "paragraphs", output: "text" },
  { name: "Card blurb", note: "Two sentences, for a card or a tooltip", count: 2, unit: "sentences", output: "text" },
  { name: "Title", note: "Six words, for a heading or a product name", count: 6, unit: "words", output: "text" },
  { name: "HTML paragraphs", note: "Three paragraphs wrapped in <p>, to paste into a page", count: 3, unit: "paragraphs", output: "html" },
] as const satisfies readonly { name: string; note: string; count: number; unit: Unit; output: Output }[];
