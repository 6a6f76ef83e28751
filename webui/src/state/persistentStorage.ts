// Two-tier store of the interface's working state: small values in web
// storage, large ones in IndexedDB. Each value lives in one tier, chosen by
// its size when written.
import { SerialQueues } from "./queue";

/** Texts up to this many bytes (two per UTF-16 unit) stay in web storage. */
export const WEB_STORAGE_LIMIT = 5120;

export const DB_NAME = "fennowick-storage";
export const STORE_NAME = "persistent-state";

export function textSize(text: string | null | undefined): number {
  return text ? text.length * 2 : 0;
}

const kb = (size: number) => (size / 1024).toFixed(1);

export interface StoredRecord {
  key: string;
  value: string;
  timestamp: number;
}

/** The large tier; IndexedDB in the window, a map in tests. */
export interface LargeTier {
  get(key: string): Promise<StoredRecord | null>;
  put(record: StoredRecord): Promise<void>;
  delete(key: string): Promise<void>;
}

export type SmallTier = Pick<Storage, "getItem" | "setItem" | "removeItem">;

/**
 * Web storage has no write time of its own, so each web-storage copy carries
 * one beside it: when a key turns up in both tiers (a clean-up that failed),
 * the copy written last is the one kept.
 */
export const writtenAtKey = (key: string) => `${key}::written-at`;

export class PersistentStorage {
  #queues = new SerialQueues();
  #lastStamp = 0;

  constructor(
    private small: () => SmallTier | undefined,
    private large: LargeTier,
  ) {}

