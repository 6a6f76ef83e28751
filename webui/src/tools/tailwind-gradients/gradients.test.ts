import { describe, expect, it } from "vitest";
import { applyGradient, BUILDER_COLORS, buildGradient, DEFAULT_BUILDER, dialAngle, GRADIENT_PRESETS } from "./gradients";

const preset = (name: string) => GRADIENT_PRESETS.find((g) => g.name === name)!;

describe("presets", () => {
  it("keeps their classes and draws them with their own colours", () => {
    expect(GRADIENT_PRESETS).toHaveLength(31);
    expect(BUILDER_COLORS).toHaveLength(102);
    expect(preset("Sunset Fade")).toMatchObject({
      type: "colorstops",
      direction: "to-r",
      primaryColor: "orange-400",
      secondaryColor: "none",
      cssStyle: "linear-gradient(to right, #fb923c, rgba(251, 146, 60, 0))",
    });
    expect(preset("Forest").cssStyle).toBe("linear-gradient(to right, #34d399, #22c55e, #65a30d)");
    expect(preset("Radial Purple").cssStyle).toBe("radial-gradient(circle at center, #c084fc, #4f46e5)");
    expect(preset("Autumn Leaves")).toMatchObject({ direction: "to-tl", middleColor: "orange-500", secondaryColor: "red-600" });
  });
});

describe("builders", () => {
  it.each([
    [
      "conic preset applied",
      applyGradient(DEFAULT_BUILDER, preset("Conic Ocean")),
      "bg-conic from-blue-400 via-cyan-400 to-teal-500",
      "conic-gradient(from 0deg, #60a5fa, #22d3ee, #14b8a6)",
    ],
    [
      "radial at the top left",
      { ...DEFAULT_BUILDER, type: "radial" as const, position: "top-left" },
      "bg-radial-[at_top_left] from-blue-500 to-purple-500",
      "radial-gradient(circle at top left, #3b82f6, #a855f7)",
    ],
    [
      "conic at 90",
      { ...DEFAULT_BUILDER, type: "conic" as const, angle: "90" },
      "bg-conic-90 from-blue-500 to-purple-500",
      "conic-gradient(from 90deg, #3b82f6, #a855f7)",
    ],
    [
      "conic with a bad angle",
      { ...DEFAULT_BUILDER, type: "conic" as const, angle: "abc" },
      "bg-conic-abc from-blue-500 to-purple-500",
      "conic-gradient(from 0deg, #3b82f6, #a855f7)",
    ],
    [
      "colour stops fading",
      { ...DEFAULT_BUILDER, type: "colorstops" as const, from: "orange-400" },
      "bg-linear-to-r from-orange-400",
      "linear-gradient(to right, #fb923c, rgba(251, 146, 60, 0))",
    ],
    [
      "linear with a middle",
      { ...DEFAULT_BUILDER, direction: "to-br", middle: "indigo-500" },
      "bg-linear-to-br from-blue-500 via-indigo-500 to-purple-500",
      "linear-gradient(to bottom right, #3b82f6, #6366f1, #a855f7)",
    ],
  ])("%s", (_name, state, classes, css) => {
    expect(buildGradient(state)).toMatchObject({ classes, cssStyle: css });
  });

  it("has no result for a colour outside the builder palette, and keeps settings on other types", () => {
    expect(buildGradient({ ...DEFAULT_BUILDER, primary: "slate-500" })).toBeNull();
    expect(buildGradient({ ...DEFAULT_BUILDER, primary: "blue-50" })).toBeNull();
    const applied = applyGradient({ ...DEFAULT_BUILDER, position: "top", angle: "45" }, preset("Radial Ocean"));
    expect(applied).toMatchObject({
      type: "radial",
      position: "center",
      angle: "45",
      primary: "blue-400",
      middle: "cyan-400",
      secondary: "teal-500",
      from: "blue-400",
      via: "cyan-400",
      to: "teal-500",
    });
  });

  it("measures the dial clockwise from straight up", () => {
    expect([dialAngle(0, -10), dialAngle(10, 0), dialAngle(0, 10), dialAngle(-10, 0), dialAngle(-1, -100)]).toEqual([0, 90, 180, 270, 359]);
  });
});
