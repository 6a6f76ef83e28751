// The text-diff worker: one comparison per message, answered with its id.
import { computeTextDiff } from "./textDiffEngine";

self.onmessage = (event: MessageEvent<{ id?: unknown; original?: unknown; modified?: unknown; mode?: unknown }>) => {
  const { id, original, modified, mode } = event.data ?? {};
  if (typeof id !== "number") return;
  try {
    self.postMessage({ id, ok: true, payload: computeTextDiff(original, modified, mode) });
  } catch (error) {
    self.postMessage({ id, ok: false, error: error instanceof Error ? error.message : String(error) });
  }
};
