import { describe, expect, it } from "vitest";
import { chipText, countText, encodingFor, failureText, idLines, textAndIds } from "./tokenCount";

describe("countText", () => {
  it("counts Hello, world! as four GPT-4 tokens", async () => {
    const r = await countText("Hello, world!", "gpt-4");
    expect(r.tokenTexts).toEqual(["Hello", ",", " world", "!"]);
    expect(r).toMatchObject({ tokenCount: 4, characterCount: 13, avgTokenLength: 13 / 4 });
  });

  it("gives the same ids for gpt-4 and cl100k_base, other ids for p50k_base and r50k_base", async () => {
    const text = "Tokenizers split text into pieces: naïve café 🙂";
    const [a, b, p, r] = await Promise.all(["gpt-4", "cl100k_base", "p50k_base", "r50k_base"].map((m) => countText(text, m)));
    expect(a!.tokenIds).toEqual(b!.tokenIds);
    expect(p!.tokenIds).not.toEqual(a!.tokenIds);
    expect(r!.tokenIds).not.toEqual(a!.tokenIds);
  });

  it("refuses a special token", async () => {
    await expect(countText("a <|endoftext|> b", "gpt-4")).rejects.toThrow("The text contains a special token that is not allowed: <|endoftext|>");
  });

  it("counts an emoji split over tokens and shows replacement characters", async () => {
    const r = await countText("🦜", "r50k_base");
    expect(r.tokenCount).toBeGreaterThan(1);
    expect(r.tokenTexts.join("")).toContain("\uFFFD");
  });

  it("gives zeros for white space only", async () => {
    expect(await countText("  \n ", "gpt-4")).toEqual({ tokenCount: 0, characterCount: 0, tokenIds: [], tokenTexts: [], avgTokenLength: 0 });
  });
});

describe("token texts", () => {
  it("lays 45 ids out in three lines", () => {
    const lines = idLines(Array.from({ length: 45 }, (_, i) => i));
    expect(lines.map((l) => l.split(", ").length)).toEqual([20, 20, 5]);
    expect(lines[0]!.endsWith("19,")).toBe(true);
    expect(lines[2]).toBe("40, 41, 42, 43, 44");
  });

  it.each([
    ["a\nb", "a\\nb"],
    ["\t", "\\t"],
    ["", "∅"],
  ])("chip %j", (text, shown) => {
    expect(chipText(text)).toBe(shown);
  });

  it("copies text with positions and ids", () => {
    expect(textAndIds({ tokenCount: 2, characterCount: 2, tokenIds: [7, 9], tokenTexts: ["a", "b"], avgTokenLength: 1 })).toBe("a (0:7) b (1:9)");
  });

  it("maps models to encodings and words failures", () => {
    expect(encodingFor("text-davinci-003")).toBe("p50k_base");
    expect(encodingFor("r50k_base")).toBe("r50k_base");
    expect(failureText("gpt-4", new Error(""))).toBe("Failed to count tokens for model gpt-4: Unknown error");
  });
});
