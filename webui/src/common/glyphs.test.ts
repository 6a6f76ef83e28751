// Symbols that many systems draw as an empty box, or that stand where the
// interface draws a line icon: no page may show them as text.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { interfaceSources, SOURCE_ROOT as root } from "./interfaceSources";

const SYMBOLS = /[⧉ⓘ␠␍⌫⇧⇩↩✎⇄⇥↵✦⌕]/u;

describe("drawn symbols", () => {
  it("no interface source shows a symbol the line icons replace", () => {
    const found = interfaceSources().flatMap((path) =>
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
