// Gradient presets and the builders of the gradients page. Every class is
// written for Tailwind CSS v4 (bg-linear-*, bg-radial, bg-conic); the
// previews are drawn with the equivalent CSS from the palette's hex values.
import { rgbaText, swatchById } from "../shared/color/tailwindPalette";

export type GradientType = "linear" | "radial" | "conic" | "colorstops";

export interface Gradient {
  name: string;
  classes: string;
  colors: string[];
  type: GradientType;
  direction: string;
  primaryColor: string;
  middleColor?: string;
  secondaryColor: string;
  cssStyle: string;
}

export const DIRECTIONS: readonly { value: string; label: string; css: string }[] = [
  { value: "to-r", label: "Left → Right", css: "to right" },
  { value: "to-l", label: "Right → Left", css: "to left" },
  { value: "to-t", label: "Bottom → Top", css: "to top" },
  { value: "to-b", label: "Top → Bottom", css: "to bottom" },
  { value: "to-br", label: "Top-Left → Bottom-Right", css: "to bottom right" },
  { value: "to-bl", label: "Top-Right → Bottom-Left", css: "to bottom left" },
  { value: "to-tr", label: "Bottom-Left → Top-Right", css: "to top right" },
  { value: "to-tl", label: "Bottom-Right → Top-Left", css: "to top left" },
];

export const POSITIONS: readonly { value: string; label: string }[] = [
  { value: "top-left", label: "Top Left" },
  { value: "top", label: "Top" },
  { value: "top-right", label: "Top Right" },
  { value: "left", label: "Left" },
  { value: "center", label: "Center" },
  { value: "right", label: "Right" },
  { value: "bottom-left", label: "Bottom Left" },
  { value: "bottom", label: "Bottom" },
  { value: "bottom-right", label: "Bottom Right" },
];

export const BUILDER_FAMILIES = [
  "Red",
  "Orange",
  "Amber",
  "Yellow",
  "Lime",
  "Green",
  "Emerald",
  "Teal",
  "Cyan",
  "Sky",
  "Blue",
  "Indigo",
  "Violet",
  "Purple",
  "Fuchsia",
  "Pink",
  "Rose",
];
export const BUILDER_COLORS: readonly { value: string; label: string }[] = BUILDER_FAMILIES.flatMap((f) =>
  ["200", "300", "400", "500", "600", "700"].map((shade) => ({ value: `${f.toLowerCase()}-${shade}`, label: `${f}-${shade}` })),
);

export function directionCss(direction: string): string {
  return DIRECTIONS.find((d) => d.value === direction)?.css ?? "to right";
}

const hexOf = (id: string): string | undefined => (BUILDER_COLORS.some((c) => c.value === id) ? swatchById(id)?.hex : undefined);

