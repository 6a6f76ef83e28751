// Runs the operations the back end asks of the window (`mcp-call`) and
// answers each with `mcp_call_respond`.
import { errorText, invoke } from "../bridge";
import { apiEnvOps } from "./apiEnvOps";
import { apiRequestOps } from "./apiRequestOps";
import { apiSendOps } from "./apiSendOps";
import { FilledSecrets } from "./filledSecrets";
import type { WindowCall } from "./types";
import { vaultOps } from "./vaultOps";
import type { Args, CallContext, WindowOp } from "./windowOp";

export interface WindowAnswer {
  ok: boolean;
  value: unknown;
}

/** Every operation this window can run, by name. */
export const windowOps: Record<string, WindowOp> = { ...vaultOps, ...apiEnvOps, ...apiRequestOps, ...apiSendOps };

/** The answer to one window call; never throws. */
export async function runWindowCall(
  call: Pick<WindowCall, "op" | "args">,
  context: Partial<Omit<CallContext, "filled">>,
  ops: Record<string, WindowOp> = windowOps,
): Promise<WindowAnswer> {
  const op = Object.hasOwn(ops, call.op) ? ops[call.op] : undefined;
  if (!op) return { ok: false, value: `This version of Fennowick has no ${call.op}.` };
  if (!context.root) return { ok: false, value: "The Fennowick library folder is not set yet (Da Zadoz sets it up)." };
  if (!context.encryptionKey) {
    return { ok: false, value: "Fennowick' encrypted store is not ready yet; try again in a moment." };
  }
  const args: Args = call.args && typeof call.args === "object" && !Array.isArray(call.args) ? (call.args as Args) : {};
  // The one exit: whatever the operation answers or fails with, every text
  // in it passes the mask of the secrets it filled in.
  const filled = new FilledSecrets();
  try {
    const value = await op(args, { root: context.root, encryptionKey: context.encryptionKey, aws: context.aws ?? null, filled });
    return { ok: true, value: filled.maskAll(value ?? null) };
  } catch (error) {
    return { ok: false, value: filled.mask(error instanceof Error ? error.message : errorText(error)) };
  }
}

/** Runs the call and delivers the answer; a failed delivery is left to the back end's time limit. */
export async function answerWindowCall(call: WindowCall, context: Partial<Omit<CallContext, "filled">>): Promise<void> {
  const answer = await runWindowCall(call, context);
  try {
    await invoke("mcp_call_respond", { id: call.id, ok: answer.ok, value: answer.value });
  } catch {
    /* the back end gives up on its own */
  }
}
