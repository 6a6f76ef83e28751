// Earlier versions of a text (a tool's input, a document, a note) in the
// key-value history, with the texts themselves in `<namespace>-text`.
import { kvAppend, kvDelete, kvGet, kvHistoryClear, kvHistoryDelete, kvHistoryList, kvHistoryRename, kvSet, type KvHistoryRow } from "./kv";

export interface VersionRecord {
  name: string;
  size: number;
  preview: string;
  hash: string;
  textKey: string;
}

export interface ListedVersion extends VersionRecord {
  id: number;
  createdAt: number;
}

/** 32-bit FNV-1a over UTF-16 code units, hex, a hyphen and the length. */
export function textHash(text: string): string {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return `${h.toString(16)}-${text.length}`;
}

export function textPreview(text: string): string {
  return text.slice(0, 480).replace(/\s+/g, " ").trim().slice(0, 120);
}

function readRecord(row: KvHistoryRow): ListedVersion | null {
  try {
    const record = JSON.parse(row.value) as VersionRecord;
    if (!record || typeof record !== "object" || typeof record.textKey !== "string") return null;
    return { ...record, id: row.id, createdAt: row.created_at };
  } catch {
    return null;
  }
}

// Deleting a key's stored texts goes through its version records, not the
// key's name: after a rename the texts keep their old keys, and another
// document may since have taken that name.
const CLEAR_PAGE = 500;

export class TextHistory {
  readonly textNamespace: string;
  #newest = new Map<string, string | null>();

  constructor(
    readonly namespace: string,
    readonly maxChars: number,
    readonly maxEntries: number,
  ) {
    this.textNamespace = `${namespace}-text`;
  }

  async list(key: string): Promise<ListedVersion[]> {
    const rows = await kvHistoryList(this.namespace, key, this.maxEntries);
    const versions = rows.map(readRecord).filter((v): v is ListedVersion => v !== null);
    this.#newest.set(key, versions[0]?.hash ?? null);
    return versions;
  }

  async save(key: string, text: string, label: string): Promise<boolean> {
    if (text.trim() === "" || text.length > this.maxChars) return false;
    const hash = textHash(text);
    if (!this.#newest.has(key)) await this.list(key);
    if (this.#newest.get(key) === hash) return false;
    const textKey = `${key}::${Date.now()}-${hash}`;
    await kvSet(this.textNamespace, textKey, text);
    const record: VersionRecord = { name: label, size: text.length, preview: textPreview(text), hash, textKey };
    await kvAppend(this.namespace, key, JSON.stringify(record));
    this.#newest.set(key, hash);
    await this.#trim(key);
    return true;
  }

  async #trim(key: string): Promise<void> {
    const rows = await kvHistoryList(this.namespace, key, this.maxEntries + 25);
    for (const row of rows.slice(this.maxEntries)) {
      const record = readRecord(row);
      if (record) await kvDelete(this.textNamespace, record.textKey);
      await kvHistoryDelete(this.namespace, key, row.id);
    }
  }

  load(version: Pick<VersionRecord, "textKey">): Promise<string | null> {
    return kvGet(this.textNamespace, version.textKey);
  }

  async rename(oldKey: string, newKey: string): Promise<void> {
    await kvHistoryRename(this.namespace, oldKey, newKey);
    this.#newest.clear();
  }

  async remove(key: string, version: Pick<ListedVersion, "id" | "textKey">): Promise<void> {
    await kvDelete(this.textNamespace, version.textKey);
    await kvHistoryDelete(this.namespace, key, version.id);
    this.#newest.delete(key);
  }

  async clear(key: string): Promise<void> {
    // Every row of the key, read page by page through deletion: each pass
    // deletes the texts its records name, then the rows themselves.
    for (;;) {
      const rows = await kvHistoryList(this.namespace, key, CLEAR_PAGE);
      if (rows.length === 0) break;
      for (const row of rows) {
        const record = readRecord(row);
        if (record) await kvDelete(this.textNamespace, record.textKey);
        await kvHistoryDelete(this.namespace, key, row.id);
      }
      if (rows.length < CLEAR_PAGE) break;
    }
    await kvHistoryClear(this.namespace, key, null);
    this.#newest.set(key, null);
  }
}

// One history per namespace for the run.
const histories = new Map<string, TextHistory>();

export function textHistory(namespace: string, maxChars: number, maxEntries: number): TextHistory {
  let history = histories.get(namespace);
  if (!history) {
    history = new TextHistory(namespace, maxChars, maxEntries);
    histories.set(namespace, history);
  }
  return history;
}
