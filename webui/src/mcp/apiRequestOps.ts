// The API Client's saved requests as the back end asks the window about
// them (event `mcp-call`) for the MCP tools: list, read, create, change,
// move and trash request files in the Requests section of the notes
// library. Changes answer {approve} first and are made on the second call;
// credentials written out in full are refused, and reading masks them.
import { invoke } from "../bridge";
import { looksLikeSecretName } from "../common/secretNames";
import { kvHistoryRename } from "../state/kv";
import { parseCurlCommand } from "./curlCommand";
import {
  checkAddresses,
  checkCredentials,
  credentialMask,
  MASK,
  newRequest,
  parseRequestFile,
  checkWritable,
  writeRequestFile,
  writeRequestText,
  type ParsedRequest,
  type RequestFile,
  type RequestHeader,
} from "./requestFile";
import { requestUploads } from "./requestPrep";
import { HISTORY_NAMESPACE, historyKey } from "./responseHistory";
import { text, type Args, type CallContext, type WindowOp } from "./windowOp";
import { trimRun } from "../common/trimRun";

const SECTION = "Requests";
const LIST_LIMIT = 300;

interface NoteEntry {
  path: string;
  name?: string;
  modifiedMs?: number;
}

function required(args: Args, name: string): string {
  const value = text(args, name);
  if (value === null) throw new Error(`${name} is required.`);
  return value;
}

/** Fails unless every part of the path is a plain name inside the section. */
function insideSection(path: string, shown: string): string {
  const parts = path.split("/");
  if (!path || parts.some((p) => p === "" || p === "." || p === "..")) {
    throw new Error(`Not a path inside the Requests folder: ${shown}`);
  }
  return path;
}

/** A request file's path inside the section, ".http" added when missing. */
export function requestPath(raw: string): string {
  const path = insideSection(raw.replace(/^\/+/, ""), raw);
  return /\.(http|rest)$/i.test(path) ? path : `${path}.http`;
}

/** A folder's path inside the section: slashes at both ends removed. */
export function folderPath(raw: string): string {
  return insideSection(trimRun(raw, "/"), raw);
}

/** The text cut after `limit` characters with a note of how many more there were. */
export function cutText(value: string, limit: number): string {
  const chars = [...value];
  if (chars.length <= limit) return value;
  return `${chars.slice(0, limit).join("")}\n… (${(chars.length - limit).toLocaleString("en-US")} more characters)`;
}

const notes = <T>(command: string, context: CallContext, args: Record<string, unknown>) =>
  invoke<T>(command, { root: context.root, section: SECTION, ...args });

export async function readFile(context: CallContext, path: string): Promise<{ text: string; file: RequestFile; modifiedMs: number | null }> {
  const read = await notes<{ content: string; meta?: NoteEntry }>("notes_read", context, { path });
  return { text: read.content, file: parseRequestFile(read.content), modifiedMs: read.meta?.modifiedMs ?? null };
}

function filesChanged(detail: unknown): void {
  if (typeof window !== "undefined") window.dispatchEvent(new CustomEvent("fennowick:api-client-files", { detail }));
}

/** The request the selector names: the first, an index, or a name. */
export function pickRequest(file: RequestFile, selector: string | null): { request: ParsedRequest; index: number } {
  const n = file.requests.length;
  if (selector === null) {
    if (n === 0) throw new Error("The file has 0 request(s); index 0 is past the end.");
    return { request: file.requests[0]!, index: 0 };
  }
  if (/^\d+$/.test(selector)) {
    const index = Number(selector);
    if (index >= n) throw new Error(`The file has ${n} request(s); index ${index} is past the end.`);
    return { request: file.requests[index]!, index };
  }
  const index = file.requests.findIndex((r) => r.name === selector);
  if (index < 0) throw new Error(`No request named "${selector}". In this file: ${file.requests.map((r) => r.name).join(", ")}.`);
  return { request: file.requests[index]!, index };
}

function headersArg(value: unknown): RequestHeader[] | null {
  if (value === null || value === undefined) return null;
  if (!Array.isArray(value)) throw new Error("Give headers as a list of {name, value}.");
  return value.map((h) => {
    const item = (h ?? {}) as { name?: unknown; value?: unknown };
    const name = typeof item.name === "string" ? item.name.trim() : "";
    if (!name) throw new Error("A header's name is required.");
    return { name, value: typeof item.value === "string" ? item.value : "", enabled: true };
  });
}

/** Refuses a file whose header lines the parser could not read: written as parsed, they would be gone. */
function refuseLostLines(file: RequestFile, then: string): void {
  const problems = file.requests.flatMap((r) => r.problems);
  if (problems.length) throw new Error(`${problems.join(" ")} ${then}`);
}

const optionalText = (args: Args, key: string): string | null => (typeof args[key] === "string" ? (args[key] as string) : null);

