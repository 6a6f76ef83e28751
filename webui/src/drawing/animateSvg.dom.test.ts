// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { animateArrows, pathStart, type ArrowLike } from "./animateSvg";

function svgOf(groups: string[]): SVGSVGElement {
  const doc = new DOMParser().parseFromString(
    `<svg xmlns="http://www.w3.org/2000/svg"><defs></defs>${groups.map((g) => `<g>${g}</g>`).join("")}</svg>`,
    "image/svg+xml",
  );
  return doc.documentElement as unknown as SVGSVGElement;
}

const arrow = (over: Partial<ArrowLike> = {}): ArrowLike => ({
  type: "arrow",
  endArrowhead: "arrow",
  points: [
    [0, 0],
    [50, 0],
  ],
  ...over,
});

describe("animateArrows", () => {
  it("marks forward and reverse arrows and adds the style first", () => {
    const svg = svgOf(['<path d="M 0 0 L 50 0"/>', "<rect/>", '<path d="M10,5 L 0 0"/>']);
    animateArrows(svg, [arrow(), { type: "rectangle" }, arrow({ endArrowhead: null, startArrowhead: "bar", points: [[10, 5]] })]);
    const paths = svg.querySelectorAll("path");
    expect(paths[0].getAttribute("class")).toBe("fennowick-flow");
    expect(paths[1].getAttribute("class")).toBe("fennowick-flow fennowick-flow-reverse");
    expect(svg.firstElementChild?.tagName.toLowerCase()).toBe("style");
    expect(svg.firstElementChild?.textContent).toContain("stroke-dashoffset: -18");
  });

  it.each<[string, string[], ArrowLike[], string]>([
    ["counts differ", ["<path/>"], [arrow(), arrow()], "This drawing exported 1 shapes for 2 elements, so its arrows can't be matched."],
    ["no arrowheads", ['<path d="M0 0"/>'], [arrow({ endArrowhead: null })], "This drawing has no arrows to animate."],
    ["path far away", ['<path d="M 100 100 L 0 0"/>'], [arrow()], "An arrow in this drawing could not be found in its export."],
    ["no path", ["<rect/>"], [arrow()], "An arrow in this drawing could not be found in its export."],
  ])("fails when %s", (_n, groups, elements, message) => {
    expect(() => animateArrows(svgOf(groups), elements)).toThrow(message);
  });

  it("reads the leading move-to point", () => {
    expect(pathStart("M-1.5,2e-3 L 3 4")).toEqual([-1.5, 0.002]);
    expect(pathStart("L 1 2")).toBeNull();
  });
});
