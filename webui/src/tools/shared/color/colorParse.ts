// Reading CSS colour texts, the OKLab transform and WCAG 2 contrast. The
// colour picker builds on it, and the QR maker checks its colours with it.
import { CSS_NAMED_COLORS } from "./colorNames";

/** Channels 0 … 255 inside the sRGB gamut (possibly outside before clamping), alpha 0 … 1. */
export interface Rgba {
  r: number;
  g: number;
  b: number;
  a: number;
}

export interface Oklab {
  L: number;
  a: number;
  b: number;
}

export interface Oklch {
  L: number;
  C: number;
  H: number;
}

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

/** round(x × 10^n) / 10^n, never −0. */
export function roundTo(x: number, n: number): number {
  const p = 10 ** n;
  const r = Math.round(x * p) / p;
  return r === 0 ? 0 : r;
}

export function clampRgba(c: Rgba): Rgba {
  return { r: Math.round(clamp(c.r, 0, 255)), g: Math.round(clamp(c.g, 0, 255)), b: Math.round(clamp(c.b, 0, 255)), a: clamp(c.a, 0, 1) };
}

export function inGamut(c: Rgba): boolean {
  return [c.r, c.g, c.b].every((v) => v >= -0.5 && v <= 255.5);
}

// ---- the sRGB transfer function and OKLab -------------------------------------------------

/** 0 … 255 to linear light (sign kept for values outside the gamut). */
export function linearize(channel: number): number {
  const c = channel / 255;
  const abs = Math.abs(c);
  const lin = abs <= 0.04045 ? abs / 12.92 : ((abs + 0.055) / 1.055) ** 2.4;
  return Math.sign(c) * lin;
}

function delinearize(lin: number): number {
  const abs = Math.abs(lin);
  const c = abs <= 0.0031308 ? abs * 12.92 : 1.055 * abs ** (1 / 2.4) - 0.055;
  return Math.sign(lin) * c * 255;
}

export function rgbToOklab(c: Rgba): Oklab {
  const r = linearize(c.r);
  const g = linearize(c.g);
  const b = linearize(c.b);
  const l = Math.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const m = Math.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const s = Math.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  return {
    L: 0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s,
    a: 1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s,
    b: 0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s,
  };
}

/** OKLab to sRGB channels × 255, unclamped. */
export function oklabToRgb(lab: Oklab, alpha = 1): Rgba {
  const l = (lab.L + 0.3963377774 * lab.a + 0.2158037573 * lab.b) ** 3;
  const m = (lab.L - 0.1055613458 * lab.a - 0.0638541728 * lab.b) ** 3;
  const s = (lab.L - 0.0894841775 * lab.a - 1.291485548 * lab.b) ** 3;
  return {
    r: delinearize(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s),
    g: delinearize(-1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s),
    b: delinearize(-0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s),
    a: alpha,
  };
}

export function rgbToOklch(c: Rgba): Oklch {
  const lab = rgbToOklab(c);
  const C = Math.hypot(lab.a, lab.b);
  let H = (Math.atan2(lab.b, lab.a) * 180) / Math.PI;
  if (H < 0) H += 360;
  return { L: lab.L, C, H };
}

export function oklchToRgb(lch: Oklch, alpha = 1): Rgba {
  const h = (lch.H * Math.PI) / 180;
  return oklabToRgb({ L: lch.L, a: lch.C * Math.cos(h), b: lch.C * Math.sin(h) }, alpha);
}

/** CSS Color 4 HSL: hue in degrees, saturation and lightness 0 … 100. */
export function hslToRgb(hue: number, sat: number, light: number, alpha = 1): Rgba {
  const s = clamp(sat, 0, 100) / 100;
  const l = clamp(light, 0, 100) / 100;
  const a = s * Math.min(l, 1 - l);
  const f = (n: number) => {
    const k = (((n + hue / 30) % 12) + 12) % 12;
    return l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1));
  };
  return { r: 255 * f(0), g: 255 * f(8), b: 255 * f(4), a: alpha };
}

// ---- parsing ------------------------------------------------------------------------------

const NUMBER = /^([+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:e[+-]?\d+)?)(%|deg|turn|rad|grad)?$/;

interface Token {
  none: boolean;
  value: number;
  unit: string;
}

function token(text: string): Token | null {
  if (text === "none") return { none: true, value: 0, unit: "" };
  const m = NUMBER.exec(text);
  if (!m) return null;
  const value = Number(m[1]);
  return Number.isFinite(value) ? { none: false, value, unit: m[2] ?? "" } : null;
}

/** A channel: `none` 0; a percentage / 100 × scale; else the number. Units other than % are refused. */
function channel(t: Token, scale: number): number | null {
  if (t.none) return 0;
  if (t.unit === "%") return (t.value / 100) * scale;
  return t.unit === "" ? t.value : null;
}

function hue(t: Token): number | null {
  if (t.none) return 0;
  switch (t.unit) {
    case "":
    case "deg":
      return t.value;
    case "turn":
      return t.value * 360;
    case "rad":
      return (t.value * 180) / Math.PI;
    case "grad":
      return t.value * 0.9;
    default:
      return null;
  }
}

function parseHex(text: string): Rgba | null {
  const m = /^#?([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/.exec(text);
  if (!m) return null;
  let digits = m[1]!;
  if (digits.length <= 4) digits = digits.replace(/./g, (d) => d + d);
  const pair = (i: number) => parseInt(digits.slice(i * 2, i * 2 + 2), 16);
  return { r: pair(0), g: pair(1), b: pair(2), a: digits.length === 8 ? pair(3) / 255 : 1 };
}