  // Writes, removals and the repairing read of one key run one after
  // another, so a newer value is never overtaken by an older one.
  #serial<T>(key: string, op: () => Promise<T>): Promise<T> {
    return this.#queues.run(key, op);
  }

  /** Keys with a read, write or removal still waiting or running (for tests). */
  get busy(): number {
    return this.#queues.busy;
  }

  /** Resolves once no read, write or removal waits or runs (for tests). */
  idle(): Promise<void> {
    return this.#queues.idle();
  }

  #stamp(): number {
    this.#lastStamp = Math.max(Date.now(), this.#lastStamp + 1);
    return this.#lastStamp;
  }

  #readSmall(key: string): { text: string | null; writtenAt: number } {
    try {
      const storage = this.small();
      const text = storage?.getItem(key) ?? null;
      const writtenAt = Number(storage?.getItem(writtenAtKey(key)) ?? 0);
      return { text, writtenAt: Number.isFinite(writtenAt) ? writtenAt : 0 };
    } catch (error) {
      console.warn(`localStorage read failed for ${key}:`, error);
      return { text: null, writtenAt: 0 };
    }
  }

  #removeSmall(key: string): void {
    const storage = this.small();
    storage?.removeItem(key);
    storage?.removeItem(writtenAtKey(key));
  }

  setItem(key: string, text: string | null | undefined): Promise<void> {
    const value = text ?? "";
    return this.#serial(key, async () => {
      const size = textSize(value);
      const stamp = this.#stamp();
      if (size <= WEB_STORAGE_LIMIT) {
        try {
          const storage = this.small();
          if (!storage) throw new Error("localStorage is not available");
          storage.setItem(key, value);
          storage.setItem(writtenAtKey(key), String(stamp));
          console.debug(`Saved ${key} to localStorage (${kb(size)}KB)`);
          await this.large.delete(key).catch(() => undefined);
          return;
        } catch (error) {
          console.warn(`localStorage failed for ${key} (${kb(size)}KB), falling back to IndexedDB:`, error);
          try {
            this.#removeSmall(key);
          } catch {
            // Nothing more to undo.
          }
        }
      }
      try {
        await this.large.put({ key, value, timestamp: stamp });
      } catch (error) {
        throw new Error(`Failed to save ${key} to any storage: ${error instanceof Error ? error.message : String(error)}`);
      }
      console.debug(`Saved ${key} to IndexedDB (${kb(size)}KB)`);
      try {
        this.#removeSmall(key);
        console.debug(`Cleaned up ${key} from localStorage during IndexedDB migration`);
      } catch (error) {
        console.warn(`Could not clean up ${key} from localStorage:`, error);
      }
    });
  }

  getItem(key: string): Promise<string | null> {
    return this.#serial(key, async () => {
      const small = this.#readSmall(key);
      let large: StoredRecord | null = null;
      try {
        large = await this.large.get(key);
      } catch (error) {
        console.warn(`IndexedDB read failed for ${key}:`, error);
      }
      if (small.text !== null && large) {
        console.warn(`Duplicate key found in both storages for ${key}, cleaning up...`);
        // The copy written last wins; a web-storage copy without a time is
        // older than any IndexedDB record.
        if (large.timestamp >= small.writtenAt) {
          try {
            this.#removeSmall(key);
          } catch {
            // Read again next time; the newer copy still wins.
          }
          return large.value;
        }
        await this.large.delete(key).catch(() => undefined);
        return small.text;
      }
      return small.text ?? large?.value ?? null;
    });
  }

  removeItem(key: string): Promise<void> {
    return this.#serial(key, async () => {
      await Promise.all([
        Promise.resolve()
          .then(() => this.#removeSmall(key))
          .catch((error: unknown) => console.warn(`localStorage remove failed for ${key}:`, error)),
        this.large.delete(key).catch((error: unknown) => console.warn(`IndexedDB remove failed for ${key}:`, error)),
      ]);
    });
  }

  async setItemIndexedDB(key: string, text: string): Promise<void> {
    await this.large.put({ key, value: text, timestamp: this.#stamp() });
  }

  async getItemIndexedDB(key: string): Promise<string | null> {
    try {
      return (await this.large.get(key))?.value ?? null;
    } catch {
      return null;
    }
  }

  removeFromIndexedDB(key: string): Promise<void> {
    return this.large.delete(key);
  }

  async getStorageLocation(key: string): Promise<"both" | "localStorage" | "indexedDB" | "none"> {
    const inSmall = this.#readSmall(key).text !== null;
    const inLarge = (await this.getItemIndexedDB(key)) !== null;
    return inSmall && inLarge ? "both" : inSmall ? "localStorage" : inLarge ? "indexedDB" : "none";
  }
}

/** The IndexedDB database could not be opened, so no request was made. */
export class IndexedDbUnavailable extends Error {}

/** The IndexedDB tier: one connection for the run; a failed open is tried again next time. */
export class IndexedDbTier implements LargeTier {
  #db: Promise<IDBDatabase> | null = null;

  #open(key: string): Promise<IDBDatabase> {
    if (!this.#db) {
      const opening = new Promise<IDBDatabase>((resolve, reject) => {
        try {
          const request = indexedDB.open(DB_NAME, 1);
          request.onupgradeneeded = () => {
            if (!request.result.objectStoreNames.contains(STORE_NAME)) {
              request.result.createObjectStore(STORE_NAME, { keyPath: "key" });
            }
          };
          request.onsuccess = () => resolve(request.result);
          request.onerror = () => reject(new Error("Failed to open IndexedDB"));
        } catch {
          reject(new Error("Failed to open IndexedDB"));
        }
      });
      this.#db = opening;
      opening.catch(() => {
        if (this.#db === opening) this.#db = null;
      });
    }
    return this.#db.catch((error: unknown) => {
      throw new IndexedDbUnavailable(`IndexedDB storage failed for ${key}: ${error instanceof Error ? error.message : String(error)}`);
    });
  }

  async #request<T>(key: string, mode: IDBTransactionMode, make: (store: IDBObjectStore) => IDBRequest, failure: string): Promise<T> {
    const db = await this.#open(key);
    return new Promise<T>((resolve, reject) => {
      const request = make(db.transaction(STORE_NAME, mode).objectStore(STORE_NAME));
      request.onsuccess = () => resolve(request.result as T);
      request.onerror = () => reject(new Error(failure));
    });
  }

  async get(key: string): Promise<StoredRecord | null> {
    const record = await this.#request<StoredRecord | undefined>(key, "readonly", (s) => s.get(key), `Failed to read ${key} from IndexedDB`);
    return record ?? null;
  }

  async put(record: StoredRecord): Promise<void> {
    await this.#request(record.key, "readwrite", (s) => s.put(record), `Failed to store ${record.key} in IndexedDB`);
  }

  async delete(key: string): Promise<void> {
    try {
      await this.#request(key, "readwrite", (s) => s.delete(key), `Failed to delete ${key} from IndexedDB`);
    } catch (error) {
      if (error instanceof IndexedDbUnavailable) {
        console.warn(`IndexedDB delete failed for ${key}:`, error);
        return;
      }
      throw error;
    }
  }
}

function pageStorage(): SmallTier | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

let shared: PersistentStorage | null = null;
/** The window's one store. */
export function persistentStorage(): PersistentStorage {
  shared ??= new PersistentStorage(pageStorage, new IndexedDbTier());
  return shared;
}

/** Puts another store in place of the window's (tests); null goes back to it. */
export function replacePersistentStorage(store: PersistentStorage | null): void {
  shared = store;
}

export function storageKey(key: string, tool?: string): string {
  return tool ? `fennowick-${tool}-${key}` : `fennowick-${key}`;
}
