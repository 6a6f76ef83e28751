// A field drawn with `outline-none` hides the browser's focus ring, and a
// keyboard user then cannot see where focus is: a class list that removes
// the outline must show focus some other way in the same list.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { interfaceSources, SOURCE_ROOT as root } from "./interfaceSources";

// The class strings of a source: quoted or template literals that hold `outline-none`.
const CLASS_STRINGS = /"[^"\n]*\boutline-none\b[^"\n]*"|`[^`]*\boutline-none\b[^`]*`|'[^'\n]*\boutline-none\b[^'\n]*'/g;
const SHOWS_FOCUS = /(^|\s)(focus|focus-visible|focus-within|peer-focus-visible|group-focus-within)[:/]/;

describe("focus rings", () => {
  it("no interface source removes the outline without another focus style", () => {
    const found = interfaceSources().flatMap((path) => {
      const text = readFileSync(path, "utf8");
      return [...text.matchAll(CLASS_STRINGS)]
        .filter((m) => !SHOWS_FOCUS.test(m[0].slice(1, -1)))
        .map((m) => `${path.slice(root.length)}:${text.slice(0, m.index).split("\n").length}: ${m[0].slice(0, 80)}`);
    });
    expect(found).toEqual([]);
  });
});