function parseFunction(name: string, body: string): Rgba | null {
  const spaced = body.replace(/,/g, " ").replace("/", " / ");
  const parts = spaced.split(/\s+/).filter((p) => p !== "");
  const slash = parts.indexOf("/");
  let channelTexts: string[];
  let alphaText: string | undefined;
  if (slash >= 0) {
    channelTexts = parts.slice(0, slash);
    const rest = parts.slice(slash + 1);
    if (rest.length !== 1) return null;
    alphaText = rest[0];
  } else {
    channelTexts = parts.slice(0, 3);
    if (parts.length > 4) return null;
    alphaText = parts[3];
  }
  if (channelTexts.length !== 3) return null;
  const tokens = channelTexts.map(token);
  if (tokens.some((t) => t === null)) return null;
  const [t0, t1, t2] = tokens as [Token, Token, Token];
  let alpha = 1;
  if (alphaText !== undefined) {
    const t = token(alphaText);
    const v = t ? channel(t, 1) : null;
    if (v === null) return null;
    alpha = clamp(v, 0, 1);
  }
  const all = (...values: (number | null)[]) => (values.some((v) => v === null) ? null : (values as number[]));
  switch (name) {
    case "rgb":
    case "rgba": {
      const v = all(channel(t0, 255), channel(t1, 255), channel(t2, 255));
      return v && { r: v[0]!, g: v[1]!, b: v[2]!, a: alpha };
    }
    case "hsl":
    case "hsla": {
      const v = all(hue(t0), channel(t1, 100), channel(t2, 100));
      return v && hslToRgb(v[0]!, v[1]!, v[2]!, alpha);
    }
    case "hwb": {
      const v = all(hue(t0), channel(t1, 100), channel(t2, 100));
      if (!v) return null;
      const w = clamp(v[1]! / 100, 0, 1);
      const bl = clamp(v[2]! / 100, 0, 1);
      if (w + bl >= 1) {
        const grey = (255 * w) / (w + bl);
        return { r: grey, g: grey, b: grey, a: alpha };
      }
      const pure = hslToRgb(v[0]!, 100, 50);
      const mix = (c: number) => c * (1 - w - bl) + 255 * w;
      return { r: mix(pure.r), g: mix(pure.g), b: mix(pure.b), a: alpha };
    }
    case "oklab": {
      const v = all(channel(t0, 1), channel(t1, 0.4), channel(t2, 0.4));
      return v && oklabToRgb({ L: v[0]!, a: v[1]!, b: v[2]! }, alpha);
    }
    case "oklch": {
      const v = all(channel(t0, 1), channel(t1, 0.4), hue(t2));
      return v && oklchToRgb({ L: v[0]!, C: v[1]!, H: v[2]! }, alpha);
    }
    default:
      return null;
  }
}

/** Reads a CSS colour text (hex, rgb, hsl, hwb, oklab, oklch or a named colour); null when it is none. */
export function parseColor(input: string): Rgba | null {
  const text = input.trim().toLowerCase();
  if (text === "") return null;
  const hex = parseHex(text);
  if (hex) return hex;
  const fn = /^([a-z]+)\((.*)\)$/s.exec(text);
  if (fn) return parseFunction(fn[1]!, fn[2]!);
  if (/^[a-z]+$/.test(text)) {
    const named = CSS_NAMED_COLORS[text];
    return named === undefined ? null : parseHex(named);
  }
  return null;
}

// ---- contrast -----------------------------------------------------------------------------

const channelsLuminance = (r: number, g: number, b: number) => 0.2126 * linearize(r) + 0.7152 * linearize(g) + 0.0722 * linearize(b);
const ratioOf = (a: number, b: number) => (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);

/** WCAG 2 relative luminance of the clamped colour (alpha ignored). */
export function luminance(c: Rgba): number {
  const k = clampRgba(c);
  return channelsLuminance(k.r, k.g, k.b);
}

export function contrastRatio(x: Rgba, y: Rgba): number {
  return ratioOf(luminance(x), luminance(y));
}

/**
 * The WCAG 2 contrast of a colour as text on a background: a see-through
 * text colour is first laid over the background (which counts as opaque),
 * channel by channel in sRGB, as the screen shows it.
 */
export function contrastOver(text: Rgba, background: Rgba): number {
  const t = clampRgba(text);
  const b = clampRgba(background);
  const over = (x: number, y: number) => x * t.a + y * (1 - t.a);
  return ratioOf(channelsLuminance(over(t.r, b.r), over(t.g, b.g), over(t.b, b.b)), luminance(b));
}

export const WHITE: Rgba = { r: 255, g: 255, b: 255, a: 1 };
export const BLACK: Rgba = { r: 0, g: 0, b: 0, a: 1 };

/** "#RRGGBB" (plus the alpha pair when below 1), upper case, from the clamped colour. */
export function hexOf(c: Rgba, withAlpha = true): string {
  const k = clampRgba(c);
  const two = (n: number) => n.toString(16).padStart(2, "0");
  const alpha = withAlpha && k.a < 1 ? two(Math.round(k.a * 255)) : "";
  return `#${two(k.r)}${two(k.g)}${two(k.b)}${alpha}`.toUpperCase();
}
