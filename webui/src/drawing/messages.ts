// The drawing frame's messages: `{type, payload}` objects exchanged with the
// parent window only, posted to our own origin.

export interface DrawingMessage {
  type: string;
  payload?: unknown;
}

/** The message in `data`, or null when it carries none. */
export function readMessage(data: unknown): DrawingMessage | null {
  if (!data || typeof data !== "object") return null;
  const { type, payload } = data as { type?: unknown; payload?: unknown };
  return typeof type === "string" ? { type, payload } : null;
}

/** True for a message from the window that holds this frame, on our own origin. */
export function isFromParent(event: MessageEvent, parent: Window = window.parent, origin: string = location.origin): boolean {
  return parent !== window && event.source === parent && event.origin === origin;
}

export function post(type: string, payload?: unknown): void {
  if (window.parent === window) return;
  window.parent.postMessage({ type, payload }, location.origin);
}
