// One JSON value kept encrypted in the key-value store, as a page shows it:
// the key is checked, the entry read once, and each change written at once
// in the entry's queue. A stored value that does not decrypt is never
// written over. The React hook is a thin layer over this.
import { errorText } from "../bridge";
import { cipher } from "./cipher";
import { clearEntry, debug, entryLabel, listenEntry, parseDecrypted, readEntry, tellEntry, writeEntry, type EncryptedEntry } from "./encryptedEntry";

export interface EncryptedStateView<T> {
  onValue(value: T): void;
  onStatus(status: { loaded: boolean; keyValid: boolean }): void;
}

export class EncryptedStateEntry<T> {
  loaded = false;
  keyValid = false;
  writable = false;
  #value: T;
  #remembered: string | undefined;
  #alive = true;
  #unlisten: () => void;

  constructor(
    readonly entry: EncryptedEntry,
    private defaultValue: T,
    private appKey: string,
    private view: EncryptedStateView<T>,
  ) {
    this.#value = defaultValue;
    this.#unlisten = listenEntry(entry.id, (text) => this.#heard(text));
  }

  get value(): T {
    return this.#value;
  }

  /** Checks the key, then reads the entry; writes the default when the entry was empty. */
  async start(): Promise<void> {
    const label = entryLabel(this.entry);
    if (this.appKey) {
      try {
        this.keyValid = await cipher.verifyKey(this.appKey);
        if (!this.keyValid) debug("Invalid encryption key provided");
      } catch (error) {
        debug(`Failed to verify encryption key: ${errorText(error)}`);
        this.keyValid = false;
      }
    }
    if (!this.#alive) return;
    if (this.keyValid) {
      try {
        const outcome = await readEntry(this.entry, this.appKey);
        if (!this.#alive) return;
        if (outcome.kind === "value") {
          this.#value = parseDecrypted<T>(outcome.text, this.entry.key);
          this.#remembered = outcome.text;
          this.view.onValue(this.#value);
          this.writable = true;
        } else if (outcome.kind === "unreadable") {
          debug(`Keeping ${label} as it is: it does not decrypt with the current key, so it is not overwritten`);
        } else {
          this.writable = true;
        }
      } catch (error) {
        debug(`Failed to load encrypted ${label}: ${errorText(error)}`);
      }
    }
    if (!this.#alive) return;
    this.loaded = true;
    this.view.onStatus({ loaded: true, keyValid: this.keyValid });
    await this.#save();
  }

  /** The setter of a page: refused without a valid key. */
  set(next: T | ((previous: T) => T)): void {
    if (!this.keyValid) {
      debug("Cannot set value: encryption key is invalid");
      return;
    }
    this.#value = typeof next === "function" ? (next as (p: T) => T)(this.#value) : next;
    this.view.onValue(this.#value);
    void this.#save();
  }

  async #save(): Promise<void> {
    if (!this.loaded || !this.keyValid || !this.writable || !this.#alive) return;
    const text = JSON.stringify(this.#value) as string | undefined;
    if (text === undefined || text === this.#remembered) return;
    this.#remembered = text;
    try {
      await writeEntry(this.entry, text, this.appKey);
      tellEntry(this.entry.id, text);
    } catch (error) {
      debug(`Failed to save encrypted ${entryLabel(this.entry)}: ${errorText(error)}`);
    }
  }

  #heard(text: string): void {
    if (!this.#alive || text === this.#remembered) return;
    try {
      const value = JSON.parse(text) as T;
      this.#remembered = text;
      this.#value = value;
      this.view.onValue(value);
    } catch {
      /* not ours to take */
    }
  }

  /** Back to the default: the entry and its older copy are removed; the default is not stored. */
  async clear(): Promise<void> {
    const text = JSON.stringify(this.defaultValue) as string | undefined;
    this.#remembered = text;
    this.#value = this.defaultValue;
    this.view.onValue(this.defaultValue);
    try {
      await clearEntry(this.entry);
      if (text !== undefined) tellEntry(this.entry.id, text);
    } catch (error) {
      debug(`Failed to clear encrypted ${entryLabel(this.entry)}: ${errorText(error)}`);
    }
  }

  dispose(): void {
    this.#alive = false;
    this.#unlisten();
  }
}
