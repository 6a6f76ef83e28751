import { describe, expect, it, vi } from "vitest";
import { GROUP_TABS_KEY } from "./catalogue";
import { PINNED_KEY, loadPins, movePin, pinResetKey, rememberTab, togglePin } from "./pins";

function memory(initial: Record<string, string> = {}) {
  const map = new Map(Object.entries(initial));
  return {
    map,
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
  };
}

describe("loadPins", () => {
  it("uses the defaults on the first start of a version even over an older stored list", () => {
    const store = memory({ [PINNED_KEY]: JSON.stringify(["cron-parser"]) });
    expect(loadPins(store, "9.9.9")).toEqual(["json-formatter", "api-client", "s3-compatible"]);
    expect(store.map.get(pinResetKey("9.9.9"))).toBe("1");
    expect(JSON.parse(store.map.get(PINNED_KEY)!)).toEqual(["json-formatter", "api-client", "s3-compatible"]);
  });

  it("reads and normalises the stored list on later starts", () => {
    const store = memory({
      [pinResetKey("9.9.9")]: "1",
      [PINNED_KEY]: JSON.stringify(["excalidraw-whiteboard", "my-notes", "sql-formatter", "gone"]),
    });
    expect(loadPins(store, "9.9.9")).toEqual(["my-notes", "code-formatter"]);
  });

  it("falls back to the defaults on an unreadable list or storage", () => {
    const spy = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const store = memory({ [pinResetKey("9.9.9")]: "1", [PINNED_KEY]: "{oops" });
    expect(loadPins(store, "9.9.9")).toEqual(["json-formatter", "api-client", "s3-compatible"]);
    expect(spy).toHaveBeenCalledWith("Failed to parse pinned utilities from localStorage");
    const broken = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("denied");
      },
    };
    expect(loadPins(broken, "9.9.9")).toEqual(["json-formatter", "api-client", "s3-compatible"]);
  });
});

describe("pin edits", () => {
  it("toggles pins but never pins a fixed entry", () => {
    expect(togglePin(["a-b"], "cron-parser")).toEqual(["a-b", "cron-parser"]);
    expect(togglePin(["a-b", "cron-parser"], "cron-parser")).toEqual(["a-b"]);
    expect(togglePin([], "my-notes")).toEqual([]);
  });

  it.each([
    ["after a later target", "a", "c", true, ["b", "c", "a", "d"]],
    ["before a later target", "a", "c", false, ["b", "a", "c", "d"]],
    ["before an earlier target", "d", "b", false, ["a", "d", "b", "c"]],
    ["onto itself", "b", "b", true, ["a", "b", "c", "d"]],
  ])("moves %s", (_n, dragged, target, after, expected) => {
    expect(movePin(["a", "b", "c", "d"], dragged, target, after)).toEqual(expected);
  });

  it("remembers the tab of a multi-tab group only", () => {
    const store = memory({ [GROUP_TABS_KEY]: "not json" });
    rememberTab(store, "css-formatter");
    rememberTab(store, "cron-parser");
    expect(JSON.parse(store.map.get(GROUP_TABS_KEY)!)).toEqual({ "code-formatter": "css-formatter" });
  });
});
