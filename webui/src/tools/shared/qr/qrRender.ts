// How a QR code is made: the options, the Wi-Fi payload and the renders
// (SVG text, PNG data URL and its bytes), for the maker and the reader's samples.
import QRCode from "qrcode";

export type Level = "L" | "M" | "Q" | "H";
export type Security = "WPA" | "WEP" | "nopass";

export interface RenderOptions {
  level: Level;
  size: number;
  margin: number;
  dark: string;
  light: string;
}

export const DEFAULT_OPTIONS: RenderOptions = { level: "M", size: 320, margin: 2, dark: "#000000", light: "#ffffff" };

export const SITE_LINK = "https://fennowick.app";

export interface WifiForm {
  ssid: string;
  security: Security;
  password: string;
  hidden: boolean;
}

const escapeWifi = (text: string) => text.replace(/[\\;,:"]/g, (c) => `\\${c}`);

/** The Wi-Fi payload, or "" while the network name is empty. */
export function wifiPayload(form: WifiForm): string {
  if (form.ssid === "") return "";
  const password = form.security === "nopass" ? "" : `P:${escapeWifi(form.password)};`;
  return `WIFI:T:${form.security};S:${escapeWifi(form.ssid)};${password}${form.hidden ? "H:true;" : ""};`;
}

function libraryOptions(o: RenderOptions) {
  return { errorCorrectionLevel: o.level, margin: o.margin, width: o.size, color: { dark: o.dark, light: o.light } };
}

export function renderSvg(content: string, o: RenderOptions): Promise<string> {
  return QRCode.toString(content, { ...libraryOptions(o), type: "svg" });
}

export function renderPngDataUrl(content: string, o: RenderOptions): Promise<string> {
  return QRCode.toDataURL(content, { ...libraryOptions(o), type: "image/png" });
}

export function dataUrlBytes(url: string): Uint8Array {
  const binary = atob(url.slice(url.indexOf(",") + 1));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
