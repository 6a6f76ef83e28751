// The token counter's rules: models and their encodings, the count result,
// and the texts the page shows and copies.
import { encodeLinear } from "../shared/text/bpe";
import { encoder, type EncodingName } from "../shared/text/tokenizer";

export const INPUT_LIMIT_BYTES = 5_242_880;

export const MODELS: readonly { value: string; label: string; description: string; encoding: EncodingName }[] = [
  { value: "gpt-4", label: "GPT-4", description: "GPT-4 and GPT-4 variants", encoding: "cl100k_base" },
  { value: "gpt-3.5-turbo", label: "GPT-3.5 Turbo", description: "GPT-3.5 Turbo models", encoding: "cl100k_base" },
  { value: "text-davinci-003", label: "Text Davinci 003", description: "GPT-3 Text Davinci", encoding: "p50k_base" },
  { value: "text-davinci-002", label: "Text Davinci 002", description: "GPT-3 Text Davinci", encoding: "p50k_base" },
  { value: "code-davinci-002", label: "Code Davinci 002", description: "Codex model", encoding: "p50k_base" },
  { value: "text-embedding-ada-002", label: "Text Embedding Ada 002", description: "Embedding model", encoding: "cl100k_base" },
  { value: "cl100k_base", label: "cl100k_base", description: "Direct encoding (GPT-4/GPT-3.5)", encoding: "cl100k_base" },
  { value: "p50k_base", label: "p50k_base", description: "Direct encoding (GPT-3)", encoding: "p50k_base" },
  { value: "r50k_base", label: "r50k_base", description: "Direct encoding (GPT-3)", encoding: "r50k_base" },
];

export function encodingFor(model: string): EncodingName {
  if (model === "cl100k_base" || model === "p50k_base" || model === "r50k_base") return model;
  const known = MODELS.find((m) => m.value === model);
  if (!known) throw new Error(`Unknown model ${model}`);
  return known.encoding;
}

export interface CountResult {
  tokenCount: number;
  characterCount: number;
  tokenIds: number[];
  tokenTexts: string[];
  avgTokenLength: number;
}

export const EMPTY_RESULT: CountResult = { tokenCount: 0, characterCount: 0, tokenIds: [], tokenTexts: [], avgTokenLength: 0 };

export async function countText(text: string, model: string): Promise<CountResult> {
  if (text.trim() === "") return { ...EMPTY_RESULT, characterCount: 0 };
  const enc = await encoder(encodingFor(model));
  const tokenIds = encodeLinear(enc, text);
  const tokenTexts = tokenIds.map((id) => {
    try {
      return enc.decode([id]);
    } catch {
      return `[${id}]`;
    }
  });
  return {
    tokenCount: tokenIds.length,
    characterCount: text.length,
    tokenIds,
    tokenTexts,
    avgTokenLength: tokenIds.length === 0 ? 0 : text.length / tokenIds.length,
  };
}

/** What the page shows for a count: the result, or the failure in words. */
export type CountOutcome = { ok: true; result: CountResult } | { ok: false; error: string };

export async function countOutcome({ text, model }: { text: string; model: string }): Promise<CountOutcome> {
  try {
    return { ok: true, result: await countText(text, model) };
  } catch (error) {
    return { ok: false, error: failureText(model, error) };
  }
}

export function failureText(model: string, error: unknown): string {
  const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return `Failed to count tokens for model ${model}: ${message || "Unknown error"}`;
}

/** A token as a chip shows it: line feeds and tabs visible, an empty text as ∅. */
export function chipText(text: string): string {
  return text === "" ? "∅" : text.replace(/\n/g, "\\n").replace(/\t/g, "\\t");
}

/** The ids in lines of 20: ", " between ids, "," at the end of every line but the last. */
export function idLines(ids: readonly number[]): string[] {
  const lines: string[] = [];
  for (let i = 0; i < ids.length; i += 20) lines.push(ids.slice(i, i + 20).join(", "));
  return lines.map((line, i) => (i < lines.length - 1 ? `${line},` : line));
}

/** "{text} ({k}:{id})" for every token, joined by spaces. */
export function textAndIds(result: CountResult): string {
  return result.tokenTexts.map((t, k) => `${t} (${k}:${result.tokenIds[k]})`).join(" ");
}
