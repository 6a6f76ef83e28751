// One JSON value kept in the back end's key-value store: loaded with retries,
// saved 300 ms after the last change, reloaded when the back end announces a
// change of exactly this entry. The React hook is a thin layer over this.
import { errorText, log, type KvChanged } from "../bridge";
import { kvDelete, kvGet, kvSet } from "./kv";

export interface KvStateScope {
  namespace: string;
  key: string;
  accountId: string;
  region: string;
}

export const SAVE_DELAY_MS = 300;
const LOAD_TRIES = 4;

const debug = (message: string) => void log.debug(message).catch(() => undefined);
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const label = (s: KvStateScope) => `${s.namespace}/${s.key}/${s.accountId}/${s.region}`;

export function sameScope(s: KvStateScope, e: KvChanged): boolean {
  return e.namespace === s.namespace && e.key === s.key && e.accountId === s.accountId && e.region === s.region;
}

export class KvStateEntry<T> {
  loaded = false;
  readable = false;
  #value: T;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #alive = true;
  #kvScope;

  constructor(
    readonly scope: KvStateScope,
    defaultValue: T,
    private onValue: (value: T) => void,
    private onLoaded: () => void,
  ) {
    this.#value = defaultValue;
    this.#kvScope = { accountId: scope.accountId, region: scope.region };
  }

  get value(): T {
    return this.#value;
  }

  async load(): Promise<void> {
    const s = this.scope;
    for (let attempt = 1; attempt <= LOAD_TRIES && this.#alive; attempt++) {
      try {
        const text = await kvGet(s.namespace, s.key, this.#kvScope);
        if (!this.#alive) return;
        if (text !== null) this.#value = JSON.parse(text) as T;
        this.readable = true;
        break;
      } catch (error) {
        debug(`Failed to load sqlite kv ${label(s)} (attempt ${attempt}): ${errorText(error)}`);
        await sleep(250 * 2 ** (attempt - 1));
      }
    }
    if (!this.#alive) return;
    this.loaded = true;
    this.onValue(this.#value);
    this.onLoaded();
    this.change(this.#value);
  }

  /** A new value: saved after the pause, while the entry is loaded and readable. */
  change(value: T): void {
    this.#value = value;
    if (!this.loaded || !this.readable || !this.#alive) return;
    this.#cancel();
    this.#timer = setTimeout(() => {
      this.#timer = null;
      void this.#save();
    }, SAVE_DELAY_MS);
  }

  #cancel(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }

  async #save(): Promise<void> {
    const text = this.#value === undefined ? undefined : (JSON.stringify(this.#value) as string | undefined);
    if (text === undefined) return;
    try {
      await kvSet(this.scope.namespace, this.scope.key, text, this.#kvScope);
    } catch (error) {
      debug(`Failed to save sqlite kv ${label(this.scope)}: ${errorText(error)}`);
    }
  }

  /** Makes a waiting save at once (window unload, hook dropped). */
  flush(): void {
    if (this.#timer === null) return;
    this.#cancel();
    void this.#save();
  }

  async reload(event: KvChanged): Promise<void> {
    if (!sameScope(this.scope, event) || !this.#alive) return;
    this.#cancel();
    try {
      const text = await kvGet(this.scope.namespace, this.scope.key, this.#kvScope);
      if (text === null || !this.#alive) return;
      const value = JSON.parse(text) as T;
      this.onValue(value);
      this.change(value);
    } catch (error) {
      debug(`Failed to reload sqlite kv ${this.scope.namespace}/${this.scope.key}: ${errorText(error)}`);
    }
  }

  async clear(defaultValue: T): Promise<void> {
    this.#cancel();
    try {
      await kvDelete(this.scope.namespace, this.scope.key, this.#kvScope);
    } catch (error) {
      debug(`Failed to clear sqlite kv ${label(this.scope)}: ${errorText(error)}`);
    }
    this.onValue(defaultValue);
    this.change(defaultValue);
  }

  dispose(): void {
    this.flush();
    this.#alive = false;
  }
}
