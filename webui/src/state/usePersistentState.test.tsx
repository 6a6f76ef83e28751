// @vitest-environment happy-dom
import { act, useEffect } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PersistentStorage, replacePersistentStorage } from "./persistentStorage";
import { MemoryLarge, MemorySmall } from "./testTiers";
import { usePersistentState, valueCache } from "./usePersistentState";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let small: MemorySmall;
let large: MemoryLarge;
let root: Root;
type Hook = ReturnType<typeof usePersistentState<unknown>>;
let hook: Hook;

function Probe({ name, initial }: { name: string; initial: unknown }) {
  const result = usePersistentState<unknown>(name, initial, "probe");
  useEffect(() => {
    hook = result;
  });
  return null;
}

// Waits until `check` passes: the storage answers asynchronously. Each look
// first lets React apply what has arrived.
const eventually = (check: () => void) =>
  vi.waitFor(
    async () => {
      await act(async () => undefined);
      check();
    },
    { timeout: 30000, interval: 2 },
  );

async function mount(initial: unknown, name = "value") {
  root = createRoot(document.createElement("div"));
  await act(async () => root.render(<Probe name={name} initial={initial} />));
  await eventually(() => expect(hook[3]).toBe(true));
}

beforeEach(() => {
  small = new MemorySmall();
  large = new MemoryLarge();
  replacePersistentStorage(new PersistentStorage(() => small, large));
  valueCache.clear();
  vi.spyOn(console, "debug").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => {
  act(() => root.unmount());
  replacePersistentStorage(null);
});

describe("usePersistentState", () => {
  it("writes the default's text on first use and reports loaded", async () => {
    await mount({ a: 1 });
    await eventually(() => expect(small.map.get("fennowick-probe-value")).toBe('{"a":1}'));
  });

  it("loads a stored value and saves later changes, moving large ones to IndexedDB", async () => {
    small.map.set("fennowick-probe-value", '"stored"');
    await mount("default");
    expect(hook[0]).toBe("stored");
    await act(async () => hook[1]("x".repeat(3000)));
    await eventually(() => expect(large.map.get("fennowick-probe-value")?.value).toHaveLength(3002));
    expect(small.map.has("fennowick-probe-value")).toBe(false);
  });

  it("keeps the default over a text that is not JSON and overwrites it", async () => {
    small.map.set("fennowick-probe-value", "{broken");
    await mount(["d"]);
    expect(hook[0]).toEqual(["d"]);
    await eventually(() => expect(small.map.get("fennowick-probe-value")).toBe('["d"]'));
  });

  it("removes the entry when the value becomes undefined, and clear stores the default again", async () => {
    await mount([]);
    await act(async () => hook[1](undefined));
    await eventually(() => expect(small.map.has("fennowick-probe-value")).toBe(false));
    await act(async () => hook[1](["x"]));
    await eventually(() => expect(small.map.get("fennowick-probe-value")).toBe('["x"]'));
    await act(async () => hook[2]());
    await eventually(() => expect(small.map.get("fennowick-probe-value")).toBe("[]"));
    expect(hook[0]).toEqual([]);
  });

  it("starts a page opened again from the last known value", async () => {
    await mount("first");
    await act(async () => hook[1]("changed"));
    await eventually(() => expect(small.map.get("fennowick-probe-value")).toBe('"changed"'));
    act(() => root.unmount());
    large.delay = 50;
    root = createRoot(document.createElement("div"));
    await act(async () => root.render(<Probe name="value" initial="first" />));
    expect(hook[0]).toBe("changed");
    expect(hook[3]).toBe(false);
    await eventually(() => expect(hook[3]).toBe(true));
  });
});
