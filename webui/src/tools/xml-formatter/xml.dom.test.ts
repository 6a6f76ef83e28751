// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { XML_SAMPLES } from "./samples";
import { xpathHints } from "./xml";

describe("xpathHints", () => {
  it("offers the root, child paths and id and attribute filters, 15 at most, in document order", () => {
    const hints = xpathHints(XML_SAMPLES[0]!.content);
    expect(hints.slice(0, 5)).toEqual(["//catalog", "//catalog/book", "//book[@id='bk101']", "//book[@category='fiction']", "//catalog/book/author"]);
    expect(hints).toHaveLength(13);
    expect(new Set(hints).size).toBe(hints.length);
    const many = `<r>${Array.from({ length: 20 }, (_, i) => `<i id="n${i}"/>`).join("")}</r>`;
    expect(xpathHints(many)).toHaveLength(15);
  });

  it("walks no deeper than 10 levels below the root", () => {
    const deep = Array.from({ length: 13 }, (_, i) => `<l${i}>`).join("") + Array.from({ length: 13 }, (_, i) => `</l${12 - i}>`).join("");
    const hints = xpathHints(deep);
    expect(hints.at(-1)!.split("/").filter(Boolean)).toHaveLength(11);
  });
});
