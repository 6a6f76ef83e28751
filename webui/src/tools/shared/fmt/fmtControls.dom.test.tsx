// @vitest-environment happy-dom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { rootPerTest } from "../../../common/domTesting";
import { StorageBadge, storedInputSize } from "./fmtControls";

const dom = rootPerTest();
const badge = () => dom.host.querySelector<HTMLElement>("[data-testid=storage-badge]");
const show = (size: number | null) => act(() => dom.root.render(<StorageBadge size={size} />));

describe("StorageBadge", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("stays hidden for the size a page opens with, shows for 3 seconds after each change", () => {
    show(40);
    expect(badge()).toBeNull();
    show(42);
    expect(badge()).not.toBeNull();
    act(() => vi.advanceTimersByTime(2999));
    expect(badge()).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(badge()).toBeNull();
  });

  // The store keeps a value of up to WEB_STORAGE_LIMIT counted bytes (two a
  // UTF-16 unit) in web storage; the badge names the store it really picks,
  // even for ASCII text whose UTF-8 size is half that count.
  it.each([
    { chars: 2558, title: "Fast Storage\nSaved to localStorage (5.0 KB)", text: "" },
    { chars: 2559, title: "Large Data Storage\nSaved to IndexedDB (5.0 KB)", text: "🗄 5.0 KB" },
    { chars: 3000, title: "Large Data Storage\nSaved to IndexedDB (5.9 KB)", text: "🗄 5.9 KB" },
  ])("names the store that takes an input of $chars ASCII characters", ({ chars, title, text }) => {
    const input = "a".repeat(chars);
    show(null);
    show(storedInputSize(input));
    expect(badge()!.title).toBe(title);
    expect(badge()!.textContent).toBe(text);
  });
});
