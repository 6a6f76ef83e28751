// The Secret Vault's records as they are stored (encrypted) in the
// key-value store, one per path.
export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface HostTime {
  at_ms: number;
  /** How long the host stays allowed; 30 days when absent. */
  days?: number;
  via: "added" | "approved";
}

export interface VaultItem {
  kind: "item";
  value: Json;
  /** JSON Pointers of the Secret parts of `value`; "" is the whole value. */
  secret: string[];
  note: string;
  created_ms: number;
  updated_ms: number;
  hosts?: string[];
  host_times?: Record<string, HostTime>;
}

export interface VaultFolder {
  kind: "folder";
  created_ms: number;
}

export type VaultRecord = VaultItem | VaultFolder;
export type VaultRecords = ReadonlyMap<string, VaultRecord>;

export interface VaultTrashEntry {
  path: string;
  deleted_ms: number;
  item: VaultItem;
}

/** Every change of the vault, as records to set, paths to remove and items to put in the trash. */
export interface VaultPlan {
  set: [string, VaultRecord][];
  remove: string[];
  trash: [string, VaultItem][];
}

export type PlanResult = { ok: true; plan: VaultPlan } | { ok: false; error: string };
export type PlanFunction = (records: VaultRecords) => PlanResult;

export const isItem = (r: VaultRecord | undefined): r is VaultItem => r?.kind === "item";