const PRESETS: [string, GradientType, string][] = [
  ["Sunset", "linear", "bg-linear-to-r from-red-500 to-orange-500"],
  ["Ocean Breeze", "linear", "bg-linear-to-r from-blue-400 via-cyan-400 to-teal-500"],
  ["Poppy", "linear", "bg-linear-to-r from-rose-400 to-red-500"],
  ["Rosebud", "linear", "bg-linear-to-r from-pink-500 to-rose-500"],
  ["Golden Sunset", "linear", "bg-linear-to-r from-yellow-400 via-orange-400 to-red-500"],
  ["Sunshine", "linear", "bg-linear-to-r from-amber-200 to-yellow-400"],
  ["Twilight", "linear", "bg-linear-to-r from-amber-500 to-pink-500"],
  ["Aurora", "linear", "bg-linear-to-r from-green-400 via-blue-500 to-purple-600"],
  ["Powder", "linear", "bg-linear-to-r from-violet-200 to-pink-200"],
  ["Holly", "linear", "bg-linear-to-r from-blue-200 to-cyan-200"],
  ["Northern Lights", "linear", "bg-linear-to-r from-teal-200 to-teal-500"],
  ["Forest", "linear", "bg-linear-to-r from-emerald-400 via-green-500 to-lime-600"],
  ["Raw Green", "linear", "bg-linear-to-r from-lime-400 to-lime-500"],
  ["Lime", "linear", "bg-linear-to-r from-teal-400 to-yellow-200"],
  ["Nemesia", "linear", "bg-linear-to-r from-emerald-400 to-cyan-400"],
  ["Rainbow", "linear", "bg-linear-to-r from-red-500 via-yellow-500 to-blue-500"],
  ["Sunset Fade", "colorstops", "bg-linear-to-r from-orange-400"],
  ["Ocean Fade", "colorstops", "bg-linear-to-b from-blue-400"],
  ["Purple Haze", "colorstops", "bg-linear-to-r from-purple-500 via-pink-500"],
  ["Emerald Glow", "colorstops", "bg-linear-to-t from-emerald-400 via-green-500"],
  ["Warm Sunset", "colorstops", "bg-linear-to-br from-yellow-300 via-orange-400 to-red-500"],
  ["Cool Breeze", "colorstops", "bg-linear-to-bl from-cyan-400 via-blue-500 to-indigo-600"],
  ["Spring Bloom", "colorstops", "bg-linear-to-tr from-pink-300 via-rose-400 to-red-500"],
  ["Autumn Leaves", "colorstops", "bg-linear-to-tl from-amber-400 via-orange-500 to-red-600"],
  ["Radial Sunset", "radial", "bg-radial from-red-500 to-orange-500"],
  ["Radial Ocean", "radial", "bg-radial from-blue-400 via-cyan-400 to-teal-500"],
  ["Radial Purple", "radial", "bg-radial from-purple-400 to-indigo-600"],
  ["Conic Rainbow", "conic", "bg-conic from-red-500 via-yellow-500 to-blue-500"],
  ["Conic Sunset", "conic", "bg-conic from-orange-400 to-red-600"],
  ["Conic Ocean", "conic", "bg-conic from-blue-400 via-cyan-400 to-teal-500"],
  ["Conic Violet", "conic", "bg-conic from-violet-500 to-purple-600"],
];

function stopCss(hexes: string[], fadeLast: boolean): string {
  return (fadeLast ? [...hexes, rgbaText(hexes[hexes.length - 1]!, 0)] : hexes).join(", ");
}

function preset([name, type, classes]: [string, GradientType, string]): Gradient {
  const words = classes.split(" ");
  const pick = (prefix: string) => words.find((w) => w.startsWith(prefix))?.slice(prefix.length);
  const from = pick("from-")!;
  const via = pick("via-");
  const to = pick("to-");
  const ids = [from, via, to].filter((x): x is string => x !== undefined);
  const colors = ids.map((id) => swatchById(id)!.hex);
  const direction = type === "radial" || type === "conic" ? type : words[0]!.replace("bg-linear-", "");
  const cssStyle =
    type === "radial"
      ? `radial-gradient(circle at center, ${colors.join(", ")})`
      : type === "conic"
        ? `conic-gradient(from 0deg, ${colors.join(", ")})`
        : `linear-gradient(${directionCss(direction)}, ${stopCss(colors, to === undefined)})`;
  return { name, classes, colors, type, direction, primaryColor: from, ...(via ? { middleColor: via } : {}), secondaryColor: to ?? "none", cssStyle };
}

export const GRADIENT_PRESETS: readonly Gradient[] = PRESETS.map(preset);

export const SAMPLE_GRADIENT: Gradient = {
  name: "Sample (Blue to Purple)",
  classes: "bg-linear-to-r from-blue-500 to-purple-500",
  colors: ["#3b82f6", "#a855f7"],
  type: "linear",
  direction: "to-r",
  primaryColor: "blue-500",
  secondaryColor: "purple-500",
  cssStyle: "linear-gradient(to right, #3b82f6, #a855f7)",
};

export interface BuilderState {
  type: GradientType;
  direction: string;
  position: string;
  angle: string;
  primary: string;
  middle: string;
  secondary: string;
  stopsDirection: string;
  from: string;
  via: string;
  to: string;
}

