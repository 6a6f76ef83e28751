// What the QR maker encodes, how it renders, and the texts around it.
import { BLACK, contrastRatio, parseColor } from "../shared/color/colorParse";
import { countOf } from "../shared/text/plural";
import { DEFAULT_OPTIONS, SITE_LINK, type Level, type RenderOptions, type WifiForm } from "../shared/qr/qrRender";

export const LEVELS: { level: Level; title: string }[] = [
  { level: "L", title: "7% can be damaged: the smallest code" },
  { level: "M", title: "15%: the usual choice" },
  { level: "Q", title: "25%: for print that may get scuffed" },
  { level: "H", title: "30%: survives a logo on top" },
];

export const PRESETS: { name: string; dark: string; light: string }[] = [
  { name: "Classic", dark: "#000000", light: "#ffffff" },
  { name: "Slate", dark: "#0f172a", light: "#f8fafc" },
  { name: "Navy", dark: "#1e3a8a", light: "#eff6ff" },
  { name: "Teal", dark: "#115e59", light: "#f0fdfa" },
  { name: "Forest", dark: "#14532d", light: "#f0fdf4" },
  { name: "Plum", dark: "#581c87", light: "#faf5ff" },
  { name: "Crimson", dark: "#7f1d1d", light: "#fef2f2" },
  { name: "Sepia", dark: "#422006", light: "#fefce8" },
  { name: "Ocean", dark: "#0369a1", light: "#f0f9ff" },
  { name: "Emerald", dark: "#047857", light: "#ecfdf5" },
  { name: "Sunset", dark: "#c2410c", light: "#fff7ed" },
  { name: "Berry", dark: "#be185d", light: "#fdf2f8" },
];

export const TOTP_SAMPLE_LINK = "otpauth://totp/Fennowick:ada@example.com?secret=QKR7TWZ2NHLB5VCX&issuer=Fennowick";

export const TEXT_SAMPLES = [
  { name: "Link", badge: "URL", note: "A URL: phones open it in the browser", text: SITE_LINK },
  {
    name: "2FA setup (otpauth)",
    badge: "TOTP",
    note: "A TOTP setup link, as a site shows when you turn on two-factor sign-in; authenticator apps scan it",
    text: TOTP_SAMPLE_LINK,
  },
  {
    name: "Contact (vCard)",
    badge: "vCard",
    note: "A contact card: phones offer to add it",
    text: "BEGIN:VCARD\nVERSION:3.0\nN:Lindqvist;Mara;;;\nFN:Mara Lindqvist\nORG:Harbour Lane Studio\nTEL;TYPE=CELL:+15551234567\nEMAIL:mara@example.com\nEND:VCARD",
  },
  {
    name: "Email",
    badge: "mailto",
    note: "Opens a new email with the address and subject filled in",
    text: "mailto:hello@example.com?subject=Hello%20from%20a%20QR%20code",
  },
  { name: "Phone call", badge: "tel", note: "Offers to call the number", text: "tel:+15551234567" },
  { name: "Map location", badge: "geo", note: "Opens the place in the phone's maps app", text: "geo:40.748817,-73.985428" },
];

export const WIFI_SAMPLES: ({ name: string; badge: string; note: string } & WifiForm)[] = [
  {
    name: "Guest network (WPA)",
    badge: "WPA",
    note: "The usual home or office guest Wi-Fi",
    ssid: "Guest Lounge",
    security: "WPA",
    password: "quiet-meadow-river",
    hidden: false,
  },
  {
    name: "Open café Wi-Fi",
    badge: "Open",
    note: "No password: phones join straight away",
    ssid: "Corner Café Free",
    security: "nopass",
    password: "",
    hidden: false,
  },
  {
    name: "Hidden office network",
    badge: "Hidden",
    note: "A network that does not broadcast its name",
    ssid: "Office-5G",
    security: "WPA",
    password: "br1ght-garden?",
    hidden: true,
  },
  {
    name: "Old router (WEP)",
    badge: "WEP",
    note: "Legacy security, still found on old devices",
    ssid: "Garage",
    security: "WEP",
    password: "mnpqr86420",
    hidden: false,
  },
];

export function statusText(content: string, mode: "text" | "wifi"): string {
  if (content !== "") return `${countOf(content.length, "character")} encoded`;
  return mode === "text" ? "History keeps what you encode" : "Wi-Fi is not kept in History: it holds a password";
}

/** The warning under the colours, or null. */
export function contrastWarning(dark: string, light: string): string | null {
  const code = parseColor(dark);
  const background = parseColor(light);
  const ratio = code && background ? contrastRatio(code, background) : 21;
  if (code && background && contrastRatio(code, BLACK) > contrastRatio(background, BLACK)) return "Light on dark: many scanners can't read an inverted code.";
  if (ratio < 4) return "Low contrast: some phones may not read it.";
  return null;
}

/** A fenced qr block for a note: options that differ from the defaults, then the content. */
export function noteBlock(content: string, o: RenderOptions): string {
  const params: string[] = [];
  if (o.dark.toLowerCase() !== DEFAULT_OPTIONS.dark) params.push(`fg=${o.dark}`);
  if (o.light.toLowerCase() !== DEFAULT_OPTIONS.light) params.push(`bg=${o.light}`);
  if (o.level.toUpperCase() !== DEFAULT_OPTIONS.level) params.push(`level=${o.level}`);
  if (o.margin !== DEFAULT_OPTIONS.margin) params.push(`margin=${o.margin}`);
  return `\`\`\`qr${params.length ? ` ${params.join(" ")}` : ""}\n${content}\n\`\`\`\n`;
}

/** "qr-code-YYYYMMDD-HHMMSS.ext" in local time. */
export function defaultQrFileName(ext: "png" | "svg", now = new Date()): string {
  const p = (n: number) => String(n).padStart(2, "0");
  return `qr-code-${now.getFullYear()}${p(now.getMonth() + 1)}${p(now.getDate())}-${p(now.getHours())}${p(now.getMinutes())}${p(now.getSeconds())}.${ext}`;
}

export function isDefaultOptions(o: RenderOptions): boolean {
  return o.level === "M" && o.size === 320 && o.margin === 2 && o.dark.toLowerCase() === "#000000" && o.light.toLowerCase() === "#ffffff";
}
