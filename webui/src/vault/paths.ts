// Vault paths: /a/b/c, at most 10 parts of 1 to 64 letters, digits, _ - and .
import type { VaultRecords } from "./types";

const MAX_PARTS = 10;
const MAX_NAME = 64;

/** The first rule a path breaks, as a sentence, or null when it is a good path. */
export function validateVaultPath(path: string): string | null {
  if (!path.startsWith("/")) return "A vault path starts with /, e.g. /s3/dev.";
  if (path === "/") return "Name the item, e.g. /s3/dev.";
  if (path.endsWith("/")) return "A vault path does not end with /.";
  const parts = path.slice(1).split("/");
  if (parts.length > MAX_PARTS) return "At most 10 levels.";
  for (const part of parts) {
    if (part === "") return "A vault path has no empty part (//).";
    if (part === "." || part === "..") return "A name cannot be . or ..";
    if (part.length > MAX_NAME) return "A name has at most 64 characters.";
    if (!/^[A-Za-z0-9_.-]+$/.test(part)) return `"${part}": names use letters, digits, _ - and . only.`;
  }
  return null;
}

export function parentPath(path: string): string {
  const cut = path.lastIndexOf("/");
  return cut <= 0 ? "/" : path.slice(0, cut);
}

export const lastName = (path: string) => path.slice(path.lastIndexOf("/") + 1);

export const joinPath = (folder: string, name: string) => (folder === "/" ? `/${name}` : `${folder}/${name}`);

/** Whether a path is the folder itself or lies inside it. */
export const isUnder = (path: string, folder: string) => folder === "/" || path === folder || path.startsWith(`${folder}/`);

/** Strictly inside the folder. */
export const isInside = (path: string, folder: string) => path !== folder && isUnder(path, folder);

/** The parent folders of a path, top down, "/" left out. */
export function ancestors(path: string): string[] {
  const parts = path.split("/").slice(1, -1);
  return parts.map((_, i) => `/${parts.slice(0, i + 1).join("/")}`);
}

/** "/", every ancestor of every stored path and every folder record, sorted. */
export function vaultFolders(records: VaultRecords): string[] {
  const folders = new Set<string>(["/"]);
  for (const [path, record] of records) {
    for (const a of ancestors(path)) folders.add(a);
    if (record.kind === "folder") folders.add(path);
  }
  return [...folders].sort();
}

/** Records stored at or inside a path. */
export const pathsUnder = (records: VaultRecords, path: string) => [...records.keys()].filter((p) => isUnder(p, path));

/** Something is at the path: a record, or records inside it (a folder). */
export const pathExists = (records: VaultRecords, path: string) => pathsUnder(records, path).length > 0;
