// The API Client's response history: per request, the 20 newest responses,
// each an encrypted row of the key-value history, keyed by the file path
// and the request's name ("{path}/~{name}"), or its index when the name is
// not unique in its file.
import { decryptStored, encryptToStored } from "../state/cipher";
import { kvAppend, kvHistoryDelete, kvHistoryList } from "../state/kv";
import type { FilledSecrets } from "./filledSecrets";
import type { RequestFile } from "./requestFile";

export const HISTORY_NAMESPACE = "api-client-history";
const KEPT = 20;
const BODY_KEPT = 524_288;

export interface HistoryEntry {
  method: string;
  url: string;
  status: number;
  statusText: string;
  ms: number | null;
  bytes: number | null;
  contentType: string | null;
  headers: [string, string][];
  body: string | null;
  binary: boolean;
  cut: boolean;
  tests: { passed: number; total: number; error: string | null } | null;
  environment: string | null;
  from: "send" | "run";
}

export interface ListedEntry extends HistoryEntry {
  at: string;
}

export function historyKey(path: string, file: RequestFile, index: number): string {
  const name = file.requests[index]!.name;
  const unique = file.requests.filter((r) => r.name === name).length === 1;
  return unique ? `${path}/~${name}` : `${path}/${index}`;
}

/** Newest first. Rows that do not decrypt are skipped. */
export async function listResponses(key: string, appKey: string, limit: number): Promise<ListedEntry[]> {
  const rows = await kvHistoryList(HISTORY_NAMESPACE, key, limit);
  const out: ListedEntry[] = [];
  for (const row of rows) {
    const text = await decryptStored(row.value, appKey);
    if (text === null) continue;
    try {
      out.push({ ...(JSON.parse(text) as HistoryEntry), at: new Date(row.created_at).toISOString() });
    } catch {
      /* not a row of ours */
    }
  }
  return out;
}

const VOLATILE =
  /^(date|age|expires|last-modified|etag|set-cookie|x-request-id|x-correlation-id|x-amzn-trace-id|traceparent|tracestate|cf-ray|server-timing|x-runtime|x-response-time|cache-control|x-cache|via)$/i;

function lines(body: string | null): string[] {
  if (!body) return [];
  try {
    const sortKeys = (v: unknown): unknown =>
      Array.isArray(v)
        ? v.map(sortKeys)
        : v && typeof v === "object"
          ? Object.fromEntries(
              Object.keys(v)
                .sort()
                .map((k) => [k, sortKeys((v as Record<string, unknown>)[k])]),
            )
          : v;
    return JSON.stringify(sortKeys(JSON.parse(body)), null, 2).split("\n");
  } catch {
    return body.split("\n");
  }
}

/** "Same as last time", or what changed: status, body lines, headers. */
export function summarizeResponseChange(before: HistoryEntry, after: HistoryEntry): string {
  const parts: string[] = [];
  if (before.status !== after.status) parts.push(`status ${before.status} → ${after.status}`);
  const count = (list: string[]) => list.reduce((m, l) => m.set(l, (m.get(l) ?? 0) + 1), new Map<string, number>());
  const a = count(lines(before.body));
  const b = count(lines(after.body));
  let added = 0;
  let removed = 0;
  for (const [line, n] of b) added += Math.max(0, n - (a.get(line) ?? 0));
  for (const [line, n] of a) removed += Math.max(0, n - (b.get(line) ?? 0));
  if (added || removed) parts.push(`body +${added} −${removed}`);
  const stable = (h: [string, string][]) => new Map(h.filter(([n]) => !VOLATILE.test(n)).map(([n, v]) => [n.toLowerCase(), v]));
  const ha = stable(before.headers);
  const hb = stable(after.headers);
  let headers = 0;
  for (const name of new Set([...ha.keys(), ...hb.keys()])) if (ha.get(name) !== hb.get(name)) headers++;
  if (headers) parts.push(`${headers} header${headers === 1 ? "" : "s"}`);
  return parts.length ? `Changed: ${parts.join(", ")}` : "Same as last time";
}

/**
 * Adds a response, every text of it through the call's mask first, and
 * answers how it differs from the one before (null for the first).
 */
export async function addResponse(key: string, appKey: string, given: HistoryEntry, filled: FilledSecrets): Promise<string | null> {
  const previous = (await listResponses(key, appKey, 1))[0] ?? null;
  const entry = filled.maskAll(given);
  const stored: HistoryEntry = { ...entry, body: entry.body === null ? null : entry.body.slice(0, BODY_KEPT) };
  await kvAppend(HISTORY_NAMESPACE, key, await encryptToStored(JSON.stringify(stored), appKey));
  const rows = await kvHistoryList(HISTORY_NAMESPACE, key, KEPT * 2);
  for (const row of rows.slice(KEPT)) await kvHistoryDelete(HISTORY_NAMESPACE, key, row.id);
  return previous ? summarizeResponseChange(previous, stored) : null;
}
