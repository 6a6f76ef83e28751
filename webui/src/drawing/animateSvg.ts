// Marks the arrows of an exported drawing so they show their flow.

export interface ArrowLike {
  type: string;
  startArrowhead?: string | null;
  endArrowhead?: string | null;
  points?: readonly (readonly [number, number])[];
}

const MATCH_DISTANCE = 24;

export const FLOW_STYLE = `.fennowick-flow { stroke-dasharray: 8 10; animation: fennowick-flow 1s linear infinite; }
.fennowick-flow-reverse { animation-direction: reverse; }
@keyframes fennowick-flow { to { stroke-dashoffset: -18; } }
@media (prefers-reduced-motion: reduce) { .fennowick-flow { animation: none; } }`;

function direction(element: ArrowLike): "forward" | "reverse" | null {
  if (element.type !== "arrow") return null;
  if (element.endArrowhead) return "forward";
  if (element.startArrowhead) return "reverse";
  return null;
}

/** The leading move-to point of path data. */
export function pathStart(d: string | null): [number, number] | null {
  const m = /^\s*M\s*(-?[\d.]+(?:e-?\d+)?)[\s,]+(-?[\d.]+(?:e-?\d+)?)/i.exec(d ?? "");
  return m ? [Number(m[1]), Number(m[2])] : null;
}

/** Animates the arrows of `svg` in place; throws a sentence when it cannot. */
export function animateArrows(svg: SVGSVGElement, elements: readonly ArrowLike[]): SVGSVGElement {
  const groups = Array.from(svg.children).filter((c) => c.tagName.toLowerCase() === "g");
  if (groups.length !== elements.length) {
    throw new Error(`This drawing exported ${groups.length} shapes for ${elements.length} elements, so its arrows can't be matched.`);
  }
  let count = 0;
  elements.forEach((element, i) => {
    const dir = direction(element);
    if (!dir) return;
    const path = groups[i].querySelector("path");
    const start = path ? pathStart(path.getAttribute("d")) : null;
    const [x, y] = element.points?.[0] ?? [0, 0];
    if (!path || !start || Math.hypot(start[0] - x, start[1] - y) > MATCH_DISTANCE) {
      throw new Error("An arrow in this drawing could not be found in its export.");
    }
    path.classList.add("fennowick-flow");
    if (dir === "reverse") path.classList.add("fennowick-flow-reverse");
    count++;
  });
  if (count === 0) throw new Error("This drawing has no arrows to animate.");
  const style = svg.ownerDocument.createElementNS("http://www.w3.org/2000/svg", "style");
  style.textContent = FLOW_STYLE;
  svg.insertBefore(style, svg.firstChild);
  return svg;
}
