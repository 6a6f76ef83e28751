import { describe, expect, it } from "vitest";
import { FONT_SIZES, THEMES, readChoice, resolveTheme, toggledTheme } from "./appearance";
import { DEFAULT_SETTINGS, FORMER_CLIPBOARD_KEY, SETTINGS_KEY, SettingsStore, clampMinChars, loadSettings, searchStepCostLine } from "./appSettings";

function memory(initial: Record<string, string> = {}) {
  const map = new Map(Object.entries(initial));
  return { map, getItem: (k: string) => map.get(k) ?? null, setItem: (k: string, v: string) => void map.set(k, v) };
}

describe("appearance choices", () => {
  it("reads allowed values and falls back otherwise", () => {
    expect(readChoice(memory({ t: "dark" }), "t", THEMES, "system")).toBe("dark");
    expect(readChoice(memory({ t: "purple" }), "t", THEMES, "system")).toBe("system");
    expect(readChoice(memory(), "f", FONT_SIZES, "medium")).toBe("medium");
    const broken = {
      getItem: () => {
        throw new Error("no");
      },
    };
    expect(readChoice(broken, "f", FONT_SIZES, "medium")).toBe("medium");
  });
  it("resolves system and always leaves it when toggled", () => {
    expect(resolveTheme("system", true)).toBe("dark");
    expect(toggledTheme(resolveTheme("system", true))).toBe("light");
    expect(toggledTheme("light")).toBe("dark");
  });
});

describe("AppSettings", () => {
  it.each([
    ["a step not allowed", { objectStorageSearchStep: 20000 }, { objectStorageSearchStep: 10000 }],
    ["too few characters", { clipboardTextMinChars: 5 }, { clipboardTextMinChars: 20 }],
    ["too many characters", { clipboardTextMinChars: 250000 }, { clipboardTextMinChars: 100000 }],
    ["a fraction", { clipboardTextMinChars: 20.6 }, { clipboardTextMinChars: 21 }],
    ["text for a boolean", { usageStats: "no", clipboardTextNotes: false }, { clipboardTextNotes: false }],
    ["a usage address that is no text", { usageEndpoint: 5 }, {}],
  ])("checks each field on its own: %s", (_n, stored, changed) => {
    const store = memory({ [SETTINGS_KEY]: JSON.stringify(stored) });
    expect(loadSettings(store)).toEqual({ ...DEFAULT_SETTINGS, ...changed });
  });

  it("sends no usage statistics until the user asks", () => {
    expect(loadSettings(memory())).toMatchObject({ usageStats: false, usageEndpoint: "" });
  });

  it("takes clipboard detection from the former key only while the object lacks it", () => {
    expect(loadSettings(memory({ [FORMER_CLIPBOARD_KEY]: "false" })).clipboardDetect).toBe(false);
    expect(loadSettings(memory({ [FORMER_CLIPBOARD_KEY]: "false", [SETTINGS_KEY]: "{bad" })).clipboardDetect).toBe(false);
    expect(loadSettings(memory({ [FORMER_CLIPBOARD_KEY]: "false", [SETTINGS_KEY]: JSON.stringify({ clipboardDetect: true }) })).clipboardDetect).toBe(true);
  });

  it("replaces the object, writes it and tells subscribers only on a real change", () => {
    const storage = memory();
    const store = new SettingsStore(storage);
    const before = store.read();
    let told = 0;
    store.subscribe(() => told++);
    store.setSetting("usageStats", false);
    expect(store.read()).toBe(before);
    store.setSetting("usageStats", true);
    expect(store.read()).not.toBe(before);
    expect(JSON.parse(storage.map.get(SETTINGS_KEY)!).usageStats).toBe(true);
    expect(told).toBe(1);
  });

  it("clamps typed counts and prices the search step", () => {
    expect(clampMinChars(7)).toBe(20);
    expect(clampMinChars(Number.NaN)).toBe(300);
    expect(searchStepCostLine(10000)).toBe(
      "10 list requests per step: about $0.050 on AWS S3 Standard ($0.005 per 1,000 requests), 10 Class A operations on R2 (1M free a month).",
    );
  });
});
