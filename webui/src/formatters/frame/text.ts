// Pure helpers of the formatter page frame: file names, sizes, line counts,
// the sample counter and the ages shown in the history.
import { trimRun } from "../../common/trimRun";

/** Inputs longer than this are over the limit of the formatter pages. */
export const INPUT_LIMIT = 10_485_760;

const STAMP_TAIL = /-(\d{8}-\d{6}|\d{4}-\d{2}-\d{2}-\d{2}-\d{2})$/;

function cleanPart(part: string): string {
  let s = part
    // eslint-disable-next-line no-control-regex
    .replace(/[\\/:*?"<>|\u0000-\u001f\u007f]+/g, "-")
    .replace(/\s+/g, " ")
    .replace(/-+/g, "-");
  s = trimRun(trimRun(s, "-. ").replace(STAMP_TAIL, ""), "-. ", "end");
  return s;
}

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

export function fileStamp(now: Date): string {
  return `${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}-${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}`;
}

/** "<parts>-<YYYYMMDD-HHMMSS>.<ext>" in local time, each part made safe for a file name. */
export function defaultFileName(parts: string | readonly string[], extension: string, now: Date = new Date()): string {
  const list = (typeof parts === "string" ? [parts] : parts).map(cleanPart).filter((p) => p !== "");
  const ext = extension.replace(/^\./, "");
  return `${[...list, fileStamp(now)].join("-")}.${ext}`;
}

/** What a page's Save button offers: a stamped name (or a fixed `fileName`) and the dialog's filter. */
export interface SaveSpec {
  name: string | readonly string[];
  extension: string;
  filterName: string;
  title?: string;
  /** The filter's extensions when more than the default one; "*" lets any file through. */
  filterExtensions?: readonly string[];
  /** A conventional name (Dockerfile, .env) proposed as it is, without a time stamp. */
  fileName?: string;
}

export function saveDialogOptions(save: SaveSpec, now: Date = new Date()): { defaultName: string; filter: { name: string; extensions: string[] } } {
  return {
    defaultName: save.fileName ?? defaultFileName(save.name, save.extension, now),
    filter: { name: save.filterName, extensions: [...(save.filterExtensions ?? [save.extension.replace(/^\./, "")])] },
  };
}

export function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      bytes += 4;
      i++;
    } else bytes += 3;
  }
  return bytes;
}

export function sizeLabel(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

export function lineCount(text: string): number {
  if (text === "") return 0;
  let lines = 1;
  for (let i = text.indexOf("\n"); i !== -1; i = text.indexOf("\n", i + 1)) lines++;
  return lines;
}

export function linesLabel(text: string): string {
  const n = lineCount(text);
  return `${n.toLocaleString("en-US")} ${n === 1 ? "line" : "lines"}`;
}

/** The sample a click loads and the counter after it, cycling through the list. */
export function nextSample(counter: number, count: number): { index: number; counter: number } {
  const index = count === 0 ? 0 : ((counter % count) + count) % count;
  return { index, counter: count === 0 ? 0 : (index + 1) % count };
}

export function timeAgo(then: number, now: number = Date.now()): string {
  const seconds = Math.max(0, Math.round((now - then) / 1000));
  const unit = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"} ago`;
  if (seconds < 45) return "just now";
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return unit(minutes, "minute");
  const hours = Math.round(minutes / 60);
  if (hours < 24) return unit(hours, "hour");
  const days = Math.round(hours / 24);
  if (days < 30) return unit(days, "day");
  const months = Math.round(days / 30);
  if (months < 12) return unit(months, "month");
  return unit(Math.round(days / 365), "year");
}

/** The hint at the top of the History panel. */
export function historyHint(maxEntries: number, maxChars: number): string {
  return `Kept on this computer when the input is replaced and while you edit: the last ${maxEntries}, for documents up to ${sizeLabel(maxChars)}.`;
}
