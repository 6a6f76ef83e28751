// The interface's own source files, for the tests that read every page's
// source as text (symbols it may not show, classes it may not use alone).
import { readdirSync } from "node:fs";
import { join } from "node:path";

/** The folder of the interface sources, ending in a slash. */
export const SOURCE_ROOT = new URL("..", import.meta.url).pathname;

/** Every .ts and .tsx file under `dir`, tests left out. */
export function interfaceSources(dir = SOURCE_ROOT): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return interfaceSources(path);
    return /\.tsx?$/.test(e.name) && !/\.test\.tsx?$/.test(e.name) ? [path] : [];
  });
}
