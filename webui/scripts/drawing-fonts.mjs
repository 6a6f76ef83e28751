// Copies the drawing library's fonts into the built assets under /fonts/, so
// the drawing frame never loads a font from a network.
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join, relative } from "node:path";

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [path];
  });
}

export function drawingFonts(root) {
  const fonts = join(root, "node_modules/@excalidraw/excalidraw/dist/prod/fonts");
  return {
    name: "drawing-fonts",
    apply: "build",
    generateBundle() {
      for (const file of files(fonts)) {
        this.emitFile({ type: "asset", fileName: `fonts/${relative(fonts, file)}`, source: readFileSync(file) });
      }
    },
  };
}
