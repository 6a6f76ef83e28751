// Symbols that many systems draw as an empty box, or that stand where the
// interface draws a line icon: no page may show them as text.
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

const SYMBOLS = /[⧉ⓘ␠␍⌫⇧⇩↩✎⇄⇥↵✦⌕]/u;
const root = new URL("..", import.meta.url).pathname;

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return sources(path);
    return /\.tsx?$/.test(e.name) && !/\.test\.tsx?$/.test(e.name) ? [path] : [];
  });
}

describe("drawn symbols", () => {
  it("no interface source shows a symbol the line icons replace", () => {
    const found = sources(root).flatMap((path) =>
      readFileSync(path, "utf8")
        .split("\n")
        .map((line, i) => ({ line, at: `${path.slice(root.length)}:${i + 1}` }))
        .filter(({ line }) => SYMBOLS.test(line) && !/^\s*(\/\/|\*|\/\*)/.test(line))
        // Apple keyboards print the shortcut marks; only Apple systems are shown them.
        .filter(({ at }) => !at.startsWith("common/platform.ts:"))
        .map(({ at, line }) => `${at}: ${line.trim().slice(0, 80)}`),
    );
    expect(found).toEqual([]);
  });
});
