// Text to standard Base64 and back.
import { base64ToBytes, bytesToBase64, loneSurrogateNote, utf8Text } from "../../common/base64Codec";
import { looksLikeCredential } from "../shared/credential/credentialSniff";

export type Direction = "encode" | "decode";

export const SAMPLE_TEXT = "Thank you for choosing Fennowick.";

export function encodeText(text: string): string {
  const lone = loneSurrogateNote(text);
  if (lone)
    throw new Error(
      `Failed to encode text to Base64: ${lone[0]!.toLowerCase()}${lone.slice(1)}, half of a character that UTF-8 cannot encode, so nothing was encoded.`,
    );
  return bytesToBase64(new TextEncoder().encode(text));
}

export function decodeText(base64: string): string {
  // Bytes that are not strict UTF-8 text fail as Base64 that is not valid does.
  const bytes = base64ToBytes(base64.trim());
  const text = bytes && utf8Text(bytes);
  if (text === null || text === undefined) throw new Error("Invalid Base64 input");
  return text;
}

/** What the page converts for an input, or null when there is nothing to convert: only empty input is empty, white space is text. */
export function conversionKey(input: string, direction: Direction): string | null {
  return input === "" ? null : `${direction}\u0000${input}`;
}

export function convert(input: string, direction: Direction): string {
  return direction === "encode" ? encodeText(input) : decodeText(input);
}

/** The direction Swap picks for an output: decode when it reads as Base64 of some text. */
export function swapDirection(output: string): Direction {
  const t = output.trim();
  if (!/^[A-Za-z0-9+/=]+$/.test(t)) return "encode";
  try {
    return decodeText(t) !== "" ? "decode" : "encode";
  } catch {
    return "encode";
  }
}

/** What a short Base64 text decodes to, for the credential check; empty when it does not decode. */
export function decodedForCheck(text: string): string {
  if (text.length > 65_536) return "";
  try {
    return decodeText(text);
  } catch {
    return "";
  }
}

/** Whether the page keeps its input in memory only: the text, or what it decodes to, holds a credential. */
export function inputHoldsCredential(input: string, direction: Direction): boolean {
  return looksLikeCredential(input) || (direction === "decode" && looksLikeCredential(decodedForCheck(input)));
}

/** Whether the page keeps its output in memory only: it or its input holds a credential. */
export function outputHoldsCredential(output: string, input: string, direction: Direction): boolean {
  return looksLikeCredential(output) || inputHoldsCredential(input, direction);
}
