// The image files of a scene as the frame takes them: only data addresses
// of image types, and SVG files passed through the sanitizer, so no markup
// of a scene's file (handlers, foreignObject, scripts, outside addresses)
// enters the frame's document.
import type { BinaryFileData } from "@excalidraw/excalidraw/types";
import { sanitizeSvg } from "../markup/sanitize";

const SVG = "image/svg+xml";
const RASTER = new Set(["image/png", "image/jpeg", "image/gif", "image/webp", "image/bmp", "image/avif", "image/x-icon", "image/vnd.microsoft.icon"]);

interface DataAddress {
  mime: string;
  bytes: Uint8Array;
}

function readDataAddress(address: string): DataAddress | null {
  const match = /^data:([^,]*?),(.*)$/s.exec(address);
  if (!match) return null;
  const params = (match[1] ?? "").split(";").map((p) => p.trim().toLowerCase());
  const mime = params[0] ?? "";
  const body = match[2] ?? "";
  try {
    if (params.includes("base64")) {
      const raw = atob(body.replace(/\s+/g, ""));
      return { mime, bytes: Uint8Array.from(raw, (c) => c.charCodeAt(0)) };
    }
    return { mime, bytes: new TextEncoder().encode(decodeURIComponent(body)) };
  } catch {
    return null;
  }
}

function base64(bytes: Uint8Array): string {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

/** True when the bytes begin (after a byte-order mark and white space) with markup. */
function looksLikeMarkup(bytes: Uint8Array): boolean {
  const head = new TextDecoder()
    .decode(bytes.subarray(0, 512))
    .replace(/^\uFEFF/, "")
    .trimStart();
  return head.startsWith("<");
}

/** The file made safe for the frame, or null when it cannot be. */
export function safeSceneFile(file: unknown): BinaryFileData | null {
  if (!file || typeof file !== "object") return null;
  const f = file as Partial<BinaryFileData>;
  if (typeof f.id !== "string" || typeof f.dataURL !== "string" || typeof f.mimeType !== "string") return null;
  const data = readDataAddress(f.dataURL);
  if (!data) return null;
  const declared = f.mimeType.toLowerCase();
  if (declared === SVG || data.mime === SVG || looksLikeMarkup(data.bytes)) {
    if (declared !== SVG && data.mime !== SVG) return null;
    const clean = sanitizeSvg(new TextDecoder().decode(data.bytes));
    if (!clean) return null;
    const dataURL = `data:${SVG};base64,${base64(new TextEncoder().encode(clean))}` as BinaryFileData["dataURL"];
    return { ...(f as BinaryFileData), mimeType: SVG, dataURL };
  }
  if (!RASTER.has(declared) || !RASTER.has(data.mime)) return null;
  return f as BinaryFileData;
}

/** The files of a scene that the frame may add. */
export function safeSceneFiles(files: unknown): BinaryFileData[] {
  if (!files || typeof files !== "object") return [];
  const out: BinaryFileData[] = [];
  for (const file of Object.values(files as Record<string, unknown>)) {
    const safe = safeSceneFile(file);
    if (safe) out.push(safe);
  }
  return out;
}
