import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../bridge";
import { loadAppKey } from "./appKey";
import {
  encryptedEntry,
  loadEncryptedValue,
  moveLegacyCopies,
  OLD_KEY_SLOT,
  readEntry,
  replaceWebSlots,
  saveEncryptedValue,
  writeEntry,
} from "./encryptedEntry";
import { EncryptedStateEntry } from "./encryptedState";
import { FakeCipher, sealedText } from "./fakeCipher";
import { FakeKv } from "./fakeKv";
import { MemorySmall } from "./testTiers";

let kv: FakeKv;
let fake: FakeCipher;
let slots: MemorySmall;
const TOTP = { componentName: "totp-generator" };
const storedAt = (namespace: string, key: string, scope = "|") => kv.values.get(`${namespace}\u0000${key}\u0000${scope}`);
const totpStored = () => storedAt("encrypted:totp-generator", "entries");
const opened = (stored: string | undefined, key = "app-key") =>
  stored === undefined ? undefined : decodeURIComponent(atob(JSON.parse(stored).ciphertext)).slice(key.length + 1);

beforeEach(() => {
  kv = new FakeKv();
  fake = new FakeCipher(kv);
  slots = new MemorySmall();
  replaceWebSlots(slots);
  setTransport(kv.ipc);
});
afterEach(() => {
  setTransport(null);
  replaceWebSlots(undefined);
  vi.useRealTimers();
});

function state<T>(defaultValue: T, appKey = "app-key", options: object = TOTP) {
  const seen: T[] = [];
  const s = new EncryptedStateEntry(encryptedEntry("entries", options), defaultValue, appKey, {
    onValue: (v) => seen.push(v),
    onStatus: () => undefined,
  });
  return { s, seen };
}

describe("encrypted entries", () => {
  it.each([
    ["entries", {}, "encrypted:global", "fennowick-encrypted-entries"],
    ["entries", TOTP, "encrypted:totp-generator", "fennowick-encrypted-totp-generator-entries"],
    ["token", { componentName: "s3", accountId: "123" }, "encrypted:s3", null],
    ["token", { componentName: "s3", region: "eu-west-1" }, "encrypted:s3", null],
  ])("names %s %o", (key, options, namespace, legacyKey) => {
    const e = encryptedEntry(key, options);
    expect([e.namespace, e.legacyKey]).toEqual([namespace, legacyKey]);
  });

  it("stores only ciphertext, and reads it back", async () => {
    await saveEncryptedValue("entries", [{ secret: "JBSWY3DP" }], "app-key", TOTP);
    expect(totpStored()).not.toContain("JBSWY3DP");
    expect(JSON.parse(totpStored()!)).toEqual({ ciphertext: expect.any(String), nonce: expect.any(String) });
    expect(await loadEncryptedValue("entries", "app-key", TOTP)).toEqual([{ secret: "JBSWY3DP" }]);
    expect(await loadEncryptedValue("nothing", "app-key", TOTP)).toBeNull();
    await expect(loadEncryptedValue("entries", "other-key", TOTP)).rejects.toThrow("The stored entries does not decrypt with the current key.");
    kv.values.set("encrypted:totp-generator\u0000raw\u0000|", sealedText("hunter2", "app-key"));
    const failure = await loadEncryptedValue("raw", "app-key", TOTP).catch((e: Error) => e.message);
    expect(failure).toBe("The stored raw is not JSON.");
  });

  it("keeps the writes of one entry in call order when an earlier encryption is slow", async () => {
    vi.useFakeTimers();
    fake.delays = [500, 0];
    const entry = encryptedEntry("entries", TOTP);
    const first = writeEntry(entry, '"first"', "app-key");
    const second = writeEntry(entry, '"second"', "app-key");
    await vi.advanceTimersByTimeAsync(600);
    await Promise.all([first, second]);
    expect(kv.ipc.callsOf("kv_set").map((c) => opened((c.args as { options: { value: string } }).options.value))).toEqual(['"first"', '"second"']);
    expect(opened(totpStored())).toBe('"second"');
  });

  it("goes on with the next write when one fails", async () => {
    const entry = encryptedEntry("entries", TOTP);
    const bad = writeEntry(entry, '"lost"', "bad-key");
    const good = writeEntry(entry, '"kept"', "app-key");
    await expect(bad).rejects.toThrow("Invalid key length: 3 bytes, expected 32");
    await good;
    expect(opened(totpStored())).toBe('"kept"');
  });
});

