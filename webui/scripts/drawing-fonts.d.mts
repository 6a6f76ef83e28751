import type { Plugin } from "vite";

export function drawingFonts(root: string): Plugin;
