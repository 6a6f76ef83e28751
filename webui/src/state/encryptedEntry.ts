// One encrypted value in the key-value store: how it is named, read (with
// the one-time copy of an older web-storage copy), written and cleared. All
// changes of one entry run through that entry's queue, in call order.
import { errorText, log } from "../bridge";
import { decryptStored, encryptToStored } from "./cipher";
import { kvDelete, kvGet, kvSet } from "./kv";
import { SerialQueues } from "./queue";

export interface EncryptedOptions {
  componentName?: string;
  accountId?: string;
  region?: string;
}

export interface EncryptedEntry {
  namespace: string;
  key: string;
  accountId: string;
  region: string;
  /** Web-storage slot of a copy kept by older releases; none for entries with an account or region. */
  legacyKey: string | null;
  /** Namespace, key, account id and region joined by NUL. */
  id: string;
}

/** Web-storage slot of the key that older releases encrypted with. */
export const OLD_KEY_SLOT = "zvfojvlrx-mamjoellyb-fvl";
/** Every web-storage slot of an older encrypted copy begins so. */
export const LEGACY_PREFIX = "fennowick-encrypted-";

export function encryptedEntry(key: string, options: EncryptedOptions = {}): EncryptedEntry {
  const namespace = `encrypted:${options.componentName || "global"}`;
  const accountId = options.accountId ?? "";
  const region = options.region ?? "";
  const legacyKey = accountId || region ? null : options.componentName ? `${LEGACY_PREFIX}${options.componentName}-${key}` : `${LEGACY_PREFIX}${key}`;
  return { namespace, key, accountId, region, legacyKey, id: [namespace, key, accountId, region].join("\u0000") };
}

/** The entry as log lines name it. */
export const entryLabel = (entry: EncryptedEntry) => entry.id.replaceAll("\u0000", "/");

export const debug = (message: string) => void log.debug(message).catch(() => undefined);

// --- web storage, where older releases kept encrypted copies ---

export type WebSlots = Pick<Storage, "getItem" | "removeItem" | "key" | "length">;

let slotsOverride: WebSlots | null | undefined;

/** For tests: web storage to use instead of the window's (null: none at all). */
export function replaceWebSlots(slots: WebSlots | null | undefined): void {
  slotsOverride = slots;
}

