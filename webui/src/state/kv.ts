// Thin wrappers of the back end's key-value commands: one `options` record
// with snake_case fields; an absent or empty account id and an absent region
// travel as null (the default scope).
import { invoke } from "../bridge";

export interface KvScope {
  accountId?: string | null;
  region?: string | null;
}

export interface KvEntry {
  key: string;
  account_id: string;
  region: string;
  value: string;
}

export interface KvHistoryRow {
  id: number;
  value: string;
  created_at: number;
  user_arn: string | null;
}

function scope(s: KvScope = {}) {
  return { account_id: s.accountId ? s.accountId : null, region: s.region ?? null };
}

export const kvSet = (namespace: string, key: string, value: string, s?: KvScope) =>
  invoke<null>("kv_set", { options: { namespace, key, ...scope(s), value } });

export const kvGet = (namespace: string, key: string, s?: KvScope) => invoke<string | null>("kv_get", { options: { namespace, key, ...scope(s) } });

export const kvDelete = (namespace: string, key: string, s?: KvScope) => invoke<null>("kv_delete", { options: { namespace, key, ...scope(s) } });

export const kvList = (namespace: string, s?: KvScope) => invoke<KvEntry[]>("kv_list", { options: { namespace, ...scope(s) } });

export const kvAppend = (namespace: string, key: string, value: string, s?: KvScope & { userArn?: string | null }) =>
  invoke<null>("kv_append", { options: { namespace, key, ...scope(s), user_arn: s?.userArn ?? null, value } });

export const kvHistoryList = (namespace: string, key: string, limit: number, s?: KvScope) =>
  invoke<KvHistoryRow[]>("kv_history_list", { options: { namespace, key, ...scope(s), limit } });

export const kvHistoryClear = (namespace: string, key: string, before: number | null = null, s?: KvScope) =>
  invoke<null>("kv_history_clear", { options: { namespace, key, ...scope(s), before } });

export const kvHistoryRename = (namespace: string, from: string, to: string) => invoke<null>("kv_history_rename", { options: { namespace, from, to } });

export const kvHistoryDelete = (namespace: string, key: string, id: number, s?: KvScope) =>
  invoke<boolean>("kv_history_delete", { options: { namespace, key, id, ...scope(s) } });
