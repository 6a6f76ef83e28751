import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { thirdPartyNotices } from "./scripts/third-party-notices.mjs";
import { drawingFonts } from "./scripts/drawing-fonts.mjs";

export default defineConfig({
  plugins: [react(), tailwindcss(), thirdPartyNotices(import.meta.dirname), drawingFonts(import.meta.dirname)],
  clearScreen: false,
  server: { port: 5173, strictPort: true },
  build: {
    target: "es2022",
    chunkSizeWarningLimit: 16000,
    rollupOptions: { input: { main: "index.html", excalidraw: "excalidraw.html", print: "print.html" } },
  },
  // Generous limits: the suite also runs beside a full CPU load (scripts/stress-test).
  test: {
    environment: "node",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    testTimeout: 240_000,
    hookTimeout: 240_000,
  },
});