export const DEFAULT_BUILDER: BuilderState = {
  type: "linear",
  direction: "to-r",
  position: "center",
  angle: "0",
  primary: "blue-500",
  middle: "none",
  secondary: "purple-500",
  stopsDirection: "to-r",
  from: "blue-500",
  via: "none",
  to: "none",
};

/** The builder's settings taken from a selected gradient. */
export function applyGradient(state: BuilderState, g: Gradient): BuilderState {
  const middle = g.middleColor ?? "none";
  const next: BuilderState = {
    ...state,
    type: g.type,
    primary: g.primaryColor,
    middle,
    secondary: g.secondaryColor,
    from: g.primaryColor,
    via: middle,
    to: g.secondaryColor,
  };
  if (g.type === "linear" || g.type === "colorstops") {
    next.direction = g.direction;
    next.stopsDirection = g.direction;
  }
  if (g.type === "radial") next.position = "center";
  if (g.type === "conic") next.angle = "0";
  return next;
}

function stopClasses(from: string, via: string, to: string): string {
  return [`from-${from}`, via !== "none" ? `via-${via}` : "", to !== "none" ? `to-${to}` : ""].filter(Boolean).join(" ");
}

/** The builder's result, or null when one of its colours is not in the builder palette. */
export function buildGradient(s: BuilderState): Gradient | null {
  if (s.type === "colorstops") {
    const ids = [s.from, s.via, s.to].filter((id) => id !== "none");
    const hexes = ids.map(hexOf);
    if (hexes.some((h) => h === undefined)) return null;
    const colors = hexes as string[];
    const cssColors = s.to === "none" ? [...colors, rgbaText(colors[colors.length - 1]!, 0)] : colors;
    return {
      name: "Color Stops",
      classes: `bg-linear-${s.stopsDirection} ${stopClasses(s.from, s.via, s.to)}`,
      colors: cssColors,
      type: "colorstops",
      direction: s.stopsDirection,
      primaryColor: s.from,
      ...(s.via !== "none" ? { middleColor: s.via } : {}),
      secondaryColor: s.to,
      cssStyle: `linear-gradient(${directionCss(s.stopsDirection)}, ${cssColors.join(", ")})`,
    };
  }
  const ids = [s.primary, s.middle, s.secondary].filter((id) => id !== "none");
  const hexes = ids.map(hexOf);
  if (hexes.some((h) => h === undefined)) return null;
  const colors = (hexes as string[]).join(", ");
  const stops = stopClasses(s.primary, s.middle, s.secondary);
  let head: string;
  let css: string;
  if (s.type === "radial") {
    head = s.position === "center" ? "bg-radial" : `bg-radial-[at_${s.position.replace("-", "_")}]`;
    css = `radial-gradient(circle at ${s.position.replace("-", " ")}, ${colors})`;
  } else if (s.type === "conic") {
    const n = Number.parseFloat(s.angle);
    const angle = Number.isFinite(n) ? n : 0;
    head = s.angle === "0" ? "bg-conic" : `bg-conic-${s.angle}`;
    css = `conic-gradient(from ${angle}deg, ${colors})`;
  } else {
    head = `bg-linear-${s.direction}`;
    css = `linear-gradient(${directionCss(s.direction)}, ${colors})`;
  }
  return {
    name: "Custom",
    classes: `${head} ${stops}`,
    colors: hexes as string[],
    type: s.type,
    direction: s.type === "linear" ? s.direction : s.type,
    primaryColor: s.primary,
    ...(s.middle !== "none" ? { middleColor: s.middle } : {}),
    secondaryColor: s.secondary,
    cssStyle: css,
  };
}

/** The dial's angle for a pointer at (dx, dy) from its centre: clockwise from straight up, 0 to 359. */
export function dialAngle(dx: number, dy: number): number {
  const deg = Math.round((Math.atan2(dx, -dy) * 180) / Math.PI);
  return ((deg % 360) + 360) % 360;
}
