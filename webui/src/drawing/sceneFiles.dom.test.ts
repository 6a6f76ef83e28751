// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { safeSceneFile, safeSceneFiles } from "./sceneFiles";

const HOSTILE_SVG =
  '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" onload="parent.__pwned=1"><rect width="10" height="10"/>' +
  '<foreignObject width="10" height="10"><img xmlns="http://www.w3.org/1999/xhtml" src="x" onerror="parent.__pwned=2"/></foreignObject></svg>';
const PNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==";

const file = (id: string, mimeType: string, dataURL: string) => ({ id, mimeType, dataURL, created: 1 });
const text = (dataURL: string) => {
  const [, body] = dataURL.split(",");
  return new TextDecoder().decode(Uint8Array.from(atob(body ?? ""), (c) => c.charCodeAt(0)));
};

describe("a scene's files", () => {
  it.each([
    ["base64", `data:image/svg+xml;base64,${btoa(HOSTILE_SVG)}`],
    ["percent-encoded", `data:image/svg+xml;charset=utf-8,${encodeURIComponent(HOSTILE_SVG)}`],
  ])("an SVG file (%s) arrives without handlers or foreignObject", (_, dataURL) => {
    const safe = safeSceneFile(file("f1", "image/svg+xml", dataURL));
    expect(safe).not.toBeNull();
    const svg = text(safe!.dataURL);
    expect(svg).toContain("<rect");
    for (const bad of ["onload", "onerror", "foreignObject", "<img"]) expect(svg).not.toContain(bad);
  });

  it.each([
    ["SVG labelled as PNG", file("a", "image/png", `data:image/png;base64,${btoa(HOSTILE_SVG)}`)],
    ["HTML labelled as SVG", file("b", "image/svg+xml", `data:image/svg+xml,${encodeURIComponent("<img src=x onerror=alert(1)>")}`)],
    ["an outside address", file("c", "image/png", "https://127.0.0.1:9/a.png")],
    ["HTML", file("d", "text/html", `data:text/html,${encodeURIComponent("<script>x()</script>")}`)],
    ["no data address", file("e", "image/png", "javascript:alert(1)")],
    ["not a file", "x"],
  ])("refuses %s", (_, given) => {
    expect(safeSceneFile(given)).toBeNull();
  });

  it("keeps raster images as they are", () => {
    const png = file("p", "image/png", PNG);
    expect(safeSceneFiles({ p: png, bad: file("c", "image/png", "https://h/a.png") })).toEqual([png]);
    expect(safeSceneFiles(undefined)).toEqual([]);
  });
});
