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
  const bytes = base64ToBytes(base64.trim());
  if (!bytes) throw new Error("Invalid Base64 input");
  const text = utf8Text(bytes);
  if (text === null) throw new NotUtf8Error(bytes);
  return text;
}

const NOT_UTF8 = "The Base64 is valid, but its ";

/** The word the page shows for a failed conversion, in the output status and over the message. */
export function failureWord(direction: Direction, message: string): string {
  return direction === "encode" ? "Can't encode" : message.startsWith(NOT_UTF8) ? "Not UTF-8 text" : "Not valid Base64";
}

/** Valid Base64 whose bytes are not UTF-8 text: the page names the first byte that is not. */
export class NotUtf8Error extends Error {
  constructor(bytes: Uint8Array) {
    const at = firstNonUtf8(bytes);
    super(
      `${NOT_UTF8}${bytes.length} bytes are not UTF-8 text (byte ${at + 1} is 0x${bytes[at]!.toString(16).padStart(2, "0").toUpperCase()}): it may be binary data such as an image.`,
    );
  }
}

/** The offset of the first byte that does not begin a whole UTF-8 character. */
function firstNonUtf8(bytes: Uint8Array): number {
  for (let i = 0; i < bytes.length;) {
    const b = bytes[i]!;
    const n = b < 0x80 ? 1 : b >= 0xc2 && b <= 0xdf ? 2 : b >= 0xe0 && b <= 0xef ? 3 : b >= 0xf0 && b <= 0xf4 ? 4 : 0;
    if (n === 0 || (n > 1 && utf8Text(bytes.subarray(i, i + n)) === null)) return i;
    i += n;
  }
  return bytes.length - 1;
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