describe("older web-storage copies", () => {
  const slot = "fennowick-encrypted-totp-generator-entries";

  it.each([
    ["the application key", "app-key"],
    ["the old key", "old-key"],
  ])("moves a copy encrypted with %s, then forgets the copy and the old key", async (_name, key) => {
    slots.map.set(OLD_KEY_SLOT, "old-key");
    slots.map.set(slot, sealedText('[{"name":"gh"}]', key));
    const outcome = await readEntry(encryptedEntry("entries", TOTP), "app-key");
    expect(outcome).toEqual({ kind: "value", text: '[{"name":"gh"}]' });
    expect(opened(totpStored())).toBe('[{"name":"gh"}]');
    expect([...slots.map.keys()]).toEqual([]);
    kv.ipc.calls = [];
    expect(await loadEncryptedValue("entries", "app-key", TOTP)).toEqual([{ name: "gh" }]);
    expect(kv.ipc.callsOf("kv_set")).toHaveLength(0);
  });

  it("a reader that found the store empty while the move took the copy reads the moved value", async () => {
    slots.map.set(slot, sealedText("[1]", "app-key"));
    const realGet = kv.ipc.handlers.kv_get!;
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    let first = true;
    kv.ipc.handlers.kv_get = (args, options) => {
      if (!first) return realGet(args, options);
      first = false;
      const answer = realGet(args, options); // empty: nothing moved yet
      return gate.then(() => answer);
    };
    const reading = readEntry(encryptedEntry("entries", TOTP), "app-key");
    await moveLegacyCopies("app-key");
    release();
    expect(await reading).toEqual({ kind: "value", text: "[1]" });
  });

  it("a reader whose decryption was pending while the move took the copy and the old key reads the moved value", async () => {
    slots.map.set(OLD_KEY_SLOT, "old-key");
    slots.map.set(slot, sealedText("[2]", "old-key"));
    const realDecrypt = kv.ipc.handlers.decrypt_text!;
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    let first = true;
    kv.ipc.handlers.decrypt_text = (args, options) => {
      if (!first) return realDecrypt(args, options);
      first = false;
      return gate.then(() => realDecrypt(args, options));
    };
    const reading = readEntry(encryptedEntry("entries", TOTP), "app-key");
    await moveLegacyCopies("app-key");
    expect(slots.map.has(OLD_KEY_SLOT)).toBe(false);
    release();
    expect(await reading).toEqual({ kind: "value", text: "[2]" });
  });

  it("keeps the old key while another older copy still needs it", async () => {
    slots.map.set(OLD_KEY_SLOT, "old-key");
    slots.map.set(slot, sealedText("[]", "old-key"));
    slots.map.set("fennowick-encrypted-mcp-server-token", sealedText('"t"', "old-key"));
    await readEntry(encryptedEntry("entries", TOTP), "app-key");
    expect([...slots.map.keys()]).toEqual([OLD_KEY_SLOT, "fennowick-encrypted-mcp-server-token"]);
    expect(await loadEncryptedValue("token", "app-key", { componentName: "mcp-server" })).toBe("t");
    expect([...slots.map.keys()]).toEqual([]);
  });

  it("moves every known copy at once, and drops a copy left beside a readable value", async () => {
    slots.map.set(OLD_KEY_SLOT, "old-key");
    slots.map.set(slot, sealedText("[1]", "old-key"));
    slots.map.set("fennowick-encrypted-sql-workbench-servers", sealedText("[2]", "old-key"));
    await saveEncryptedValue("servers", [3], "app-key", { componentName: "sql-workbench" });
    await moveLegacyCopies("app-key");
    expect(opened(totpStored())).toBe("[1]");
    expect(opened(storedAt("encrypted:sql-workbench", "servers"))).toBe("[3]");
    expect([...slots.map.keys()]).toEqual([]);
  });

  it("leaves a copy that decrypts with neither key where it is, and the entry empty", async () => {
    slots.map.set(OLD_KEY_SLOT, "old-key");
    slots.map.set(slot, sealedText("[]", "other-key"));
    expect(await readEntry(encryptedEntry("entries", TOTP), "app-key")).toEqual({ kind: "empty" });
    expect(slots.map.has(slot)).toBe(true);
    expect(totpStored()).toBeUndefined();
  });

  it("never looks at web storage for an entry with an account or region", async () => {
    slots.map.set("fennowick-encrypted-s3-token", sealedText('"x"', "app-key"));
    expect(await readEntry(encryptedEntry("token", { componentName: "s3", accountId: "1" }), "app-key")).toEqual({
      kind: "empty",
    });
    expect(slots.map.size).toBe(1);
  });

  it("offers the old key to the back end, and drops it once the back end holds it", async () => {
    slots.map.set(OLD_KEY_SLOT, "old-key");
    fake.appKey = "old-key";
    expect(await loadAppKey()).toEqual({ ok: true, key: "old-key" });
    expect(fake.keyRequests).toEqual(["old-key"]);
    expect(slots.map.has(OLD_KEY_SLOT)).toBe(false);
  });

  it("gives up on the key after three tries, 500 and 1000 ms apart", async () => {
    vi.useFakeTimers();
    kv.ipc.handlers.app_encryption_key = () => {
      throw "Failed to read the app key: locked";
    };
    let outcome: unknown;
    void loadAppKey().then((o) => (outcome = o));
    await vi.advanceTimersByTimeAsync(1499);
    expect(outcome).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(outcome).toEqual({ ok: false, error: "Failed to read the app key: locked" });
    expect(kv.ipc.callsOf("app_encryption_key")).toHaveLength(3);
  });
});

