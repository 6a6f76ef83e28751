import { describe, expect, it } from "vitest";
import { breakpointName, build, cssCode, htmlCode, previewWidthPx, tailwindCode, topicById, type TopicState } from "./topics";

const code = (id: string, state: TopicState) => {
  const topic = topicById(id);
  const b = build(topic, state);
  return { tw: tailwindCode(topic, b), css: cssCode(topic, b), html: htmlCode(topic, state, b) };
};
const recipe = (id: string, name: string) => topicById(id).recipes.find((r) => r.name === name)!.state;

describe("code of a topic", () => {
  it("writes the flex defaults and the Navbar recipe", () => {
    const d = code("flex", {});
    expect(d.tw).toBe("Container: flex flex-row justify-start items-stretch flex-nowrap gap-0");
    expect(d.html.split("\n")).toHaveLength(5);
    const nav = code("flex", recipe("flex", "Navbar"));
    expect(nav.tw).toBe("Container: flex flex-row justify-start items-center flex-nowrap gap-4\nItem 2: ml-auto");
    expect(nav.css).toContain(".container > :nth-child(2) {\n  margin-left: auto;\n}");
    expect(nav.html).toContain('  <div class="ml-auto">Item 2</div>');
  });

  it("places a badge with a negative offset", () => {
    const c = code("position", recipe("position", "Badge on a corner"));
    expect(c.tw).toBe("The box: absolute -top-2 -right-2 z-20");
    expect(c.css).toBe(".box {\n  position: absolute;\n  top: -0.5rem;\n  right: -0.5rem;\n  z-index: 20;\n}");
    expect(code("position", { place: "fill", offset: "0" }).tw).toBe("The box: static inset-0");
  });

  it("writes defaults that need no class and unitless properties", () => {
    const s = code("spacing", {});
    expect(s.tw).toBe("(the defaults: no classes needed)");
    expect(s.css).toBe(".box {\n  box-sizing: border-box;\n}");
    const t = code("typography", { overflow: "clamp" });
    expect(t.css).toContain("  -webkit-line-clamp: 2;");
    expect(t.css).toContain("  -webkit-box-orient: vertical;");
    expect(code("spacing", { border: "2" }).css).toContain("  border-width: 2px;");
    const heavy = code("typography", { weight: "bold", leading: "tight" }).css;
    expect(heavy).toContain("  font-weight: 700;");
    expect(heavy).toContain("  line-height: 1.25;");
  });

  it("spans the first grid item and counts grid items", () => {
    const g = code("grid", recipe("grid", "Featured gallery"));
    expect(g.tw).toBe("Container: grid grid-cols-4 gap-2 grid-flow-row-dense\nItem 1: col-span-2 row-span-2");
    expect(g.html.split("\n")).toHaveLength(11);
    expect(code("grid", {}).html.split("\n")).toHaveLength(8);
  });
});

it("names the breakpoint of the preview width", () => {
  expect(breakpointName(previewWidthPx("full", 800))).toBe("md");
  expect(previewWidthPx("375", 800)).toBe(375);
  expect(breakpointName(375)).toBe("below sm");
  expect(previewWidthPx("768", 500)).toBe(500);
  expect([640, 1024, 1280, 1536].map(breakpointName)).toEqual(["sm", "lg", "xl", "2xl"]);
});
