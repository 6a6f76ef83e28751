// What a window operation is: the function the back end's `mcp-call` runs by
// name, its arguments and what it is given besides them.
import type { FilledSecrets } from "./filledSecrets";

export interface AwsCredentials {
  accessKeyId: string;
  secretAccessKey: string;
  sessionToken?: string | null;
}

export type Args = Record<string, unknown>;

/** What every window operation is given besides its arguments. */
export interface CallContext {
  root: string;
  encryptionKey: string;
  /** The S3 explorer's AWS connection credentials, when one is open. */
  aws?: AwsCredentials | null;
  /**
   * The secrets this call filled in: an operation names each one here as it
   * takes it, and every text the call hands out (its answer, its approval
   * text, its error, its response history) passes this one mask.
   */
  filled: FilledSecrets;
}

export type WindowOp = (args: Args, context: CallContext) => Promise<unknown>;

/** A text argument: trimmed, and absent when blank or not a string. */
export function text(args: Args, key: string): string | null {
  const v = args[key];
  if (typeof v !== "string") return null;
  const t = v.trim();
  return t === "" ? null : t;
}
