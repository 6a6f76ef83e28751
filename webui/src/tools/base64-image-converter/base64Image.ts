// Images to Base64 (a data URL or the bare string) and back.
import { base64ToBytes, bytesToBase64 } from "../../common/base64Codec";

export type Mode = "encode" | "decode";
export type Format = "dataurl" | "raw";

const PREFIX = /^data:image\/[^;,]+;base64,/i;

export interface ImageConversion {
  output: string;
  size: number;
}

export function encodeImage(input: string, outputFormat: Format): ImageConversion {
  const t = input.trim();
  let output: string;
  if (outputFormat === "raw") output = t.replace(PREFIX, "");
  else output = t.startsWith("data:image/") ? t : `data:image/png;base64,${t}`;
  return { output, size: new TextEncoder().encode(output).length };
}

/** The image type a Base64 text starts like; PNG when it is none of the known ones. */
export function guessImageType(base64: string): string {
  const b = base64.trimStart();
  if (b.startsWith("iVBORw0KGgo")) return "image/png";
  if (b.startsWith("/9j/")) return "image/jpeg";
  if (b.startsWith("R0lGOD")) return "image/gif";
  if (b.startsWith("UklGR")) return "image/webp";
  if (b.startsWith("PHN2Zy") || b.startsWith("PD94bWwg")) return "image/svg+xml";
  if (b.startsWith("Qk0")) return "image/bmp";
  return "image/png";
}

export function decodeImage(input: string, inputFormat: Format): ImageConversion & { bytes: Uint8Array } {
  const t = input.trim();
  if (inputFormat === "dataurl" && !t.startsWith("data:image/")) throw new Error("Invalid Data URL format. Expected: data:image/...;base64,...");
  if (inputFormat === "raw" && t.startsWith("data:image/")) throw new Error("Raw Base64 expected. Remove the data URL prefix (data:image/...;base64,)");
  const body = t.replace(PREFIX, "");
  const bytes = base64ToBytes(body);
  if (!bytes) throw new Error("Invalid Base64 format. Please check your input data.");
  const compact = body.replace(/\s+/g, "");
  const output = inputFormat === "dataurl" ? t : `data:${guessImageType(compact)};base64,${compact}`;
  return { output, size: bytes.length, bytes };
}

/** "0 B", or the size in B, KB, MB or GB with at most two decimals. */
export function sizeText(bytes: number): string {
  if (bytes <= 0) return "0 B";
  const units = ["B", "KB", "MB", "GB"];
  let n = bytes;
  let u = 0;
  while (n >= 1024 && u < units.length - 1) {
    n /= 1024;
    u++;
  }
  return `${Number(n.toFixed(2))} ${units[u]}`;
}

const TYPE_OF_EXTENSION: Readonly<Record<string, string>> = {
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  png: "image/png",
  gif: "image/gif",
  bmp: "image/bmp",
  webp: "image/webp",
  svg: "image/svg+xml",
};

/** A picked image file as a data URL, its type from the file's extension. */
export function fileToDataUrl(name: string, bytes: Uint8Array): string {
  const ext = /\.([^./\\]+)$/.exec(name)?.[1]?.toLowerCase() ?? "";
  return `data:${TYPE_OF_EXTENSION[ext] ?? "image/png"};base64,${bytesToBase64(bytes)}`;
}

/** The part after "image/" of a data URL's type, or null. */
export function dataUrlType(text: string): string | null {
  return /^data:image\/([^;,]+)[;,]/i.exec(text)?.[1]?.toLowerCase() ?? null;
}

const EXTENSION_OF_TYPE: Readonly<Record<string, string>> = { jpeg: "jpg", jpg: "jpg", png: "png", gif: "gif", bmp: "bmp", webp: "webp", "svg+xml": "svg" };

export function imageExtension(type: string): string {
  return EXTENSION_OF_TYPE[type] ?? "png";
}

/** The bytes of a decoded image's data URL for saving; an error for anything else. */
export function imageBytes(dataUrl: string): { type: string; bytes: Uint8Array } {
  const type = dataUrlType(dataUrl);
  const bytes = type && PREFIX.test(dataUrl) ? base64ToBytes(dataUrl.replace(PREFIX, "")) : null;
  if (!type || !bytes) throw new Error("Invalid data URL format");
  return { type, bytes };
}

export const IMAGE_EXTENSIONS = ["jpg", "jpeg", "png", "gif", "bmp", "webp", "svg"];

export const SVG_DRAWING = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 72 72" width="300" height="300">
  <rect x="4" y="4" width="64" height="64" rx="14" fill="#0070e0"/>
  <path d="M20 52V20h30v8H29v6h17v8H29v10z" fill="#ffffff"/>
  <circle cx="52" cy="50" r="6" fill="#00c0a0"/>
</svg>
`;

export function svgDataUrl(): string {
  return `data:image/svg+xml;base64,${bytesToBase64(new TextEncoder().encode(SVG_DRAWING))}`;
}

/** A 64×64 PNG: a teal disc on a transparent ground. */
export const PNG_64_DATA_URL =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAEAAAABACAYAAACqaXHeAAAAwklEQVR42u3b2RGDMAxAQfqvIqWks1BBJhB86FjPUMDbL8DScTjOuvN+fS497YJLgYyKTocxOzwsxOrwUBC747chRAnfAhE1fglC9PipCFnipyBkix+KkDV+GEJrgOzxjxCqxP+N0BqgWvxthNYAVeMvIwDoDFA9/icCAACNAbrEf0UAAAAAAAAAAADwNuhbAAAAf4X8EwTgbsDNUGcAt8MADEgYkQFgTM6gpFFZw9LG5S1MWJmxNGVtzuKk1Vmn7jkBbdwy+yJ/uj4AAAAASUVORK5CYII=";

/** Without its data-URL prefix when the raw format is chosen. */
export function sampleFor(dataUrl: string, format: Format): string {
  return format === "raw" ? dataUrl.replace(PREFIX, "") : dataUrl;
}
