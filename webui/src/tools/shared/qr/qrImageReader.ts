// Reading the QR code in an image: the image is tried at its own width and
// at a few others, each time normal and inverted. The QR reader page and the
// TOTP page use it; `classifyQrText` says what a decoded text holds.
import jsQR from "jsqr";

export interface Pixels {
  data: Uint8ClampedArray;
  width: number;
  height: number;
}

/** The widths to try for an image: its own, then 1000, 1600, 600 and 2400 (its own not twice). */
export function scanWidths(ownWidth: number): number[] {
  return [ownWidth, ...[1000, 1600, 600, 2400].filter((w) => w !== ownWidth)];
}

export function decodePixels(pixels: Pixels): string | null {
  return jsQR(pixels.data, pixels.width, pixels.height, { inversionAttempts: "attemptBoth" })?.data ?? null;
}

/** Runs the decoder at each width in turn; `render` draws the image at a width (null when it cannot). */
export function readAtWidths(ownWidth: number, render: (width: number) => Pixels | null): string | null {
  for (const width of scanWidths(ownWidth)) {
    const pixels = render(width);
    if (!pixels) continue;
    const text = decodePixels(pixels);
    if (text !== null) return text;
  }
  return null;
}

interface Drawable {
  source: CanvasImageSource;
  width: number;
  height: number;
  close: () => void;
}

async function decodeImage(file: Blob): Promise<Drawable> {
  if (typeof createImageBitmap === "function") {
    try {
      const bitmap = await createImageBitmap(file);
      return { source: bitmap, width: bitmap.width, height: bitmap.height, close: () => bitmap.close() };
    } catch {
      // Fall back to an image element below.
    }
  }
  const url = URL.createObjectURL(file);
  try {
    const image = new Image();
    await new Promise<void>((resolve, reject) => {
      image.onload = () => resolve();
      image.onerror = () => reject(new Error("the file is not an image this window can show"));
      image.src = url;
    });
    return { source: image, width: image.naturalWidth, height: image.naturalHeight, close: () => undefined };
  } finally {
    URL.revokeObjectURL(url);
  }
}

/** The text of the QR code in an image file, or null when none is found. Rejects when the image cannot be decoded. */
export async function readQrImage(file: Blob): Promise<string | null> {
  const image = await decodeImage(file);
  try {
    if (!image.width || !image.height) return null;
    const canvas = document.createElement("canvas");
    const context = canvas.getContext("2d", { willReadFrequently: true });
    if (!context) throw new Error("no drawing surface is available");
    return readAtWidths(image.width, (width) => {
      const height = Math.max(1, Math.round((image.height * width) / image.width));
      canvas.width = Math.max(1, Math.round(width));
      canvas.height = height;
      context.fillStyle = "#ffffff";
      context.fillRect(0, 0, canvas.width, height);
      context.drawImage(image.source, 0, 0, canvas.width, height);
      const data = context.getImageData(0, 0, canvas.width, height);
      return { data: data.data, width: canvas.width, height };
    });
  } finally {
    image.close();
  }
}

/** The image in paste or drop data: the first `image/…` file item, else the first such file. */
export function imageFromTransfer(data: DataTransfer | null): File | null {
  if (!data) return null;
  for (const item of Array.from(data.items ?? [])) {
    if (item.kind === "file" && item.type.startsWith("image/")) {
      const file = item.getAsFile();
      if (file) return file;
    }
  }
  return Array.from(data.files ?? []).find((f) => f.type.startsWith("image/")) ?? null;
}

// ---- what a decoded text holds ------------------------------------------------------------

export type QrContent =
  | { kind: "otpauth"; text: string; issuer?: string; account?: string }
  | { kind: "wifi"; text: string; ssid: string; security: string; hidden: boolean; hasPassword: boolean }
  | { kind: "url"; text: string }
  | { kind: "text"; text: string };

export const KIND_LABELS: Record<QrContent["kind"], string> = {
  otpauth: "2FA setup (TOTP)",
  wifi: "Wi-Fi network",
  url: "Link",
  text: "Text",
};

/** The fields of a `WIFI:` text (after the prefix), keys upper-cased; later fields win. */
export function wifiFields(body: string): Map<string, string> {
  const fields = new Map<string, string>();
  let key: string | null = null;
  let current = "";
  const end = () => {
    if (key !== null && key !== "") fields.set(key.toUpperCase(), current);
    key = null;
    current = "";
  };
  for (let i = 0; i < body.length; i++) {
    const ch = body[i]!;
    if (ch === "\\" && i + 1 < body.length) current += body[++i];
    else if (ch === ":" && key === null) {
      key = current;
      current = "";
    } else if (ch === ";") end();
    else current += ch;
  }
  if (key !== null) end();
  return fields;
}

export function otpauthLabel(text: string): { issuer: string; account: string } | null {
  try {
    const url = new URL(text.trim());
    const label = decodeURIComponent(url.pathname.replace(/^\/+/, ""));
    const colon = label.indexOf(":");
    const issuerPart = colon >= 0 ? label.slice(0, colon) : "";
    const account = colon >= 0 ? label.slice(colon + 1) : label;
    return { issuer: url.searchParams.get("issuer") ?? issuerPart, account };
  } catch {
    return null;
  }
}

export function classifyQrText(text: string): QrContent {
  const trimmed = text.trim();
  if (/^otpauth:\/\//i.test(trimmed)) {
    const label = otpauthLabel(trimmed);
    return label ? { kind: "otpauth", text: trimmed, ...label } : { kind: "otpauth", text: trimmed };
  }
  if (/^wifi:/i.test(trimmed)) {
    const f = wifiFields(trimmed.slice(5));
    return {
      kind: "wifi",
      text: trimmed,
      ssid: f.get("S") ?? "",
      security: f.get("T") || "nopass",
      hidden: f.get("H") === "true",
      hasPassword: (f.get("P") ?? "") !== "",
    };
  }
  if (/^https?:\/\/\S+$/i.test(trimmed)) return { kind: "url", text: trimmed };
  return { kind: "text", text };
}

/** A text that holds a secret: a 2FA setup link, or a Wi-Fi network with its password. */
export function isSensitiveQrText(text: string): boolean {
  const c = classifyQrText(text);
  return c.kind === "otpauth" || (c.kind === "wifi" && c.hasPassword);
}
