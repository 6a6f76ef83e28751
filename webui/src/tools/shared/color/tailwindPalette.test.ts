import { expect, it } from "vitest";
import { DEFAULT_SELECTION, FAMILIES, formatValue, PALETTE, rgbaText, swatch, swatchById } from "./tailwindPalette";

it("holds 242 swatches with their texts", () => {
  expect(FAMILIES).toHaveLength(22);
  expect(Object.values(PALETTE).flat()).toHaveLength(242);
  expect(
    new Set(
      Object.values(PALETTE)
        .flat()
        .map((s) => s.hex),
    ).size,
  ).toBeGreaterThan(235);
  expect(DEFAULT_SELECTION).toMatchObject({
    colorName: "Red",
    shade: "500",
    hex: "#ef4444",
    rgb: "rgb(239, 68, 68)",
    hsl: "hsl(0, 84%, 60%)",
    className: "red-500",
  });
  expect(DEFAULT_SELECTION.oklch).toMatch(/^oklch\(0\.63\d 0\.20\d 25\.\d{3}\)$/);
  expect(swatch("Slate", "950")!.hex).toBe("#020617");
  expect(swatch("Zinc", "500")!.hex).toBe("#71717a");
  expect(swatch("Orange", "400")!.className).toBe("orange-400");
  expect(swatchById("blue-500")!.hsl).toBe("hsl(217, 91%, 60%)");
  expect(formatValue(swatchById("blue-500")!, "hsl")).toBe("hsl(217, 91%, 60%)");
  expect(rgbaText("#fb923c", 0)).toBe("rgba(251, 146, 60, 0)");
  // One hue per family.
  for (const family of FAMILIES) expect(new Set(PALETTE[family]!.map((s) => s.oklch.split(" ")[2])).size).toBe(1);
});
