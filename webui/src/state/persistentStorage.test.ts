import { beforeEach, describe, expect, it, vi } from "vitest";
import { IndexedDbTier, PersistentStorage, storageKey, writtenAtKey } from "./persistentStorage";
import { MemoryLarge, MemorySmall } from "./testTiers";

let small: MemorySmall;
let large: MemoryLarge;
let store: PersistentStorage;

beforeEach(() => {
  small = new MemorySmall();
  large = new MemoryLarge();
  store = new PersistentStorage(() => small, large);
  vi.spyOn(console, "debug").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});

describe("PersistentStorage tiers", () => {
  it("keeps 2,560 characters in web storage and moves 2,561 to IndexedDB", async () => {
    await store.setItem("k", "a".repeat(2560));
    expect(await store.getStorageLocation("k")).toBe("localStorage");
    await store.setItem("k", "a".repeat(2561));
    expect(await store.getStorageLocation("k")).toBe("indexedDB");
    expect(small.map.has(writtenAtKey("k"))).toBe(false);
    expect(await store.getItem("k")).toHaveLength(2561);
  });

  it("moves a value that shrinks back to web storage and deletes its record", async () => {
    await store.setItem("k", "x".repeat(3000));
    await store.setItem("k", "y".repeat(100));
    expect(large.map.has("k")).toBe(false);
    expect(await store.getItem("k")).toBe("y".repeat(100));
  });

  it("falls back to IndexedDB when web storage refuses a small value", async () => {
    small.failWrites = true;
    await store.setItem("k", "0123456789");
    expect(large.map.get("k")?.value).toBe("0123456789");
    expect(await store.getItem("k")).toBe("0123456789");
  });

  it("fails with one sentence when neither tier takes the value", async () => {
    small.failWrites = true;
    large.failPuts = true;
    await expect(store.setItem("k", "v")).rejects.toThrow("Failed to save k to any storage: put refused");
  });

  it("removes from both tiers and answers null for a missing key", async () => {
    await store.setItem("a", "x".repeat(4000));
    await store.setItem("b", "small");
    await store.removeItem("a");
    await store.removeItem("b");
    expect(await store.getItem("a")).toBeNull();
    expect(await store.getStorageLocation("b")).toBe("none");
  });
});

describe("a key left in both tiers", () => {
  it("keeps the copy written last, even when it is the smaller one", async () => {
    await store.setItem("k", "x".repeat(4000));
    large.failDeletes = true;
    await store.setItem("k", "newer");
    expect(await store.getStorageLocation("k")).toBe("both");
    large.failDeletes = false;
    expect(await store.getItem("k")).toBe("newer");
    expect(large.map.has("k")).toBe(false);
  });

  it("keeps a newer IndexedDB copy over an older web-storage one", async () => {
    await store.setItem("k", "old");
    large.map.set("k", { key: "k", value: "n".repeat(10), timestamp: Number(small.map.get(writtenAtKey("k"))) + 1 });
    expect(await store.getItem("k")).toBe("n".repeat(10));
    expect(small.map.has("k")).toBe(false);
  });

  it("counts a web-storage copy without a write time as the older one", async () => {
    small.map.set("k", "x".repeat(4000));
    large.map.set("k", { key: "k", value: "tiny", timestamp: 1 });
    expect(await store.getItem("k")).toBe("tiny");
  });
});

describe("writes to one key", () => {
  it("reach the tiers in the order they were made", async () => {
    large.delay = 5;
    const big = "b".repeat(5000);
    const writes = [store.setItem("k", big), store.setItem("k", "last")];
    await Promise.all(writes);
    expect(await store.getItem("k")).toBe("last");
    expect(large.map.has("k")).toBe(false);
  });

  it("are not blocked by an earlier failure", async () => {
    small.failWrites = true;
    large.failPuts = true;
    const first = store.setItem("k", "one");
    const second = first.catch(() => {
      small.failWrites = false;
      large.failPuts = false;
    });
    const third = store.setItem("k", "two");
    await expect(first).rejects.toThrow();
    await second;
    await third;
    expect(await store.getItem("k")).toBe("two");
  });
});

it("names keys with and without a tool", () => {
  expect(storageKey("host", "connectivity-check")).toBe("fennowick-connectivity-check-host");
  expect(storageKey("notes-library-root")).toBe("fennowick-notes-library-root");
});

/** An IndexedDB whose open succeeds, or fails when `opens` is false, and whose deletes fail. */
interface Settled {
  onsuccess?: () => void;
  onerror?: () => void;
}

function stubIndexedDb(opens: boolean) {
  const later = (request: Settled, ok: boolean) => queueMicrotask(() => (ok ? request.onsuccess?.() : request.onerror?.()));
  vi.stubGlobal("indexedDB", {
    open() {
      const request: Settled & { result: unknown } = {
        result: {
          objectStoreNames: { contains: () => true },
          transaction: () => ({
            objectStore: () => ({
              delete() {
                const removal: Settled = {};
                later(removal, false);
                return removal;
              },
            }),
          }),
        },
      };
      later(request, opens);
      return request;
    },
  });
}

describe("the IndexedDB tier", () => {
  it("lets a delete pass when the database cannot be opened, but not when it refuses the delete", async () => {
    stubIndexedDb(false);
    vi.mocked(console.warn).mockClear();
    const closed = new IndexedDbTier();
    await expect(closed.delete("k")).resolves.toBeUndefined();
    expect(console.warn).toHaveBeenCalledTimes(1);
    await expect(closed.get("k")).rejects.toThrow("IndexedDB storage failed for k: Failed to open IndexedDB");

    stubIndexedDb(true);
    await expect(new IndexedDbTier().delete("k")).rejects.toThrow("Failed to delete k from IndexedDB");
    vi.unstubAllGlobals();
  });
});
