// @vitest-environment happy-dom
import { act, useEffect } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { PersistentStorage, replacePersistentStorage } from "../../../state/persistentStorage";
import { MemoryLarge, MemorySmall, untilQuiet } from "../../../state/testTiers";
import { valueCache } from "../../../state/usePersistentState";
import { looksLikeCredential } from "../credential/credentialSniff";
import { useGuardedState } from "./useGuardedState";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let small: MemorySmall;
let root: Root;
let hook: ReturnType<typeof useGuardedState<string>>;
const written: string[] = [];

function Probe({ keep }: { keep: boolean }) {
  const result = useGuardedState<string>("input", "", "probe", looksLikeCredential, keep);
  useEffect(() => {
    hook = result;
  });
  return null;
}

let store: PersistentStorage;
const quiet = () => untilQuiet(store);
const KEY = "fennowick-probe-input";

beforeEach(() => {
  small = new MemorySmall();
  const setItem = small.setItem.bind(small);
  small.setItem = (key: string, value: string) => {
    if (key === KEY) written.push(value);
    setItem(key, value);
  };
  written.length = 0;
  store = new PersistentStorage(() => small, new MemoryLarge());
  replacePersistentStorage(store);
  valueCache.clear();
  vi.spyOn(console, "debug").mockImplementation(() => undefined);
});
afterEach(() => {
  act(() => root.unmount());
  replacePersistentStorage(null);
});

async function mount(keep = false) {
  root = createRoot(document.createElement("div"));
  await act(async () => root.render(<Probe keep={keep} />));
  await quiet();
}

it("stores plain text but never writes a credential, and stores it once the user asks", async () => {
  await mount();
  await act(async () => hook[1]("hello"));
  await quiet();
  expect(small.getItem(KEY)).toBe('"hello"');

  await act(async () => hook[1]("admin:s3cret!"));
  await quiet();
  expect(hook[0]).toBe("admin:s3cret!");
  expect(hook[3]).toBe(true);
  expect(small.getItem(KEY)).toBe('""');
  expect(written.some((w) => w.includes("s3cret"))).toBe(false);

  await act(async () => root.render(<Probe keep />));
  await quiet();
  expect(small.getItem(KEY)).toBe('"admin:s3cret!"');
});

it("withdraws a credential stored by an earlier run once the page opens", async () => {
  small.setItem(KEY, JSON.stringify("https://u:pw@host.example/"));
  await mount();
  expect(hook[0]).toBe("https://u:pw@host.example/");
  expect(small.getItem(KEY)).toBe('""');
});