describe("EncryptedStateEntry", () => {
  it("writes the default after loading an empty entry, then each change", async () => {
    const { s } = state({ n: 0 });
    await s.start();
    expect(opened(totpStored())).toBe('{"n":0}');
    s.set((v) => ({ n: v.n + 1 }));
    s.set({ n: 1 });
    await vi.waitFor(() => expect(opened(totpStored())).toBe('{"n":1}'));
    expect(kv.ipc.callsOf("kv_set")).toHaveLength(2);
  });

  it("never writes over a stored value that does not decrypt", async () => {
    kv.values.set("encrypted:totp-generator\u0000entries\u0000|", sealedText("[1]", "other-key"));
    const { s, seen } = state<number[]>([]);
    await s.start();
    expect(s.loaded).toBe(true);
    s.set([2]);
    await Promise.resolve();
    expect(seen).toEqual([[2]]);
    expect(kv.ipc.callsOf("kv_set")).toHaveLength(0);
  });

  it("without a usable key loads the default, ignores the setter and writes nothing", async () => {
    for (const key of ["", "bad-key"]) {
      const { s, seen } = state([0], key);
      await s.start();
      s.set([1]);
      expect([s.loaded, s.keyValid, seen]).toEqual([true, false, []]);
    }
    expect(kv.ipc.callsOf("kv_set")).toHaveLength(0);
  });

  it("tells other instances of the entry, and clear removes entry and older copy without storing the default", async () => {
    slots.map.set("fennowick-encrypted-totp-generator-entries", sealedText("[9]", "other-key"));
    const a = state<number[]>([]);
    const b = state<number[]>([]);
    await a.s.start();
    await b.s.start();
    await saveEncryptedValue("entries", [7], "app-key", TOTP);
    expect([a.s.value, b.s.value]).toEqual([[7], [7]]);
    await a.s.clear();
    expect(totpStored()).toBeUndefined();
    expect(slots.map.size).toBe(0);
    expect([a.s.value, b.s.value]).toEqual([[], []]);
  });
});
