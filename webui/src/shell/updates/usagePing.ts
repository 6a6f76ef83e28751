// The usage ping: at most once a day, tells the usage address that an
// install of a given version runs on a given platform. Nothing else is sent.
import { trimRun } from "../../common/trimRun";

export const INSTALL_ID_KEY = "fennowick-install-id";
export const LAST_PING_KEY = "fennowick-usage-last-ping";
export const PING_INTERVAL_MS = 3_600_000;
export const PING_EVERY_MS = 86_400_000;

export interface PingDeps {
  storage: Pick<Storage, "getItem" | "setItem">;
  now: () => number;
  randomBytes: (n: number) => Uint8Array;
  /** POSTs the JSON text; resolves to the answer's status. */
  post: (url: string, body: string) => Promise<number>;
}

export interface PingInfo {
  /** The usage address (origin and optional path prefix); empty sends nothing. */
  endpoint: string;
  appVersion: string;
  platform: string;
}

const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");

export function pingUrl(endpoint: string): string | null {
  const base = trimRun(endpoint.trim(), "/", "end");
  if (!/^https?:\/\/[^\s/]+/i.test(base)) return null;
  return `${base}/v1/ping`;
}

function installId(deps: PingDeps): string {
  const stored = deps.storage.getItem(INSTALL_ID_KEY);
  if (stored && /^[0-9a-f]{32}$/.test(stored)) return stored;
  const made = hex(deps.randomBytes(16));
  deps.storage.setItem(INSTALL_ID_KEY, made);
  return made;
}

/** One attempt; true when a ping was accepted. Failures are kept quiet. */
export async function attemptPing(info: PingInfo, deps: PingDeps): Promise<boolean> {
  const url = pingUrl(info.endpoint);
  if (!url) return false;
  try {
    const now = deps.now();
    const last = Number(deps.storage.getItem(LAST_PING_KEY) ?? "0");
    if (Number.isFinite(last) && last !== 0 && last <= now && now - last < PING_EVERY_MS) return false;
    const body = JSON.stringify({ installId: installId(deps), appVersion: info.appVersion, platform: info.platform });
    const status = await deps.post(url, body);
    if (status < 200 || status > 299) return false;
    deps.storage.setItem(LAST_PING_KEY, String(now));
    return true;
  } catch {
    return false;
  }
}

/** Runs an attempt now and then every hour, one at a time; returns the stop function. */
export function startPinging(info: PingInfo, deps: PingDeps, timers: Pick<typeof globalThis, "setInterval" | "clearInterval"> = globalThis): () => void {
  let running = false;
  const attempt = () => {
    if (running) return;
    running = true;
    void attemptPing(info, deps).finally(() => {
      running = false;
    });
  };
  attempt();
  const timer = timers.setInterval(attempt, PING_INTERVAL_MS);
  return () => timers.clearInterval(timer);
}
