import { Channel } from "../channel";
import { invoke } from "../invoke";

/** A folder a path may be relative to. */
export type BaseDirectory =
  | "Audio"
  | "Cache"
  | "Config"
  | "Data"
  | "LocalData"
  | "Document"
  | "Download"
  | "Picture"
  | "Public"
  | "Video"
  | "Resource"
  | "Temp"
  | "AppConfig"
  | "AppData"
  | "AppLocalData"
  | "AppCache"
  | "AppLog"
  | "Desktop"
  | "Executable"
  | "Font"
  | "Home"
  | "Runtime"
  | "Template";

export interface PathOptions {
  baseDir?: BaseDirectory;
}

export interface WriteOptions extends PathOptions {
  append?: boolean;
  create?: boolean;
  createNew?: boolean;
  mode?: number;
}

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  mtime: number | null;
  atime: number | null;
  birthtime: number | null;
  readonly: boolean;
  mode: number;
  uid: number;
  gid: number;
}

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

export interface WatchEvent {
  kind: "create" | "modify" | "remove" | "rename";
  paths: string[];
}

const encoder = new TextEncoder();

function writeHeaders(path: string, options: WriteOptions | undefined) {
  return { headers: { path: encodeURIComponent(path), options: JSON.stringify(options ?? {}) } };
}

export async function readFile(path: string, options?: PathOptions): Promise<Uint8Array> {
  const answer = await invoke<ArrayBuffer | number[]>("plugin:fs|read_file", { path, options });
  return answer instanceof ArrayBuffer ? new Uint8Array(answer) : Uint8Array.from(answer);
}

export function readTextFile(path: string, options?: PathOptions): Promise<string> {
  return invoke<string>("plugin:fs|read_text_file", { path, options });
}

/** Writes bytes; replacing a file goes through a temporary copy, so a failed write keeps the old content. */
export async function writeFile(path: string, data: Uint8Array | ArrayBuffer, options?: WriteOptions): Promise<void> {
  await invoke("plugin:fs|write_file", data, writeHeaders(path, options));
}

export async function writeTextFile(path: string, text: string, options?: WriteOptions): Promise<void> {
  await invoke("plugin:fs|write_text_file", encoder.encode(text), writeHeaders(path, options));
}

export function exists(path: string, options?: PathOptions): Promise<boolean> {
  return invoke<boolean>("plugin:fs|exists", { path, options });
}

export function stat(path: string, options?: PathOptions): Promise<FileInfo> {
  return invoke<FileInfo>("plugin:fs|stat", { path, options });
}

export function lstat(path: string, options?: PathOptions): Promise<FileInfo> {
  return invoke<FileInfo>("plugin:fs|lstat", { path, options });
}

export function readDir(path: string, options?: PathOptions): Promise<DirEntry[]> {
  return invoke<DirEntry[]>("plugin:fs|read_dir", { path, options });
}

export async function remove(path: string, options?: PathOptions & { recursive?: boolean }): Promise<void> {
  await invoke("plugin:fs|remove", { path, options });
}

export async function rename(oldPath: string, newPath: string): Promise<void> {
  await invoke("plugin:fs|rename", { oldPath, newPath, options: {} });
}

export async function copyFile(fromPath: string, toPath: string): Promise<void> {
  await invoke("plugin:fs|copy_file", { fromPath, toPath, options: {} });
}

/** Reads a text file line by line. */
export async function* readTextFileLines(path: string, options?: PathOptions): AsyncGenerator<string> {
  const rid = await invoke<number>("plugin:fs|read_text_file_lines", { path, options });
  for (;;) {
    const next = await invoke<{ line: string | null; done: boolean }>("plugin:fs|read_text_file_lines_next", { rid });
    if (next.done || next.line === null) return;
    yield next.line;
  }
}

/**
 * Watches files or folders; each change arrives as a WatchEvent (gathered
 * for `delayMs` when given). Answers the function that stops watching.
 */
export async function watch(
  paths: string | string[],
  onEvent: (event: WatchEvent) => void,
  options: PathOptions & { recursive?: boolean; delayMs?: number } = {},
): Promise<() => Promise<void>> {
  const channel = new Channel<WatchEvent>(onEvent);
  const rid = await invoke<number>("plugin:fs|watch", {
    paths: Array.isArray(paths) ? paths : [paths],
    options,
    onEvent: channel,
  });
  return async () => {
    await invoke("plugin:fs|unwatch", { rid });
  };
}
