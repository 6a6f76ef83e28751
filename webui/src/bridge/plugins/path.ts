import type { BaseDirectory } from "./fs";
import { invoke } from "../invoke";

export type { BaseDirectory };

/** A named folder, with `path` joined to it. */
export function resolveDirectory(directory: BaseDirectory, path?: string): Promise<string> {
  return invoke<string>("plugin:path|resolve_directory", { directory, path: path ?? null });
}

export const homeDir = () => resolveDirectory("Home");
export const downloadDir = () => resolveDirectory("Download");
export const documentDir = () => resolveDirectory("Document");
export const desktopDir = () => resolveDirectory("Desktop");
export const appDataDir = () => resolveDirectory("AppData");
export const appCacheDir = () => resolveDirectory("AppCache");
export const appLogDir = () => resolveDirectory("AppLog");
export const tempDir = () => resolveDirectory("Temp");

export const join = (...paths: string[]) => invoke<string>("plugin:path|join", { paths });
export const resolve = (...paths: string[]) => invoke<string>("plugin:path|resolve", { paths });
export const normalize = (path: string) => invoke<string>("plugin:path|normalize", { path });
export const dirname = (path: string) => invoke<string>("plugin:path|dirname", { path });
export const basename = (path: string, ext?: string) => invoke<string>("plugin:path|basename", { path, ext: ext ?? null });
/** The extension without its dot; fails for a name without one. */
export const extname = (path: string) => invoke<string>("plugin:path|extname", { path });
export const isAbsolute = (path: string) => invoke<boolean>("plugin:path|is_absolute", { path });
