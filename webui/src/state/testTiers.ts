// In-memory tiers for tests of the persisted state, and the wait until a
// page is done with the store.
import { act } from "react";
import { afterEach, beforeEach, vi } from "vitest";
import { PersistentStorage, replacePersistentStorage, type LargeTier, type SmallTier, type StoredRecord } from "./persistentStorage";
import { valueCache } from "./usePersistentState";

export class MemorySmall implements SmallTier {
  map = new Map<string, string>();
  failWrites = false;
  getItem(key: string) {
    return this.map.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    if (this.failWrites) throw new Error("QuotaExceededError");
    this.map.set(key, value);
  }
  removeItem(key: string) {
    this.map.delete(key);
  }
  get length() {
    return this.map.size;
  }
  key(index: number) {
    return [...this.map.keys()][index] ?? null;
  }
}

export class MemoryLarge implements LargeTier {
  map = new Map<string, StoredRecord>();
  failDeletes = false;
  failPuts = false;
  /** Delay of each operation in ms, to let operations interleave. */
  delay = 0;
  #wait() {
    return new Promise((r) => setTimeout(r, this.delay));
  }
  async get(key: string) {
    await this.#wait();
    return this.map.get(key) ?? null;
  }
  async put(record: StoredRecord) {
    await this.#wait();
    if (this.failPuts) throw new Error("put refused");
    this.map.set(record.key, { ...record });
  }
  async delete(key: string) {
    await this.#wait();
    if (this.failDeletes) throw new Error(`Failed to delete ${key} from IndexedDB`);
    this.map.delete(key);
  }
}

/** Something a page waits on in a test (the store, the fake back end). */
export interface Quiet {
  readonly busy: number;
  idle(): Promise<void>;
}

/**
 * Lets a page finish what it started: React applies each answer that comes
 * (a load from the store, a reply of the back end) and whatever that starts
 * ends in turn. Resolves once none of `sources` has anything in flight after
 * React's last update, so a write the page made has landed and one it did not
 * make will not come.
 */
export async function untilQuiet(...sources: Quiet[]): Promise<void> {
  do {
    await act(async () => {
      for (const source of sources) await source.idle();
    });
  } while (sources.some((source) => source.busy > 0));
}

/** Gives each test of the file fresh in-memory tiers and an empty value cache, with the store's debug lines quiet. */
export function memoryStoragePerTest(): void {
  beforeEach(() => {
    replacePersistentStorage(new PersistentStorage(() => new MemorySmall(), new MemoryLarge()));
    valueCache.clear();
    vi.spyOn(console, "debug").mockImplementation(() => undefined);
  });
  afterEach(() => replacePersistentStorage(null));
}
