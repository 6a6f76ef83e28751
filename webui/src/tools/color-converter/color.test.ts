import { blend, converter, formatHex, parse, wcagContrast } from "culori";
import { describe, expect, it } from "vitest";
import { contrastOver, contrastRatio, inGamut, parseColor, rgbToOklab, WHITE, BLACK, type Rgba } from "../shared/color/colorParse";
import { contrastLevel, harmonies, mapOklch, notations, shades, shadesCss, theme, themeCss } from "./color";

const toRgb = converter("rgb");
const toOklab = converter("oklab");

function oracle(text: string): Rgba {
  const c = toRgb(parse(text));
  if (!c) throw new Error(`culori cannot read ${text}`);
  return { r: c.r * 255, g: c.g * 255, b: c.b * 255, a: c.alpha ?? 1 };
}

const notation = (text: string, label: string) => notations(parseColor(text)!).find((n) => n.label === label)!.value;

describe("parseColor against culori", () => {
  const cases = [
    "#3b82f6",
    "#abc",
    "#abcd",
    "#11223344",
    "3b82f6",
    "rgb(59 130 246)",
    "rgba(59, 130, 246, 0.5)",
    "rgb(100% 0% 0%)",
    "rgb(234 88 12 / 80%)",
    "hsl(262 83% 58%)",
    "hsl(0.5turn 100% 50%)",
    "hsla(120deg, 50%, 25%, 0.3)",
    "hsl(3.1416rad 40% 60%)",
    "hsl(200grad 40% 60%)",
    "hwb(0 60% 60%)",
    "hwb(200 10% 20%)",
    "oklab(62% 0.05 -0.2)",
    "oklab(0.5 10% -20%)",
    "oklch(70% 0.14 182)",
    "oklch(62% 0.19 260)",
    "oklch(0.5 50% 30deg / 0.25)",
    "rebeccapurple",
    "Cornflowerblue",
    "  #0F172A  ",
  ];
  it.each(cases)("%s", (text) => {
    const ours = parseColor(text)!;
    const theirs = oracle(text.trim().replace(/^([0-9a-f]{6})$/i, "#$1"));
    expect(ours).not.toBeNull();
    for (const k of ["r", "g", "b"] as const) expect(ours[k]).toBeCloseTo(theirs[k], 1);
    expect(ours.a).toBeCloseTo(theirs.a, 5);
  });

  it("reads none as 0 and out-of-range alpha clamped", () => {
    expect(parseColor("rgb(none 10 20 / 2)")).toEqual({ r: 0, g: 10, b: 20, a: 1 });
    expect(parseColor("rgb(10 20 30 / -50%)")!.a).toBe(0);
  });

  it.each(["", "notacolor", "rgb(1 2)", "rgb(1 2 3 4 5)", "lab(50 20 30)", "#12345", "rgb(1px 2 3)", "hsl(10 20% 30% / 1 / 2)"])("refuses %j", (text) =>
    expect(parseColor(text)).toBeNull(),
  );
});

describe("OKLab and contrast against culori", () => {
  it.each(["#3b82f6", "#ff0000", "#0f172a", "#ffffff", "#777777", "#14532d"])("%s", (hex) => {
    const ours = rgbToOklab(parseColor(hex)!);
    const theirs = toOklab(parse(hex))!;
    expect(ours.L).toBeCloseTo(theirs.l, 4);
    expect(ours.a).toBeCloseTo(theirs.a, 4);
    expect(ours.b).toBeCloseTo(theirs.b, 4);
    expect(contrastRatio(parseColor(hex)!, WHITE)).toBeCloseTo(wcagContrast(hex, "#ffffff"), 6);
  });
});

describe("contrast of a see-through colour", () => {
  it.each([
    ["rgb(255 0 0 / 50%)", "2.44", "1.91"],
    ["#FF000080", "2.44", "1.92"],
    ["rgb(234 88 12 / 0.8)", "2.81", "4.01"],
    ["#3B82F6", "3.68", "5.71"],
    ["rgb(0 0 0 / 0)", "1.00", "1.00"],
  ])("%s is laid over white and black first", (text, onWhite, onBlack) => {
    const color = parseColor(text)!;
    expect([contrastOver(color, WHITE).toFixed(2), contrastOver(color, BLACK).toFixed(2)]).toEqual([onWhite, onBlack]);
  });

  it.each([
    ["rgb(59 130 246 / 0.3)", "#0f172a"],
    ["#14532dcc", "#fde68a"],
    ["hsl(262 83% 58% / 0.65)", "#777777"],
  ])("%s on %s matches culori's normal blend", (text, background) => {
    const laid = formatHex(blend([background, text], "normal"))!;
    expect(contrastOver(parseColor(text)!, parseColor(background)!)).toBeCloseTo(wcagContrast(laid, background), 1);
  });
});

