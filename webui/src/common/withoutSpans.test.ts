import { describe, expect, it } from "vitest";
import { withoutSpans } from "./withoutSpans";

describe("withoutSpans", () => {
  it.each([
    ["a<b>c<d>e", "<", ">", "ace"],
    ["a<b c", "<", ">", "a<b c"],
    ["<<<x>", "<", ">", ""],
    ["x {{a}} y {{b", "{{", "}}", "x  y {{b"],
    ["{{{a}}}", "{{", "}}", "}"],
    ["", "<", ">", ""],
  ])("cuts the spans of %j between %j and %j", (text, open, close, want) => {
    expect(withoutSpans(text, open, close)).toBe(want);
  });

  it("keeps a long unclosed run in one pass", () => {
    const text = "<".repeat(1_000_000);
    expect(withoutSpans(text, "<", ">")).toBe(text);
  });
});
