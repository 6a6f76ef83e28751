// Fetching the application key from the back end at start: three tries,
// 500 ms and 1000 ms apart. The key is offered the older release's key,
// which the back end adopts when it has none yet.
import { errorText, invoke } from "../bridge";
import { debug, forgetOldKey, OLD_KEY_SLOT, readSlot } from "./encryptedEntry";

export type AppKeyOutcome = { ok: true; key: string } | { ok: false; error: string };

const TRIES = 3;
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export async function loadAppKey(): Promise<AppKeyOutcome> {
  let error = "";
  for (let attempt = 1; attempt <= TRIES; attempt++) {
    try {
      const key = await invoke<string>("app_encryption_key", { legacyKey: readSlot(OLD_KEY_SLOT) || null });
      forgetOldKey(key);
      return { ok: true, key };
    } catch (reason) {
      error = errorText(reason);
      debug(`Failed to load the encryption key (attempt ${attempt}): ${error}`);
      if (attempt < TRIES) await sleep(500 * attempt);
    }
  }
  return { ok: false, error };
}
