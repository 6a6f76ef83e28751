// The facilities the shell places in the page (the window's private scheme,
// or the development transport in a browser): calling a command by name and
// registering callbacks that the back end calls. Everything else in the
// bridge builds on these two.

/** Raw bytes of a call: sent as the body, with the headers as parameters. */
export type RawBody = ArrayBuffer | Uint8Array | number[];

export type InvokeArgs = Record<string, unknown> | RawBody;

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export interface Transport {
  invoke(cmd: string, args?: InvokeArgs, options?: InvokeOptions): Promise<unknown>;
  transformCallback(callback: (payload: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __FENNOWICK_IPC__?: Transport;
  }
}

let override: Transport | null = null;

/** The page's transport; fails with a sentence outside the application. */
export function transport(): Transport {
  if (override) return override;
  const ipc = typeof window !== "undefined" ? window.__FENNOWICK_IPC__ : undefined;
  if (!ipc) {
    throw new Error("The back end is not reachable from this page: open it in Fennowick or through its development transport.");
  }
  return ipc;
}

/** Whether the page runs inside the application (or its development transport). */
export function hasBackend(): boolean {
  return override !== null || (typeof window !== "undefined" && !!window.__FENNOWICK_IPC__);
}

/** Replaces the transport (tests); null restores the page's own. */
export function setTransport(replacement: Transport | null): void {
  override = replacement;
}