/** A request as agents see it, with credentials masked. */
function requestView(request: ParsedRequest, index: number, hide: (value: string) => string): Record<string, unknown> {
  const directives: string[] = [];
  if (request.noRedirect) directives.push("no-redirect");
  if (request.insecure) directives.push("insecure");
  if (request.noCookieJar) directives.push("no-cookie-jar");
  if (request.timeoutSec !== null) directives.push(`timeout ${request.timeoutSec}`);
  const view: Record<string, unknown> = {
    index,
    name: request.name,
    method: request.method,
    url: hide(request.url),
    headers: request.headers.map((h) => ({ name: h.name, value: hide(h.value), enabled: h.enabled })),
    body: hide(cutText(request.body, 20_000)),
    directives,
  };
  if (request.problems.length) view.problems = request.problems;
  if (request.preScript !== null) view.pre_request_script = request.preScript;
  if (request.script !== null) view.response_script = request.script;
  if (request.kept.before.length || request.kept.after.length) view.script_files = [...request.kept.before, ...request.kept.after];
  const uploads = requestUploads(request);
  if (uploads.length) view.uploads = uploads;
  return view;
}

const summaryLine = (r: ParsedRequest) => `${r.method} ${r.url} (${r.name})`;

export async function folderFiles(context: CallContext, folder: string | null): Promise<{ folders: string[]; files: string[] }> {
  const [entries, allFolders] = await Promise.all([notes<NoteEntry[]>("notes_list", context, {}), notes<string[]>("notes_folders", context, {})]);
  const under = (p: string) => folder === null || p === folder || p.startsWith(`${folder}/`);
  const byName = new Intl.Collator("en", { numeric: true, sensitivity: "base" });
  const stem = (p: string) => (p.split("/").pop() ?? p).replace(/\.(http|rest)$/i, "");
  const dirOf = (p: string) => (p.includes("/") ? p.slice(0, p.lastIndexOf("/")) : "");
  const paths = entries.map((e) => e.path).filter((p) => (folder === null ? true : p.startsWith(`${folder}/`)));
  // Depth first: a folder's subfolders (by name) before its own files (by name).
  const ordered: string[] = [];
  const visit = (dir: string) => {
    const subfolders = new Set<string>();
    for (const p of paths) {
      const d = dirOf(p);
      if (d !== dir && (dir === "" || d.startsWith(`${dir}/`))) subfolders.add(d.slice(dir ? dir.length + 1 : 0).split("/")[0]!);
    }
    for (const sub of [...subfolders].sort(byName.compare)) visit(dir ? `${dir}/${sub}` : sub);
    ordered.push(...paths.filter((p) => dirOf(p) === dir).sort((a, b) => byName.compare(stem(a), stem(b))));
  };
  visit(folder ?? "");
  return { folders: allFolders.filter(under), files: ordered };
}

/** Saves a new request file once the user approved it; asks first. */
async function saveNewFile(context: CallContext, args: Args, path: string, file: RequestFile, content: string, title: string) {
  if (file.requests.length === 0) {
    throw new Error("No request found: give method and url, or .http text with a request line such as GET https://…");
  }
  checkAddresses(file);
  checkCredentials(file);
  if (args.approved !== true) return { approve: `${title}\n\nFile: Requests/${path}\n${cutText(content, 1_500)}` };
  const created = await notes<NoteEntry>("notes_create", context, { path, content, openExisting: false });
  filesChanged({ changed: [created.path] });
  return { saved: created.path, requests: file.requests.map(summaryLine) };
}

