import { describe, expect, it, vi } from "vitest";
import { INSTALL_ID_KEY, LAST_PING_KEY, attemptPing, pingUrl, startPinging, type PingDeps } from "./usagePing";
import { isNewer, sourceLink } from "./versions";

describe("versions and links", () => {
  it.each([
    ["0.8.10", "0.8.1", true],
    ["0.8.1", "0.8.1", false],
    ["0.7.9", "0.8.1", false],
    ["1.0", "0.9.9", true],
    ["1.0.0", "1", false],
  ])("%s newer than %s: %s", (published, running, expected) => {
    expect(isNewer(published, running)).toBe(expected);
  });

  it.each([
    ["git+https://github.com/a/b.git", "https://github.com/a/b"],
    ["git://github.com/a/b.git", "https://github.com/a/b"],
    ["ssh://git@github.com/a/b.git", "https://github.com/a/b"],
    ["a/b", "https://github.com/a/b"],
    ["github:a/b", "https://github.com/a/b"],
    ["file:../x", null],
    ["", null],
  ])("links %j to %j", (url, expected) => {
    expect(sourceLink(url)).toBe(expected);
  });
});

function deps(store: Record<string, string> = {}, status = 200, now = 1_000_000_000_000) {
  const sent: { url: string; body: string }[] = [];
  const d: PingDeps = {
    storage: { getItem: (k) => store[k] ?? null, setItem: (k, v) => void (store[k] = v) },
    now: () => now,
    randomBytes: (n) => new Uint8Array(n).fill(0xab),
    post: (url, body) => {
      sent.push({ url, body });
      return Promise.resolve(status);
    },
  };
  return { d, sent, store };
}

const INFO = { endpoint: "https://usage.example.com/", appVersion: "1.2.3", platform: "linux" };

describe("usage ping", () => {
  it("sends only the install id, version and platform, then waits a day", async () => {
    const { d, sent, store } = deps();
    expect(await attemptPing(INFO, d)).toBe(true);
    expect(sent).toEqual([
      { url: "https://usage.example.com/v1/ping", body: JSON.stringify({ installId: "ab".repeat(16), appVersion: "1.2.3", platform: "linux" }) },
    ]);
    expect(store[LAST_PING_KEY]).toBe("1000000000000");
    expect(await attemptPing(INFO, d)).toBe(false);
    expect(sent).toHaveLength(1);
  });

  it("is not blocked by a last ping in the future and replaces a malformed install id", async () => {
    const { d, sent, store } = deps({ [LAST_PING_KEY]: "2000000000000", [INSTALL_ID_KEY]: "AB".repeat(16) });
    expect(await attemptPing(INFO, d)).toBe(true);
    expect(store[INSTALL_ID_KEY]).toBe("ab".repeat(16));
    expect(sent).toHaveLength(1);
  });

  it("sends nothing and makes no id without an address, and keeps the last time on a refusal", async () => {
    const empty = deps();
    expect(await attemptPing({ ...INFO, endpoint: "" }, empty.d)).toBe(false);
    expect(empty.sent).toHaveLength(0);
    expect(empty.store[INSTALL_ID_KEY]).toBeUndefined();
    const refused = deps({}, 500);
    expect(await attemptPing(INFO, refused.d)).toBe(false);
    expect(refused.store[LAST_PING_KEY]).toBeUndefined();
    expect(pingUrl("ftp://x")).toBeNull();
  });

  it("tries at once, then hourly, never two at a time", () => {
    vi.useFakeTimers();
    try {
      const { d, sent } = deps({}, 500);
      const hold: (() => void)[] = [];
      d.post = (url, body) => {
        sent.push({ url, body });
        return new Promise((resolve) => hold.push(() => resolve(500)));
      };
      const stop = startPinging(INFO, d);
      expect(sent).toHaveLength(1);
      vi.advanceTimersByTime(3_600_000);
      expect(sent).toHaveLength(1);
      stop();
    } finally {
      vi.useRealTimers();
    }
  });
});