function webSlots(): WebSlots | null {
  if (slotsOverride !== undefined) return slotsOverride;
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readSlot(name: string): string | null {
  try {
    return webSlots()?.getItem(name) ?? null;
  } catch {
    return null;
  }
}

function removeSlot(name: string): void {
  try {
    webSlots()?.removeItem(name);
  } catch {
    /* storage unavailable: nothing to remove */
  }
}

function legacySlotsLeft(): boolean {
  const slots = webSlots();
  if (!slots) return false;
  try {
    for (let i = 0; i < slots.length; i++) if (slots.key(i)?.startsWith(LEGACY_PREFIX)) return true;
  } catch {
    return true;
  }
  return false;
}

/**
 * Drops the old key from web storage once nothing needs it: when the back
 * end adopted it as the application key, or when no older encrypted copy
 * is left to move.
 */
export function forgetOldKey(appKey: string): void {
  const old = readSlot(OLD_KEY_SLOT);
  if (old === null || !appKey) return;
  if (old === appKey || !legacySlotsLeft()) removeSlot(OLD_KEY_SLOT);
}

function forgetLegacyCopy(entry: EncryptedEntry, appKey: string): void {
  if (!entry.legacyKey) return;
  removeSlot(entry.legacyKey);
  forgetOldKey(appKey);
}

// --- queues and listeners ---

const queues = new SerialQueues();
const listeners = new Map<string, Set<(text: string) => void>>();

/** Runs an operation in the entry's queue. */
export const inQueue = <T>(entry: EncryptedEntry, op: () => Promise<T>) => queues.run(entry.id, op);

/** Tells every instance that shows this entry its new JSON text; returns the unsubscribe function. */
export function listenEntry(id: string, listener: (text: string) => void): () => void {
  let set = listeners.get(id);
  if (!set) listeners.set(id, (set = new Set()));
  set.add(listener);
  return () => {
    set.delete(listener);
    if (set.size === 0 && listeners.get(id) === set) listeners.delete(id);
  };
}

export function tellEntry(id: string, text: string): void {
  for (const listener of [...(listeners.get(id) ?? [])]) listener(text);
}

// --- reading, writing, clearing ---

export type ReadOutcome = { kind: "value"; text: string } | { kind: "unreadable" } | { kind: "empty" };

const scopeOf = (entry: EncryptedEntry) => ({ accountId: entry.accountId, region: entry.region });

async function outcomeOf(stored: string, appKey: string): Promise<ReadOutcome> {
  const text = await decryptStored(stored, appKey);
  return text === null ? { kind: "unreadable" } : { kind: "value", text };
}

/** Reads an entry; when it is empty, moves an older web-storage copy into it. */
export async function readEntry(entry: EncryptedEntry, appKey: string): Promise<ReadOutcome> {
  const stored = await kvGet(entry.namespace, entry.key, scopeOf(entry));
  if (stored !== null) {
    const outcome = await outcomeOf(stored, appKey);
    // An older copy left beside a readable value is never read again.
    if (outcome.kind === "value" && entry.legacyKey && readSlot(entry.legacyKey) !== null) forgetLegacyCopy(entry, appKey);
    return outcome;
  }
  if (!entry.legacyKey) return { kind: "empty" };
  const legacy = readSlot(entry.legacyKey);
  if (legacy === null) {
    // Another reader (the move at start-up) may have moved the copy while
    // this one waited for the store: read what it stored.
    const moved = await inQueue(entry, () => kvGet(entry.namespace, entry.key, scopeOf(entry)));
    return moved === null ? { kind: "empty" } : outcomeOf(moved, appKey);
  }

  // The old key is read with the copy: a move running meanwhile removes both.
  const oldKey = readSlot(OLD_KEY_SLOT);
  let plaintext = await decryptStored(legacy, appKey);
  if (plaintext === null && oldKey && oldKey !== appKey) plaintext = await decryptStored(legacy, oldKey);
  if (plaintext === null) {
    const moved = await inQueue(entry, () => kvGet(entry.namespace, entry.key, scopeOf(entry)));
    if (moved !== null) return outcomeOf(moved, appKey);
    debug(`Not copying ${entry.legacyKey} from localStorage: it does not decrypt with either key`);
    return { kind: "empty" };
  }
  const sealed = await encryptToStored(plaintext, appKey);
  return inQueue(entry, async () => {
    const now = await kvGet(entry.namespace, entry.key, scopeOf(entry));
    if (now !== null) {
      // Stored meanwhile: that value wins. One that does not decrypt is
      // reported as such, so that nobody writes over it.
      const outcome = await outcomeOf(now, appKey);
      if (outcome.kind === "value") forgetLegacyCopy(entry, appKey);
      return outcome;
    }
    await kvSet(entry.namespace, entry.key, sealed, scopeOf(entry));
    debug(`Copied ${entry.legacyKey} from localStorage to fennowick.db`);
    forgetLegacyCopy(entry, appKey);
    return { kind: "value", text: plaintext };
  });
}

/** The entries that older releases kept in web storage, by component name and key. */
export const LEGACY_ENTRIES: readonly [string, string][] = [
  ["mcp-server", "token"],
  ["api-client", "environments"],
  ["api-client", "scriptValues"],
  ["object-storage", "object-storage-connections"],
  ["object-storage", "object-storage-form-draft"],
  ["r2", "r2-credentials"],
  ["s3-compatible", "s3-compatible-credentials"],
  ["aws-auth", "aws-credentials"],
  ["sql-workbench", "servers"],
  ["totp-generator", "entries"],
];

/**
 * Moves every older web-storage copy of a known entry into the key-value
 * store at once, so that the copies and the old key leave web storage
 * without waiting for each page to be opened.
 */
export async function moveLegacyCopies(appKey: string): Promise<void> {
  for (const [componentName, key] of LEGACY_ENTRIES) {
    const entry = encryptedEntry(key, { componentName });
    if (entry.legacyKey && readSlot(entry.legacyKey) !== null) {
      await readEntry(entry, appKey).catch((error) => debug(`Failed to move ${entry.legacyKey}: ${errorText(error)}`));
    }
  }
}

/**
 * Writes a JSON text. It takes its place in the entry's queue at once and
 * is encrypted meanwhile, so writes land in call order however long each
 * encryption takes, and each carries the value of the moment it was made.
 */
export function writeEntry(entry: EncryptedEntry, json: string, appKey: string): Promise<void> {
  const sealed = encryptToStored(json, appKey);
  sealed.catch(() => undefined);
  return inQueue(entry, async () => {
    await kvSet(entry.namespace, entry.key, await sealed, scopeOf(entry));
  });
}

/** Removes the entry and any older web-storage copy of it. */
export function clearEntry(entry: EncryptedEntry): Promise<void> {
  if (entry.legacyKey) removeSlot(entry.legacyKey);
  return inQueue(entry, async () => {
    await kvDelete(entry.namespace, entry.key, scopeOf(entry));
  });
}

/** The stored value, parsed, or null when there is none. */
export async function loadEncryptedValue<T = unknown>(key: string, appKey: string, options?: EncryptedOptions): Promise<T | null> {
  const outcome = await readEntry(encryptedEntry(key, options), appKey);
  if (outcome.kind === "unreadable") throw new Error(`The stored ${key} does not decrypt with the current key.`);
  return outcome.kind === "value" ? parseDecrypted<T>(outcome.text, key) : null;
}

/**
 * Parses a decrypted text. The parser's own message quotes the text, so a
 * failure is reported without it: the text may be a secret.
 */
export function parseDecrypted<T>(text: string, what: string): T {
  try {
    return JSON.parse(text) as T;
  } catch {
    throw new Error(`The stored ${what} is not JSON.`);
  }
}

/** Stores a value encrypted and tells the instances that show it. */
export async function saveEncryptedValue(key: string, value: unknown, appKey: string, options?: EncryptedOptions): Promise<void> {
  const entry = encryptedEntry(key, options);
  const text = JSON.stringify(value) ?? "null";
  await writeEntry(entry, text, appKey);
  tellEntry(entry.id, text);
}
