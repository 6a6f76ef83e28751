// Hand-over between pages: one page asks the shell to open another tool
// with a text, a file or a URL; the target page takes the request once.
import { useEffect, useRef } from "react";

export type OpenToolSource = { kind: "local"; path: string } | { kind: "url"; url: string };

export interface OpenToolRequest {
  tool: string;
  text?: string;
  source?: OpenToolSource;
  label?: string;
  inLibrary?: boolean;
}

export const OPEN_TOOL_EVENT = "fennowick:open-tool";

/** Former tool ids that senders may still use, and the page that opens for them. */
const FORMER_TOOL_IDS: Readonly<Record<string, string>> = {
  "json-inspector": "json-explorer",
  "excalidraw-whiteboard": "my-notes",
};

export function mapToolId(tool: string): string {
  return FORMER_TOOL_IDS[tool] ?? tool;
}

// One pending request for the whole interface; a newer one replaces it.
let pending: OpenToolRequest | null = null;

export function openTool(request: OpenToolRequest): void {
  pending = request;
  window.dispatchEvent(new CustomEvent<OpenToolRequest>(OPEN_TOOL_EVENT, { detail: request }));
}

export function peekOpenToolRequest(tool: string): OpenToolRequest | null {
  return pending && pending.tool === tool ? pending : null;
}

export function takeOpenToolRequest(tool: string): OpenToolRequest | null {
  const request = peekOpenToolRequest(tool);
  if (request) pending = null;
  return request;
}

/** For tests: forget any pending request. */
export function resetOpenToolRequests(): void {
  pending = null;
}

/**
 * Once the page has its own state (`ready`), takes requests for `tool` now
 * and on every later open-tool event, and hands their text to `onText`.
 */
export function useOpenToolText(tool: string, ready: boolean, onText: (text: string) => void): void {
  const callback = useRef(onText);
  callback.current = onText;
  useEffect(() => {
    if (!ready) return;
    const take = () => {
      const request = takeOpenToolRequest(tool);
      if (request && typeof request.text === "string") callback.current(request.text);
    };
    take();
    window.addEventListener(OPEN_TOOL_EVENT, take);
    return () => window.removeEventListener(OPEN_TOOL_EVENT, take);
  }, [tool, ready]);
}
