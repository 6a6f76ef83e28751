// @vitest-environment happy-dom
import { act, useEffect } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useLatestRun, type RunOutcome } from "./fmtLatestRun";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let shown: { outcome: RunOutcome<string> | null; pending: boolean };
const releases = new Map<string, () => void>();

/** A run that finishes only when the test releases it. */
function slowUpper(text: string): Promise<string> {
  return new Promise((resolve) => releases.set(text, () => resolve(text.toUpperCase())));
}

function Probe({ text }: { text: string }) {
  const result = useLatestRun(text, text === "" ? null : () => slowUpper(text), 5);
  useEffect(() => {
    shown = result;
  });
  return null;
}

const render = (text: string) => act(async () => root.render(<Probe text={text} />));
// The clock moves only when a test moves it, so the pause between two
// renders is exactly what the test says, however loaded the machine is.
const wait = (ms: number) =>
  act(async () => {
    vi.advanceTimersByTime(ms);
  });

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  act(() => root.unmount());
  releases.clear();
  vi.useRealTimers();
});

describe("useLatestRun", () => {
  it("shows the latest run's result even when an older run finishes after it", async () => {
    root = createRoot(document.createElement("div"));
    await render("old");
    await wait(20);
    await render("new");
    await wait(20);
    expect(shown.pending).toBe(true);
    await act(async () => releases.get("new")!());
    expect(shown.outcome).toEqual({ ok: true, value: "NEW" });
    await act(async () => releases.get("old")!());
    expect(shown.outcome).toEqual({ ok: true, value: "NEW" });
    expect(shown.pending).toBe(false);
  });

  it("runs only after the pause, and clears for nothing to run", async () => {
    root = createRoot(document.createElement("div"));
    await render("a");
    await render("ab");
    await wait(20);
    expect([...releases.keys()]).toEqual(["ab"]);
    await act(async () => releases.get("ab")!());
    await render("");
    expect(shown.outcome).toBeNull();
    expect(shown.pending).toBe(false);
  });
});
