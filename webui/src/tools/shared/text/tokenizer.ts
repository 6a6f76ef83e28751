// Byte-pair-encoding token counts with the published OpenAI encodings. The
// tables are bundled and loaded on first use; each encoder is built once.
import { Tiktoken, type TiktokenBPE } from "js-tiktoken/lite";
import { encodeLinear } from "./bpe";

export type EncodingName = "cl100k_base" | "p50k_base" | "r50k_base";

const LOADERS: Record<EncodingName, () => Promise<{ default: TiktokenBPE }>> = {
  cl100k_base: () => import("js-tiktoken/ranks/cl100k_base"),
  p50k_base: () => import("js-tiktoken/ranks/p50k_base"),
  r50k_base: () => import("js-tiktoken/ranks/r50k_base"),
};

const encoders = new Map<EncodingName, Promise<Tiktoken>>();

export function encoder(name: EncodingName): Promise<Tiktoken> {
  let pending = encoders.get(name);
  if (!pending) {
    pending = LOADERS[name]().then((ranks) => new Tiktoken(ranks.default));
    // A failed load may be tried again.
    pending.catch(() => encoders.delete(name));
    encoders.set(name, pending);
  }
  return pending;
}

/** The token ids of the text; text holding a special-token marker fails. */
export async function encodeText(text: string, name: EncodingName): Promise<number[]> {
  return encodeLinear(await encoder(name), text);
}

/** The count used beside the converters: GPT-4's encoding, 0 when counting fails. */
export async function countTokens(text: string): Promise<number> {
  if (text.trim() === "") return 0;
  try {
    return (await encodeText(text, "cl100k_base")).length;
  } catch {
    return 0;
  }
}
