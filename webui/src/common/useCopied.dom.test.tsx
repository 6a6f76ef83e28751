// @vitest-environment happy-dom
import { act, useEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../bridge";
import { FakeTransport } from "../bridge/testing";
import { rootPerTest } from "./domTesting";
import { COPIED_MS, useCopied } from "./useCopied";

const dom = rootPerTest();
let transport: FakeTransport;
let state: { copied: boolean; copy: (text: string) => Promise<void> };

function Probe() {
  const [copied, copy] = useCopied();
  useEffect(() => {
    state = { copied, copy };
  });
  return null;
}

const copy = (text: string) => act(() => state.copy(text));
const pass = (ms: number) => act(() => vi.advanceTimersByTime(ms));
const copiedTexts = () => transport.calls.filter((c) => c.cmd === "plugin:clipboard-manager|write_text").map((c) => (c.args as { text: string }).text);

describe("useCopied", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    transport = new FakeTransport();
    setTransport(transport);
    act(() => dom.root.render(<Probe />));
  });
  afterEach(() => vi.useRealTimers());

  it("says copied for a moment, and a new copy starts the moment again", async () => {
    await copy("first");
    expect(copiedTexts()).toEqual(["first"]);
    expect(state.copied).toBe(true);
    await pass(COPIED_MS - 500);
    await copy("second");
    await pass(COPIED_MS - 1);
    expect(state.copied).toBe(true);
    await pass(1);
    expect(state.copied).toBe(false);
    expect(copiedTexts()).toEqual(["first", "second"]);
  });

  it("says nothing when the clipboard refuses, and hands the error on", async () => {
    transport.handlers["plugin:clipboard-manager|write_text"] = () => {
      throw new Error("The clipboard is not available.");
    };
    await expect(copy("text")).rejects.toThrow("The clipboard is not available.");
    expect(state.copied).toBe(false);
  });
});
