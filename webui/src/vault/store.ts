// The vault in the window: every record decrypted into memory once, every
// change a plan applied through one queue, so that each plan sees the
// records the previous write left. Records are stored encrypted with the
// application key, one key-value entry per path.
import { openTool } from "../common/openTool";
import { decryptStored, encryptToStored } from "../state/cipher";
import { debug } from "../state/encryptedEntry";
import { kvDelete, kvGet, kvList, kvSet } from "../state/kv";
import { SerialQueues } from "../state/queue";
import { planRestore } from "./plans";
import type { PlanFunction, VaultItem, VaultRecord, VaultRecords, VaultTrashEntry } from "./types";

export const VAULT_NAMESPACE = "encrypted:vault";
export const TRASH_NAMESPACE = "encrypted:vault-trash";

export interface VaultState {
  records: VaultRecords;
  /** Stored keys whose value does not decrypt or is not a record: never overwritten. */
  unreadable: readonly string[];
  loaded: boolean;
}

export interface ListedTrashEntry extends VaultTrashEntry {
  id: string;
}

let state: VaultState = { records: new Map(), unreadable: [], loaded: false };
const subscribers = new Set<(state: VaultState) => void>();
const queue = new SerialQueues();
const inQueue = <T>(op: () => Promise<T>) => queue.run("vault", op);

function publish(next: VaultState): VaultState {
  state = next;
  for (const fn of [...subscribers]) fn(state);
  return state;
}

export const getVaultState = () => state;

export function getVaultItem(path: string): VaultItem | undefined {
  const r = state.records.get(path);
  return r?.kind === "item" ? r : undefined;
}

export function subscribeVault(listener: (state: VaultState) => void): () => void {
  subscribers.add(listener);
  return () => void subscribers.delete(listener);
}

/** For tests: back to an empty vault that has not been read. */
export function resetVault(): void {
  state = { records: new Map(), unreadable: [], loaded: false };
  subscribers.clear();
  pendingOpen = null;
}

async function decryptJson(stored: string, appKey: string): Promise<unknown> {
  const text = await decryptStored(stored, appKey);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

const isRecord = (v: unknown): v is VaultRecord => !!v && typeof v === "object" && ((v as VaultRecord).kind === "item" || (v as VaultRecord).kind === "folder");

export function loadVault(appKey: string): Promise<VaultState> {
  return inQueue(async () => {
    const rows = await kvList(VAULT_NAMESPACE);
    const records = new Map<string, VaultRecord>();
    const unreadable: string[] = [];
    for (const row of rows) {
      const record = await decryptJson(row.value, appKey);
      if (isRecord(record)) records.set(row.key, record);
      else unreadable.push(row.key);
    }
    if (unreadable.length) debug(`Vault: ${unreadable.length} row(s) do not decrypt and are kept as they are`);
    return publish({ records, unreadable, loaded: true });
  });
}

export function writeVault(appKey: string, planFn: PlanFunction): Promise<VaultState> {
  return inQueue(async () => {
    if (!state.loaded) throw new Error("The vault has not been read yet.");
    const result = planFn(state.records);
    if (!result.ok) throw new Error(result.error);
    const { set, remove, trash } = result.plan;
    const blocked = [...set.map(([p]) => p), ...remove].find((p) => state.unreadable.includes(p));
    if (blocked) throw new Error(`${blocked} is stored but does not decrypt, so it is left as it is.`);

    const deletedMs = Date.now();
    for (const [path, item] of trash) {
      const entry: VaultTrashEntry = { path, deleted_ms: deletedMs, item };
      await kvSet(TRASH_NAMESPACE, `${deletedMs}:${path}`, await encryptToStored(JSON.stringify(entry), appKey));
    }
    for (const [path, record] of set) {
      await kvSet(VAULT_NAMESPACE, path, await encryptToStored(JSON.stringify(record), appKey));
    }
    const setPaths = new Set(set.map(([p]) => p));
    for (const path of remove) if (!setPaths.has(path)) await kvDelete(VAULT_NAMESPACE, path);

    const records = new Map(state.records);
    for (const path of remove) records.delete(path);
    for (const [path, record] of set) records.set(path, record);
    return publish({ ...state, records });
  });
}

const isTrashEntry = (v: unknown): v is VaultTrashEntry =>
  !!v && typeof v === "object" && typeof (v as VaultTrashEntry).path === "string" && isRecord((v as VaultTrashEntry).item);

export async function listVaultTrash(appKey: string): Promise<ListedTrashEntry[]> {
  const rows = await kvList(TRASH_NAMESPACE);
  const entries: ListedTrashEntry[] = [];
  for (const row of rows) {
    const entry = await decryptJson(row.value, appKey);
    if (isTrashEntry(entry)) entries.push({ ...entry, id: row.key });
  }
  return entries.sort((a, b) => b.deleted_ms - a.deleted_ms);
}

export async function restoreFromTrash(appKey: string, id: string, path?: string): Promise<VaultState> {
  const stored = await kvGet(TRASH_NAMESPACE, id);
  const entry = stored === null ? undefined : await decryptJson(stored, appKey);
  if (!isTrashEntry(entry)) throw new Error("That item is no longer in the trash.");
  const next = await writeVault(appKey, planRestore(entry.item, path ?? entry.path));
  await kvDelete(TRASH_NAMESPACE, id);
  return next;
}

export const purgeTrashEntry = (id: string) => kvDelete(TRASH_NAMESPACE, id);

// --- opening an item in My Secrets ---

let pendingOpen: string | null = null;
const openListeners = new Set<(path: string) => void>();

/** Asks My Secrets to show the item; the page takes the request once. */
export function openVaultItem(path: string): void {
  pendingOpen = path;
  for (const fn of [...openListeners]) fn(path);
  openTool({ tool: "secret-vault" });
}

export function takeVaultItemRequest(): string | null {
  const path = pendingOpen;
  pendingOpen = null;
  return path;
}

export function onVaultItemRequest(listener: (path: string) => void): () => void {
  openListeners.add(listener);
  return () => void openListeners.delete(listener);
}

/** The store's operations as one object, for callers that pass it around. */
export const VaultStore = {
  loadVault,
  writeVault,
  listVaultTrash,
  restoreFromTrash,
  purgeTrashEntry,
  getVaultState,
  getVaultItem,
  subscribeVault,
  openVaultItem,
  takeVaultItemRequest,
  onVaultItemRequest,
};
