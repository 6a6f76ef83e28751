import { invoke } from "./invoke";
import { transport } from "./transport";

/** The back end's global events; every other stream travels on a call's channel. */
export const GLOBAL_EVENTS = [
  "disk-usage-progress",
  "disk-usage-ready",
  "disk-usage-error",
  "disk-usage-measure-progress",
  "kv-changed",
  "mcp-approval",
  "mcp-approval-closed",
  "mcp-password",
  "mcp-password-closed",
  "mcp-call",
  "mcp-log",
] as const;

export type GlobalEventName = (typeof GLOBAL_EVENTS)[number];

/** An event as a listener receives it. */
export interface EventMessage<T> {
  event: string;
  /** The listener's id. */
  id: number;
  payload: T;
}

export type UnlistenFn = () => Promise<void>;

/** Payload of `kv-changed`: the key-value entry that changed. */
export interface KvChanged {
  namespace: string;
  key: string;
  accountId: string;
  region: string;
}

/**
 * Listens to a global event until the returned function is called. Handlers
 * run in the order events arrive; a handler that throws does not stop others.
 */
export async function listen<T = unknown>(event: string, handler: (event: EventMessage<T>) => void): Promise<UnlistenFn> {
  const ipc = transport();
  const callback = ipc.transformCallback((payload) => {
    try {
      handler(payload as EventMessage<T>);
    } catch (error) {
      setTimeout(() => {
        throw error;
      }, 0);
    }
  });
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", { event, target: { kind: "Any" }, handler: callback });
  } catch (error) {
    ipc.unregisterCallback(callback);
    throw error;
  }
  let stopped = false;
  return async () => {
    if (stopped) return;
    stopped = true;
    ipc.unregisterCallback(callback);
    await invoke("plugin:event|unlisten", { event, eventId });
  };
}

/** Emits a global event to every listener of every page. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit", { event, payload: payload ?? null });
}
