// Text to hexadecimal bytes in several notations, hexadecimal back to text,
// and the hex dump of the bytes.
import { loneSurrogateNote } from "../../common/base64Codec";
import { countOf } from "../shared/text/plural";

export type Encoding = "utf8" | "latin1";
export type HexDirection = "toHex" | "toText";

export interface Row {
  label: string;
  value: string;
  hint: string;
}

export function textBytes(text: string, encoding: Encoding): { bytes: Uint8Array; replaced: number } {
  if (encoding === "utf8") return { bytes: new TextEncoder().encode(text), replaced: 0 };
  const bytes: number[] = [];
  let replaced = 0;
  for (const c of text) {
    const cp = c.codePointAt(0)!;
    if (cp > 255) replaced++;
    bytes.push(cp > 255 ? 0x3f : cp);
  }
  return { bytes: Uint8Array.from(bytes), replaced };
}

const pairs = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0"));
export const spacedHex = (bytes: Uint8Array) => pairs(bytes).join(" ");

/** `note`: what the Hex row says of characters the encoding could not take as they are. */
export function hexRows(bytes: Uint8Array, replaced: number, note = ""): Row[] {
  const p = pairs(bytes);
  return [
    {
      label: "Hex",
      value: p.join(""),
      hint: replaced > 0 ? `${replaced} ${replaced === 1 ? "character" : "characters"} above U+00FF became "?" in Latin-1` : note,
    },
    { label: "Spaced", value: p.join(" "), hint: "" },
    { label: "Uppercase", value: p.join(" ").toUpperCase(), hint: "" },
    { label: "0x bytes", value: p.map((h) => `0x${h}`).join(", "), hint: "A C, Java or JavaScript array" },
    { label: "\\x escapes", value: p.map((h) => `\\x${h}`).join(""), hint: "A Python, C or shell string" },
    { label: "Colon-separated", value: p.join(":"), hint: "As openssl prints serials and fingerprints" },
    { label: "Bytes", value: String(bytes.length), hint: "" },
  ];
}

export type HexReading = { ok: true; bytes: Uint8Array } | { ok: false; error: string };

export function readHex(text: string): HexReading {
  const digits = text.replace(/0x|\\x/gi, " ").replace(/[\s,:;-]/g, "");
  const bad = /[^0-9a-f]/i.exec(digits);
  if (bad) return { ok: false, error: `"${bad[0]}" is not a hex digit.` };
  if (digits.length % 2 === 1) return { ok: false, error: `${countOf(digits.length, "hex digit")}: a byte is two digits, so one is missing.` };
  const bytes = new Uint8Array(digits.length / 2);
  for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(digits.slice(2 * i, 2 * i + 2), 16);
  return { ok: true, bytes };
}

export function bytesText(bytes: Uint8Array, encoding: Encoding): string {
  if (encoding === "utf8") return new TextDecoder("utf-8").decode(bytes);
  let out = "";
  for (const b of bytes) out += String.fromCharCode(b);
  return out;
}

export function textRows(bytes: Uint8Array, encoding: Encoding): Row[] {
  const utf8 = bytesText(bytes, "utf8");
  const utf8Hint = utf8.includes("\ufffd") ? "Some bytes are not valid UTF-8 (shown as �): try Latin-1, or this is binary data" : "";
  const latin1 = bytesText(bytes, "latin1");
  const readings =
    encoding === "utf8"
      ? [
          { label: "Text (UTF-8)", value: utf8, hint: utf8Hint },
          { label: "As Latin-1", value: latin1, hint: "" },
        ]
      : [
          { label: "Text (Latin-1)", value: latin1, hint: "" },
          { label: "As UTF-8", value: utf8, hint: utf8Hint },
        ];
  return [...readings, { label: "Normalized hex", value: spacedHex(bytes), hint: "" }, { label: "Bytes", value: String(bytes.length), hint: "" }];
}

export function hexDump(bytes: Uint8Array): string {
  const lines: string[] = [];
  for (let at = 0; at < bytes.length; at += 16) {
    const line = bytes.subarray(at, at + 16);
    const first = spacedHex(line.subarray(0, 8)).padEnd(23);
    const second = spacedHex(line.subarray(8, 16)).padEnd(23);
    const ascii = Array.from(line, (b) => (b >= 32 && b <= 126 ? String.fromCharCode(b) : ".")).join("");
    lines.push(`${at.toString(16).padStart(8, "0")}  ${first}  ${second}  |${ascii}|`);
  }
  return lines.join("\n");
}

export const HEX_SAMPLES = [
  {
    name: "Text to hex",
    badge: "Text",
    note: "Plain text with an accent and an emoji: UTF-8 uses 2 and 4 bytes for them",
    direction: "toHex",
    input: "Hello, Fennowick! Café ☁️",
  },
  {
    name: "Hex bytes",
    badge: "Hex",
    note: "Space-separated bytes, as a packet capture or a debugger shows them",
    direction: "toText",
    input: "7b 22 73 74 61 74 75 73 22 3a 22 6f 6b 22 7d",
  },
  {
    name: "0x and \\x notation",
    badge: "Hex",
    note: "C / Python style escapes and 0x bytes are read the same way",
    direction: "toText",
    input: "\\x50\\x4b\\x03\\x04 0x48,0x69",
  },
  {
    name: "Certificate serial",
    badge: "Hex",
    note: "A colon-separated serial number, as openssl prints it",
    direction: "toText",
    input: "46:65:6e:6e:6f:77:69:63:6b",
  },
] as const satisfies readonly { name: string; badge: string; note: string; direction: HexDirection; input: string }[];

export interface HexOutcome {
  bytes: Uint8Array;
  rows: Row[];
  error: string | null;
  dump: string;
}

export interface HexRequest {
  direction: HexDirection;
  input: string;
  encoding: Encoding;
}

/** What the page shows for its input: the bytes, their rows (or why there are none) and the hex dump. */
export function hexOutcome({ direction, input, encoding }: HexRequest): HexOutcome {
  if (direction === "toHex") {
    const { bytes, replaced } = textBytes(input, encoding);
    const lone = encoding === "utf8" ? loneSurrogateNote(input) : null;
    const note = lone ? `${lone}, half of a character that UTF-8 cannot encode, so each became U+FFFD (ef bf bd).` : "";
    return { bytes, rows: bytes.length ? hexRows(bytes, replaced, note) : [], error: null, dump: hexDump(bytes) };
  }
  const read = readHex(input);
  if (!read.ok) return { bytes: new Uint8Array(), rows: [], error: read.error, dump: "" };
  return { bytes: read.bytes, rows: read.bytes.length ? textRows(read.bytes, encoding) : [], error: null, dump: hexDump(read.bytes) };
}
