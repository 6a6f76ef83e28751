import { invoke } from "../invoke";

/** The clipboard's text; fails when it holds none. */
export function readText(): Promise<string> {
  return invoke<string>("plugin:clipboard-manager|read_text");
}

export async function writeText(text: string, label?: string): Promise<void> {
  await invoke("plugin:clipboard-manager|write_text", { text, label: label ?? null });
}

/**
 * Puts an image on the clipboard: RGBA pixels with their size, or the bytes
 * of an image file (PNG, JPEG, …).
 */
export async function writeImage(image: { rgba: Uint8Array | Uint8ClampedArray; width: number; height: number } | Uint8Array | ArrayBuffer): Promise<void> {
  if (image instanceof ArrayBuffer || image instanceof Uint8Array) {
    await invoke("plugin:clipboard-manager|write_image", image);
    return;
  }
  const bytes = new Uint8Array(image.rgba.buffer, image.rgba.byteOffset, image.rgba.byteLength);
  await invoke("plugin:clipboard-manager|write_image", bytes, {
    headers: { width: String(image.width), height: String(image.height) },
  });
}
