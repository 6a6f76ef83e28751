import { readFileSync } from "node:fs";
import { defaultHighlightStyle } from "@codemirror/language";
import { describe, expect, it } from "vitest";
import { SYNTAX_COLORS, syntaxStyle } from "./editorTheme";

const css = readFileSync(new URL("../../index.css", import.meta.url), "utf8");
const block = (selector: string) => {
  const start = css.indexOf(`\n${selector} {`);
  return css.slice(start, css.indexOf("\n}", start));
};

describe("editor syntax palette", () => {
  it("replaces every colour of the library's default style by a theme variable", () => {
    const colours = defaultHighlightStyle.specs.map((s) => s.color).filter((c): c is string => typeof c === "string");
    expect(colours.length).toBeGreaterThan(10);
    for (const colour of colours) expect(SYNTAX_COLORS[colour], colour).toBeDefined();
    for (const spec of syntaxStyle.specs) {
      if (spec.color !== undefined) expect(spec.color).toMatch(/^var\(--syntax-[a-z]+\)$/);
    }
  });

  it.each([":root", ".dark"])("defines every token and editor colour in %s", (selector) => {
    const names = [...Object.values(SYNTAX_COLORS), "--editor-active-line", "--editor-active-gutter", "--editor-selection-focused", "--editor-option-selected"];
    const own = block(selector);
    for (const name of names) expect(own, name).toMatch(new RegExp(`${name}: #[0-9a-f]{6};`));
  });
});