describe("notations", () => {
  it("shows the seven notations of a colour", () => {
    expect(notations(parseColor("#3B82F6")!).map((n) => n.value)).toEqual([
      "#3B82F6",
      "rgb(59 130 246)",
      "hsl(217.2 91.2% 59.8%)",
      "hwb(217.2 23.1% 3.5%)",
      "oklch(62.31% 0.188 259.81)",
      "oklab(62.31% -0.0332 -0.1851)",
      "cmyk(76% 47% 0% 4%)",
    ]);
  });

  it("adds the alpha when below 1, but not to CMYK", () => {
    expect(notation("rgb(234 88 12 / 0.8)", "HEX")).toBe("#EA580CCC");
    expect(notation("rgb(234 88 12 / 0.8)", "RGB")).toBe("rgb(234 88 12 / 0.8)");
    expect(notation("rgb(234 88 12 / 0.8)", "CMYK")).not.toContain("/");
  });

  it.each([
    ["#abc", "HEX", "#AABBCC"],
    ["#abcd", "HEX", "#AABBCCDD"],
    ["rgb(100% 0% 0%)", "HEX", "#FF0000"],
    ["hsl(0.5turn 100% 50%)", "HEX", "#00FFFF"],
    ["hwb(0 60% 60%)", "HEX", "#808080"],
    ["black", "CMYK", "cmyk(0% 0% 0% 100%)"],
    ["white", "OKLCH", "oklch(100% 0 0)"],
  ])("%s → %s %s", (text, label, value) => expect(notation(text, label)).toBe(value));

  it("flags an out-of-gamut colour and clamps its values", () => {
    const c = parseColor("oklch(90% 0.4 145)")!;
    expect(inGamut(c)).toBe(false);
    expect(notation("oklch(90% 0.4 145)", "RGB")).toMatch(/^rgb\((\d+) (\d+) (\d+)\)$/);
    for (const v of notation("oklch(90% 0.4 145)", "RGB").match(/\d+/g)!) expect(Number(v)).toBeLessThanOrEqual(255);
  });

  it("grades contrast", () => {
    const ratio = contrastRatio(parseColor("#3B82F6")!, WHITE);
    expect(ratio.toFixed(2)).toBe("3.68");
    expect(contrastLevel(ratio)).toBe("AA large");
    expect(contrastLevel(contrastRatio(BLACK, WHITE))).toBe("AAA");
  });
});

describe("palettes", () => {
  it("maps out-of-gamut OKLCH into sRGB keeping lightness and hue", () => {
    const mapped = mapOklch(0.9, 0.4, 145);
    const lch = converter("oklch")({ mode: "rgb", r: mapped.r / 255, g: mapped.g / 255, b: mapped.b / 255 })!;
    expect(lch.l).toBeCloseTo(0.9, 2);
    expect(Math.abs((lch.h ?? 0) - 145)).toBeLessThan(2);
    expect(lch.c).toBeLessThan(0.4);
  });

  it("labels harmonies by angle and the monochrome steps by lightness", () => {
    const h = harmonies(parseColor("#3B82F6")!);
    expect(h.map((x) => x.name)).toEqual(["Complementary", "Analogous", "Triadic", "Split complementary", "Square", "Monochromatic"]);
    expect(h[1]!.swatches.map((s) => s.label)).toEqual(["-30°", "Base", "+30°"]);
    expect(h[5]!.swatches.map((s) => s.label)).toEqual(["L 32%", "L 45%", "Base", "L 78%", "L 90%"]);
  });

  it("puts the colour itself at the nearest shade step; a grey gives a grey scale", () => {
    const scale = shades(parseColor("#3B82F6")!);
    expect(scale.filter((s) => s.base).map((s) => s.label)).toEqual(["500"]);
    for (const s of shades(parseColor("#777777")!)) expect(s.color.r === s.color.g && s.color.g === s.color.b).toBe(true);
    expect(shadesCss(scale).split("\n")[0]).toBe("@theme {");
    expect(shadesCss(scale)).toContain("  --color-brand-500: #3b82f6;");
  });

  it("lifts black's primary to 0.45 (light) and 0.62 (dark)", () => {
    const oklchL = (c: Rgba) => rgbToOklab(c).L;
    expect(oklchL(theme(BLACK, false).variables.get("primary")!.color)).toBeCloseTo(0.45, 2);
    expect(oklchL(theme(BLACK, true).variables.get("primary")!.color)).toBeCloseTo(0.62, 2);
  });

  it("lists the theme variables in pair order, then border and ring", () => {
    const t = theme(parseColor("#3B82F6")!, false);
    expect(t.order.slice(0, 4)).toEqual(["background", "foreground", "card", "card-foreground"]);
    expect(t.order.slice(-2)).toEqual(["border", "ring"]);
    expect(t.pairs).toHaveLength(15);
    const css = themeCss(t);
    expect(css.startsWith(":root {\n  --background: #")).toBe(true);
    expect(themeCss(theme(parseColor("#3B82F6")!, true)).startsWith(".dark {")).toBe(true);
    // Every pair of the light theme is readable body text.
    for (const p of t.pairs) expect(contrastRatio(t.variables.get(p.background)!.color, t.variables.get(p.text)!.color)).toBeGreaterThan(3);
  });
});
