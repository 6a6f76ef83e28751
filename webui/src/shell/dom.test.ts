import { describe, expect, it } from "vitest";
import { outsideLinkUrl } from "./dom";

describe("outsideLinkUrl", () => {
  const origin = "http://127.0.0.1:4000";
  it.each([
    ["https://example.com/a", "", "https://example.com/a"],
    ["HTTP://example.com", "", "HTTP://example.com"],
    ["mailto:help@example.com", "", "mailto:help@example.com"],
    ["http://127.0.0.1:4000/other", "", null],
    ["http://127.0.0.1:4000/other", "_blank", "http://127.0.0.1:4000/other"],
    ["/relative/page", "", null],
    ["/relative/page", "_blank", null],
    ["tel:+1555", "", null],
    ["javascript:alert(1)", "_blank", null],
  ])("%s (target %j)", (href, target, expected) => {
    expect(outsideLinkUrl(href, target, origin)).toBe(expected);
  });
});
