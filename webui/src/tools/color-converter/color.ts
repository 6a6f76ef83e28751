// The colour picker's notations, contrast levels and OKLCH palettes.
import {
  clampRgba,
  contrastRatio,
  hexOf,
  oklchToRgb,
  roundTo,
  rgbToOklab,
  rgbToOklch,
  inGamut,
  WHITE,
  type Oklch,
  type Rgba,
} from "../shared/color/colorParse";

export interface Notation {
  label: string;
  value: string;
}

const alphaSuffix = (a: number) => (a < 1 ? ` / ${roundTo(a, 3)}` : "");

function hsl(c: Rgba): { h: number; s: number; l: number } {
  const r = c.r / 255;
  const g = c.g / 255;
  const b = c.b / 255;
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  const d = max - min;
  if (d === 0) return { h: 0, s: 0, l: l * 100 };
  const s = d / (1 - Math.abs(2 * l - 1));
  let h: number;
  if (max === r) h = ((g - b) / d) % 6;
  else if (max === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  h *= 60;
  if (h < 0) h += 360;
  return { h, s: s * 100, l: l * 100 };
}

/** The seven notations of a colour, from its clamped value. */
export function notations(color: Rgba): Notation[] {
  const c = clampRgba(color);
  const tail = alphaSuffix(c.a);
  const { h, s, l } = hsl(c);
  const max = Math.max(c.r, c.g, c.b);
  const min = Math.min(c.r, c.g, c.b);
  const lab = rgbToOklab(c);
  const lch = rgbToOklch(c);
  const k = 1 - max / 255;
  const cmy = (ch: number) => (max === 0 ? 0 : Math.round(((1 - ch / 255 - k) / (1 - k)) * 100));
  return [
    { label: "HEX", value: hexOf(c) },
    { label: "RGB", value: `rgb(${c.r} ${c.g} ${c.b}${tail})` },
    { label: "HSL", value: `hsl(${roundTo(h, 1)} ${roundTo(s, 1)}% ${roundTo(l, 1)}%${tail})` },
    { label: "HWB", value: `hwb(${roundTo(h, 1)} ${roundTo((min / 255) * 100, 1)}% ${roundTo((1 - max / 255) * 100, 1)}%${tail})` },
    { label: "OKLCH", value: `oklch(${roundTo(lch.L * 100, 2)}% ${roundTo(lch.C, 4)} ${lch.C < 0.0001 ? 0 : roundTo(lch.H, 2)}${tail})` },
    { label: "OKLab", value: `oklab(${roundTo(lab.L * 100, 2)}% ${roundTo(lab.a, 4)} ${roundTo(lab.b, 4)}${tail})` },
    { label: "CMYK", value: `cmyk(${cmy(c.r)}% ${cmy(c.g)}% ${cmy(c.b)}% ${Math.round(k * 100)}%)` },
  ];
}

export type Level = "AAA" | "AA" | "AA large" | "Low";

export function contrastLevel(ratio: number): Level {
  if (ratio >= 7) return "AAA";
  if (ratio >= 4.5) return "AA";
  if (ratio >= 3) return "AA large";
  return "Low";
}

/** The three WCAG thresholds a ratio passes or fails, for the badges. */
export function levelBadges(ratio: number): { label: string; pass: boolean }[] {
  return [
    { label: "AA", pass: ratio >= 4.5 },
    { label: "AAA", pass: ratio >= 7 },
    { label: "AA large", pass: ratio >= 3 },
  ];
}

/** An OKLCH colour brought into sRGB by lowering its chroma; the result is clamped. */
export function mapOklch(L: number, C: number, H: number): Rgba {
  const lch: Oklch = { L: Math.min(1, Math.max(0, L)), C: Math.max(0, C), H: ((H % 360) + 360) % 360 };
  const direct = oklchToRgb(lch);
  if (inGamut(direct)) return clampRgba(direct);
  let lo = 0;
  let hi = lch.C;
  for (let i = 0; i < 20; i++) {
    const mid = (lo + hi) / 2;
    if (inGamut(oklchToRgb({ ...lch, C: mid }))) lo = mid;
    else hi = mid;
  }
  return clampRgba(oklchToRgb({ ...lch, C: lo }));
}

/** Text colour for a background: white, or a dark tint of its hue when that reads better. */
export function onColor(background: Rgba): Rgba {
  const tint = mapOklch(0.2, 0.01, rgbToOklch(background).H);
  return contrastRatio(WHITE, background) >= contrastRatio(tint, background) ? { ...WHITE } : tint;
}

export interface Swatch {
  label: string;
  color: Rgba;
  base: boolean;
}

export interface Harmony {
  name: string;
  note: string;
  swatches: Swatch[];
}

const HARMONIES: { name: string; note: string; angles: number[] }[] = [
  { name: "Complementary", note: "Opposite on the wheel: the strongest contrast, for a call to action", angles: [0, 180] },
  { name: "Analogous", note: "Neighbours: calm, for backgrounds and illustrations", angles: [-30, 0, 30] },
  { name: "Triadic", note: "Three evenly spaced: lively, use one as the main colour", angles: [0, 120, 240] },
  { name: "Split complementary", note: "The complement's neighbours: contrast with less tension", angles: [0, 150, 210] },
  { name: "Square", note: "Four evenly spaced: rich; balance warm and cool", angles: [0, 90, 180, 270] },
];

const opaque = (c: Rgba): Rgba => ({ ...clampRgba(c), a: 1 });

export function harmonies(color: Rgba): Harmony[] {
  const base = opaque(color);
  const { L, C, H } = rgbToOklch(base);
  const wheel = HARMONIES.map((h) => ({
    name: h.name,
    note: h.note,
    swatches: h.angles.map((angle) =>
      angle === 0 ? { label: "Base", color: base, base: true } : { label: `${angle > 0 ? "+" : ""}${angle}°`, color: mapOklch(L, C, H + angle), base: false },
    ),
  }));
  const lightnesses = [0.32, 0.45, L, 0.78, 0.9].map((l, i) => ({ l, own: i === 2 })).sort((a, b) => a.l - b.l);
  const mono: Harmony = {
    name: "Monochromatic",
    note: "One hue, lighter and darker: safe and tidy",
    swatches: lightnesses.map(({ l, own }) =>
      own ? { label: "Base", color: base, base: true } : { label: `L ${Math.round(l * 100)}%`, color: mapOklch(l, l > 0.85 ? C * 0.4 : C, H), base: false },
    ),
  };
  return [...wheel, mono];
}

export const SHADE_LABELS = [50, 100, 200, 300, 400, 500, 600, 700, 800, 900, 950] as const;
const SHADE_LIGHTNESS = [0.97, 0.93, 0.87, 0.79, 0.7, 0.62, 0.54, 0.46, 0.39, 0.33, 0.25];
const SHADE_CHROMA = [0.15, 0.3, 0.55, 0.8, 0.95, 1, 0.95, 0.85, 0.72, 0.6, 0.45];

export function shades(color: Rgba): Swatch[] {
  const base = opaque(color);
  const { L, C, H } = rgbToOklch(base);
  let nearest = 0;
  SHADE_LIGHTNESS.forEach((t, i) => {
    if (Math.abs(t - L) < Math.abs(SHADE_LIGHTNESS[nearest]! - L)) nearest = i;
  });
  const c = C < 0.01 ? 0 : Math.max(C, 0.02);
  return SHADE_LABELS.map((label, i) =>
    i === nearest
      ? { label: String(label), color: base, base: true }
      : { label: String(label), color: mapOklch(SHADE_LIGHTNESS[i]!, c * SHADE_CHROMA[i]!, H), base: false },
  );
}

// ---- UI theme -----------------------------------------------------------------------------

export interface ThemeVariable {
  name: string;
  label: string;
  color: Rgba;
}

export interface ThemePair {
  name: string;
  use: string;
  background: string;
  text: string;
}

export interface Theme {
  dark: boolean;
  variables: Map<string, ThemeVariable>;
  pairs: ThemePair[];
  /** Variable names in the order of the CSS block. */
  order: string[];
  primaryIsBase: boolean;
}

const STATUSES = [
  { id: "info", name: "Info", hue: 240 },
  { id: "success", name: "Success", hue: 150 },
  { id: "warning", name: "Warning", hue: 75 },
  { id: "danger", name: "Danger", hue: 27 },
];

export function theme(color: Rgba, dark: boolean): Theme {
  const base = opaque(color);
  const { L, C, H } = rgbToOklch(base);
  const p = dark ? Math.max(L, 0.62) : Math.min(Math.max(L, 0.45), 0.68);
  const primaryIsBase = Math.abs(p - L) < 0.001;
  const primary = primaryIsBase ? base : mapOklch(p, C, H);
  const s = Math.min(C, 0.03);
  const vars = new Map<string, ThemeVariable>();
  const put = (name: string, label: string, c: Rgba) => vars.set(name, { name, label, color: c });
  const pick = <T>(d: T, l: T) => (dark ? d : l);
  const soft = (id: string, name: string, h: number, k: number) => {
    put(`${id}-soft`, `${name} soft`, dark ? mapOklch(0.28, Math.min(k, 0.06), h) : mapOklch(0.95, Math.min(k, 0.04), h));
    put(`${id}-soft-foreground`, `${name} soft text`, dark ? mapOklch(0.85, Math.min(k, 0.12), h) : mapOklch(0.42, Math.min(k, 0.14), h));
  };

  const foreground = mapOklch(pick(0.96, 0.2), pick(s * 0.2, s * 0.5), H);
  put("foreground", "Text", foreground);
  put("background", "Background", mapOklch(pick(0.17, 0.995), pick(s * 0.4, s * 0.15), H));
  put("card", "Card", mapOklch(pick(0.22, 0.97), pick(s * 0.5, s * 0.3), H));
  put("card-foreground", "Card text", foreground);
  put("muted", "Muted", mapOklch(pick(0.27, 0.93), s * 0.5, H));
  put("muted-foreground", "Muted text", mapOklch(pick(0.72, 0.47), s * 0.6, H));
  put("border", "Border", mapOklch(pick(0.32, 0.9), pick(s * 0.6, s * 0.4), H));
  put("primary", "Primary", primary);
  put("primary-foreground", "On primary", onColor(primary));
  soft("primary", "Primary", H, C);
  put("secondary", "Secondary", mapOklch(pick(0.3, 0.92), Math.min(C, 0.05) * 0.6, H));
  put("secondary-foreground", "Secondary text", mapOklch(pick(0.92, 0.28), Math.min(C, 0.06), H));
  const accent = mapOklch(p, Math.min(C, 0.14), H + 180);
  put("accent", "Accent", accent);
  put("accent-foreground", "On accent", onColor(accent));
  for (const st of STATUSES) {
    const c = mapOklch(pick(0.7, 0.52), 0.16, st.hue);
    put(st.id, st.name, c);
    put(`${st.id}-foreground`, `On ${st.id}`, onColor(c));
    soft(st.id, st.name, st.hue, 0.16);
  }
  put("ring", "Focus ring", primary);

  const pairs: ThemePair[] = [
    { name: "Page", use: "Body text on the page", background: "background", text: "foreground" },
    { name: "Card", use: "Panels, menus, dialogs", background: "card", text: "card-foreground" },
    { name: "Muted", use: "Secondary text, captions, disabled", background: "muted", text: "muted-foreground" },
    { name: "Primary", use: "Main buttons, links, focus", background: "primary", text: "primary-foreground" },
    { name: "Primary soft", use: "Selected rows, badges, tags", background: "primary-soft", text: "primary-soft-foreground" },
    { name: "Secondary", use: "Second buttons, chips", background: "secondary", text: "secondary-foreground" },
    { name: "Accent", use: "Highlights that should stand apart", background: "accent", text: "accent-foreground" },
    ...STATUSES.flatMap((st) => [
      { name: st.name, use: `${st.name} buttons and badges`, background: st.id, text: `${st.id}-foreground` },
      { name: `${st.name} soft`, use: `${st.name} alerts and banners`, background: `${st.id}-soft`, text: `${st.id}-soft-foreground` },
    ]),
  ];
  const order: string[] = [];
  for (const name of [...pairs.flatMap((pr) => [pr.background, pr.text]), "border", "ring"]) if (!order.includes(name)) order.push(name);
  return { dark, variables: vars, pairs, order, primaryIsBase };
}

const cssHex = (c: Rgba) => hexOf(c, false).toLowerCase();

export function themeCss(t: Theme): string {
  const lines = t.order.map((name) => `  --${name}: ${cssHex(t.variables.get(name)!.color)};`);
  return `${t.dark ? ".dark" : ":root"} {\n${lines.join("\n")}\n}`;
}

export function shadesCss(scale: Swatch[]): string {
  const lines = scale.map((s) => `  --color-brand-${s.label}: ${cssHex(s.color)};`);
  return `@theme {\n${lines.join("\n")}\n}`;
}

export function ratioText(ratio: number, decimals: number): string {
  return `${ratio.toFixed(decimals)}:1`;
}
