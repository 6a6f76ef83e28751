// For the DOM tests: a React root in a host element of the document for each
// test, a wait that lets React render between checks, and the editors it shows.
import { EditorView } from "@codemirror/view";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, vi } from "vitest";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

/** Gives each test of the file a fresh root in a host element, unmounted and removed after it. */
export function rootPerTest(): { host: HTMLDivElement; root: Root } {
  const dom = {} as { host: HTMLDivElement; root: Root };
  beforeEach(() => {
    dom.host = document.createElement("div");
    document.body.append(dom.host);
    dom.root = createRoot(dom.host);
  });
  afterEach(() => {
    act(() => dom.root.unmount());
    dom.host.remove();
  });
  return dom;
}

/** Waits, letting React render, until the check passes. */
export const until = (check: () => void) =>
  vi.waitFor(
    async () => {
      await act(async () => undefined);
      check();
    },
    { timeout: 10_000, interval: 20 },
  );

/** The code editor labelled `label` under `host`; throws while there is none. */
export function editorIn(host: HTMLElement, label: string): EditorView {
  const content = host.querySelector<HTMLElement>(`.cm-content[aria-label="${label}"]`);
  const view = content && EditorView.findFromDOM(content);
  if (!view) throw new Error(`no ${label} editor yet`);
  return view;
}