export const apiRequestOps: Record<string, WindowOp> = {
  async api_list_requests(args, context) {
    const raw = text(args, "folder");
    const folder = raw === null ? null : folderPath(raw);
    const { folders, files } = await folderFiles(context, folder);
    const taken = files.slice(0, LIST_LIMIT);
    const listed = await Promise.all(
      taken.map(async (path) => {
        try {
          const { file } = await readFile(context, path);
          const hide = credentialMask(file);
          return { path, requests: file.requests.map((r) => ({ name: r.name, method: r.method, url: hide(r.url) })) };
        } catch (error) {
          return { path, error: error instanceof Error ? error.message : String(error) };
        }
      }),
    );
    const out: Record<string, unknown> = { folders, files: listed };
    if (files.length >= LIST_LIMIT) out.note = "Only the first 300 files are listed; pass a folder to narrow it.";
    return out;
  },

  async api_read_request(args, context) {
    const path = requestPath(required(args, "path"));
    const { text: content, file } = await readFile(context, path);
    const hide = credentialMask(file);
    return {
      path,
      variables: file.variables.map(([name, value]) => ({
        name,
        value: looksLikeSecretName(name) ? MASK : hide(value),
      })),
      requests: file.requests.map((r, i) => requestView(r, i, hide)),
      text: cutText(hide(content), 50_000),
    };
  },

  async api_create_request(args, context) {
    const path = requestPath(required(args, "path"));
    const raw = text(args, "text");
    let file: RequestFile;
    if (raw !== null) {
      file = parseRequestFile(optionalText(args, "text")!);
      refuseLostLines(file, "Nothing was saved.");
    } else {
      const request = newRequest(text(args, "name") ?? (path.split("/").pop() ?? path).replace(/\.(http|rest)$/i, ""));
      request.method = (text(args, "method") ?? "GET").toUpperCase();
      const url = text(args, "url");
      if (url === null) throw new Error("url is required.");
      request.url = url;
      request.headers = headersArg(args.headers) ?? [];
      request.body = optionalText(args, "body") ?? "";
      checkWritable(request);
      file = { variables: [], requests: [request] };
    }
    const content = raw !== null ? optionalText(args, "text")! : writeRequestFile(file);
    return saveNewFile(context, args, path, file, content, "Save a new request file?");
  },

  async api_import_curl(args, context) {
    const curl = required(args, "curl");
    const path = requestPath(required(args, "path"));
    const { request, ignored } = parseCurlCommand(curl);
    request.name = (path.split("/").pop() ?? path).replace(/\.(http|rest)$/i, "");
    checkWritable(request);
    const file: RequestFile = { variables: [], requests: [request] };
    const title = `Save this curl command as a request?${ignored.length ? ` (left out: ${ignored.join(" ")})` : ""}`;
    return saveNewFile(context, args, path, file, writeRequestFile(file), title);
  },

  async api_update_request(args, context) {
    const path = requestPath(required(args, "path"));
    const { file, modifiedMs } = await readFile(context, path);
    const adding = args.add === true;
    let index: number;
    let request: ParsedRequest;
    let before: ParsedRequest | null = null;
    if (adding) {
      request = newRequest(text(args, "name") ?? "New request");
      index = file.requests.length;
    } else {
      const picked = pickRequest(file, text(args, "request"));
      before = picked.request;
      request = structuredClone(picked.request);
      index = picked.index;
    }
    const name = text(args, "name");
    if (name !== null) request.name = name;
    const method = text(args, "method");
    if (method !== null) request.method = method.toUpperCase();
    const url = text(args, "url");
    if (url !== null) request.url = url;
    const headers = headersArg(args.headers);
    if (headers) {
      request.headers = headers;
      request.problems = [];
      request.badLines = [];
    }
    const body = optionalText(args, "body");
    if (body !== null) request.body = body;
    const script = optionalText(args, "script");
    if (script !== null) request.script = script;
    const preScript = optionalText(args, "pre_script");
    if (preScript !== null) request.preScript = preScript;
    if (adding && !request.url) throw new Error("A new request needs a url.");
    checkWritable(request);
    if (!adding && file.requests.some((r, i) => i !== index && r.name === request.name)) {
      throw new Error(`The file already has a request named "${request.name}".`);
    }
    const changed: RequestFile = { variables: file.variables, requests: [...file.requests] };
    changed.requests[index] = request;
    refuseLostLines(changed, `Writing Requests/${path} again would lose them: give the request's headers to replace them.`);
    checkAddresses(changed);
    checkCredentials(changed);
    if (args.approved !== true) {
      return {
        approve: before
          ? `Change "${before.name}" in Requests/${path}?\n\nNow:\n${cutText(writeRequestText(before), 1_200)}\n\nAfter:\n${cutText(writeRequestText(request), 1_200)}`
          : `Add a request to Requests/${path}?\n\n${cutText(writeRequestText(request), 1_500)}`,
      };
    }
    try {
      await notes("notes_write", context, { path, content: writeRequestFile(changed), expectedModifiedMs: modifiedMs });
    } catch (error) {
      const message = error instanceof Error ? error.message : String(error);
      throw new Error(`Requests/${path} changed while you waited (${message}). Read it again and repeat the change.`);
    }
    if (before && before.name !== request.name) {
      // The responses follow the request to its new name; failures are ignored.
      await kvHistoryRename(HISTORY_NAMESPACE, historyKey(path, file, index), historyKey(path, changed, index)).catch(() => undefined);
    }
    filesChanged({ changed: [path] });
    const hide = credentialMask(changed);
    return { saved: path, request: requestView(request, index, hide) };
  },

  async api_move_request(args, context) {
    const fromRaw = required(args, "from");
    const toRaw = required(args, "to");
    const folders = await notes<string[]>("notes_folders", context, {});
    const trimmed = trimRun(fromRaw, "/");
    const isFolder = folders.includes(trimmed);
    const from = isFolder ? folderPath(fromRaw) : requestPath(fromRaw);
    const to = isFolder ? folderPath(toRaw) : requestPath(toRaw);
    if (args.approved !== true) {
      return {
        approve: `Move ${isFolder ? "a folder" : "a request"} in the API Client?\n\nFrom: Requests/${from}\nTo: Requests/${to}`,
      };
    }
    const moved = isFolder
      ? await notes<string>("notes_rename_folder", context, { from, to })
      : (await notes<NoteEntry>("notes_rename", context, { from, to })).path;
    await kvHistoryRename(HISTORY_NAMESPACE, from, moved).catch(() => undefined);
    filesChanged({ moved: { from, to: moved } });
    return { moved: { from, to: moved } };
  },

  async api_delete_request(args, context) {
    const path = requestPath(required(args, "path"));
    await readFile(context, path);
    if (args.approved !== true) {
      return {
        approve: `Move a request to the trash? It can be brought back from the Requests folder's .trash.\n\nFile: Requests/${path}`,
      };
    }
    await notes("notes_trash", context, { path });
    filesChanged({ removed: [path] });
    return { trashed: path };
  },
};
