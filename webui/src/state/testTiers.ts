// In-memory tiers for tests of the persisted state.
import type { LargeTier, SmallTier, StoredRecord } from "./persistentStorage";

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
