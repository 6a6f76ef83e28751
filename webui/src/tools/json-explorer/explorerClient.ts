// The large JSON inspector's commands, one function each.
import { invoke } from "../../bridge";

export type LargeSource = { kind: "local"; path: string } | { kind: "url"; url: string };
export type Layout = "2" | "4" | "tab" | "minify";

export interface ContextLine {
  line: number;
  text: string;
  startColumn: number;
  clippedAfter: number;
}

export interface Validation {
  valid: boolean;
  elapsedMs: number;
  topLevel?: string | null;
  error?: { line: number; column: number; message: string; context?: ContextLine[] } | null;
}

export interface DocStatus {
  id: string;
  phase: string;
  bytesDone: number;
  bytesTotal: number;
  path: string;
  name: string;
  url: string | null;
  size: number;
  validation: Validation | null;
  output: { bytes: number; lines: number; layout: string; elapsedMs: number } | null;
  jsonl: { path: string; lines: number } | null;
  error: string | null;
}

export interface LineText {
  text: string;
  clipped: number;
}

export type PathSegment = string | number;

export interface InspectedChild {
  key: PathSegment | null;
  kind: string;
  bytes: number;
  line: number;
  preview: string;
}

export interface InspectedNode {
  path: PathSegment[];
  ancestors: number[];
  kind: string;
  startLine: number;
  endLine: number;
  start: number;
  end: number;
  text: string | null;
  childCount: number;
  children: InspectedChild[];
  elapsedMs: number;
}

export interface SearchHit {
  line: number;
  preview: string;
  matchStart: number;
  matchLen: number;
}

export interface SearchResult {
  hits: SearchHit[];
  total: number;
  capped: boolean;
  elapsedMs: number;
}

export const explorerClient = {
  open: (source: LargeSource, layout: string, limit: number) =>
    invoke<string>("json_large_open", {
      source: source.kind === "local" ? { kind: "local", path: source.path } : { kind: "url", url: source.url },
      layout,
      smallLimit: limit,
    }),
  openText: (text: string, layout: string) => invoke<string>("json_large_open", { source: { kind: "text", text }, layout, smallLimit: 0 }),
  status: (id: string) => invoke<DocStatus>("json_large_status", { id }),
  reformat: (id: string, layout: string) => invoke<null>("json_large_reformat", { id, layout }),
  readLines: (id: string, start: number, count: number) => invoke<LineText[]>("json_large_read_lines", { id, start, count }),
  save: (id: string, dest: string) => invoke<number>("json_large_save", { id, dest }),
  toJsonl: (id: string, dest: string) => invoke<null>("json_large_to_jsonl", { id, dest }),
  cancel: (id: string) => invoke<null>("json_large_cancel", { id }),
  close: (id: string) => invoke<null>("json_large_close", { id }),
  inspect: (id: string, line: number, maxText: number, maxChildren: number) => invoke<InspectedNode>("json_large_inspect", { id, line, maxText, maxChildren }),
  search: (id: string, query: string, caseSensitive: boolean, maxHits: number) =>
    invoke<SearchResult>("json_large_search", { id, query, caseSensitive, maxHits }),
  saveRange: (id: string, from: number, to: number, dest: string) => invoke<number>("json_large_save_range", { id, from, to, dest }),
  readText: (path: string, maxBytes: number) => invoke<string>("json_read_text", { path, maxBytes }),
  fileSize: (path: string) => invoke<number>("json_file_size", { path }),
};

export type ExplorerClient = typeof explorerClient;
