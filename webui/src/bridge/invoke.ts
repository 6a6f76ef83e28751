import { type InvokeArgs, type InvokeOptions, transport } from "./transport";

/**
 * Calls a command of the back end (or a plugin command, "plugin:<plugin>|
 * <command>"). Arguments are a plain object of the command's keys, or raw
 * bytes with `options.headers`. Resolves with the result (null for an empty
 * one); rejects with the command's sentence unchanged.
 */
export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}, options?: InvokeOptions): Promise<T> {
  try {
    return transport().invoke(cmd, args, options) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/** The text of a rejection, as pages show it: an Error's message, else the value as text. */
export function errorText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  if (typeof reason === "string") return reason;
  if (reason && typeof reason === "object") {
    try {
      return JSON.stringify(reason);
    } catch {
      /* fall through */
    }
  }
  return String(reason);
}

export function isRawBody(value: unknown): value is ArrayBuffer | Uint8Array | number[] {
  return value instanceof ArrayBuffer || ArrayBuffer.isView(value) || Array.isArray(value);
}
