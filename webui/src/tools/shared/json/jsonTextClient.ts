// The window's side of the JSON text worker: one worker, each call its own id.
import type { JsonTextReply } from "./jsonTextOps";
import { handleJsonTextRequest } from "./jsonTextOps";

let worker: Worker | null | undefined;
let nextId = 1;
const waiting = new Map<number, (reply: JsonTextReply) => void>();

function textWorker(): Worker | null {
  if (worker !== undefined) return worker;
  try {
    worker = new Worker(new URL("./json-text.worker.ts", import.meta.url), { type: "module" });
    worker.onmessage = (event: MessageEvent<JsonTextReply>) => {
      const done = waiting.get(event.data.id);
      waiting.delete(event.data.id);
      done?.(event.data);
    };
  } catch (error) {
    console.warn("JSON text worker unavailable, using main thread:", error);
    worker = null;
  }
  return worker;
}

/** Formats ("format") or minifies ("minify") JSON text; failures keep the text. */
export function jsonText(text: string, mode: "format" | "minify", tabSize?: number): Promise<string> {
  const id = nextId++;
  const request = { id, text, mode, ...(tabSize === undefined ? {} : { tabSize }) };
  const w = textWorker();
  if (!w) {
    const reply = handleJsonTextRequest(request)!;
    return reply.ok ? Promise.resolve(reply.text) : Promise.reject(new Error(reply.error));
  }
  return new Promise((resolve, reject) => {
    waiting.set(id, (reply) => (reply.ok ? resolve(reply.text) : reject(new Error(reply.error))));
    w.postMessage(request);
  });
}
