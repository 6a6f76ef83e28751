// Lint rules for the interface: TypeScript's recommended set and React's hook
// rules over src/, plain JavaScript rules over the browser tests, and the
// interface's layers: no import circle, the shell (the page registry and
// the window's frame) on top, so that nothing below it imports it, and the
// tool pages beside each other: a tool folder imports its own modules and
// the shared folders only, and nothing under the tools but the shell imports
// a tool. Every pattern over user text runs in linear time: the regexp
// plugin refuses one that backtracks over a long input.
import { readdirSync } from "node:fs";
import js from "@eslint/js";
import { createNodeResolver, importX } from "eslint-plugin-import-x";
import reactHooks from "eslint-plugin-react-hooks";
import regexp from "eslint-plugin-regexp";
import globals from "globals";
import tseslint from "typescript-eslint";

const dirsOf = (path) =>
  readdirSync(new URL(path, import.meta.url), { withFileTypes: true })
    .filter((e) => e.isDirectory())
    .map((e) => e.name);

// What more than one tool uses: the shared modules and the Kubernetes
// builders' frame.
const SHARED_TOOL_DIRS = ["shared", "kubernetes"];
const TOOL_DIRS = dirsOf("./src/tools").filter((d) => !SHARED_TOOL_DIRS.includes(d));
const toolZones = TOOL_DIRS.map((tool) => ({
  target: `./src/tools/${tool}`,
  from: "./src/tools",
  except: [`./${tool}`, ...SHARED_TOOL_DIRS.map((d) => `./${d}`)],
  message: "A tool imports only its own folder, tools/shared and tools/kubernetes: move what two tools use into one of those.",
}));
// The shared folders serve the tools; only their tests, which check many
// tools' output together, reach into a tool.
const sharedZones = SHARED_TOOL_DIRS.map((dir) => ({
  target: `./src/tools/${dir}`,
  from: "./src/tools",
  except: SHARED_TOOL_DIRS.map((d) => `./${d}`),
  message: "The shared folders sit below the tools: they import no tool.",
}));
// Below the shell, the rest of the interface sits under the tools.
const belowToolsZone = {
  target: dirsOf("./src")
    .filter((d) => d !== "tools" && d !== "shell")
    .map((d) => `./src/${d}`),
  from: "./src/tools",
  message: "The tools sit on top of the interface's services: move what both use into src/common.",
};
const TESTS = ["src/**/*.test.ts", "src/**/*.test.tsx"];

export default tseslint.config(
  { ignores: ["dist", "node_modules"] },
  {
    files: ["src/**/*.{ts,tsx}", "vite.config.ts"],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    languageOptions: { ecmaVersion: 2022, globals: { ...globals.browser } },
    plugins: { "react-hooks": reactHooks, "import-x": importX, regexp },
    settings: {
      "import-x/extensions": [".ts", ".tsx", ".js", ".mjs"],
      "import-x/parsers": { "@typescript-eslint/parser": [".ts", ".tsx"] },
      "import-x/resolver-next": [createNodeResolver({ extensions: [".ts", ".tsx", ".js", ".mjs"] })],
    },
    rules: {
      "import-x/no-cycle": ["error", { ignoreExternal: true }],
      "react-hooks/rules-of-hooks": "error",
      "regexp/no-super-linear-backtracking": "error",
      "regexp/no-super-linear-move": "error",
      "react-hooks/exhaustive-deps": "warn",
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  {
    // Only the entry point and the shell itself reach into the shell.
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/main.tsx", "src/shell/**"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              group: [1, 2, 3, 4, 5].flatMap((n) => ["../".repeat(n) + "shell", "../".repeat(n) + "shell/**"]),
              message: "The shell sits on top: import small services from src/common.",
            },
          ],
        },
      ],
    },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    ignores: TESTS,
    rules: { "import-x/no-restricted-paths": ["error", { zones: [...toolZones, ...sharedZones, belowToolsZone] }] },
  },
  {
    files: TESTS,
    rules: { "import-x/no-restricted-paths": ["error", { zones: [...toolZones, belowToolsZone] }] },
  },
  {
    files: ["e2e/**/*.mjs", "scripts/**/*.mjs"],
    extends: [js.configs.recommended],
    languageOptions: { ecmaVersion: 2022, sourceType: "module", globals: { ...globals.node, ...globals.browser } },
  },
);
