import { describe, expect, it } from "vitest";
import { modKey, modShiftKey } from "./platform";

describe("shortcut names", () => {
  it.each([
    ["MacIntel", "⌘V", "⌘⇧V"],
    ["iPad", "⌘V", "⌘⇧V"],
    ["Linux x86_64", "Ctrl+V", "Ctrl+Shift+V"],
    ["Win32", "Ctrl+V", "Ctrl+Shift+V"],
    ["", "Ctrl+V", "Ctrl+Shift+V"],
  ])("on %j", (platform, plain, shifted) => {
    expect(modKey("V", platform)).toBe(plain);
    expect(modShiftKey("V", platform)).toBe(shifted);
  });
});
