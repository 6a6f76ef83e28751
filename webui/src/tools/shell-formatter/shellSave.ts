import type { SaveSpec } from "../../formatters/frame/text";
import type { ShellKind } from "./shell";

/** Save offers per kind: scripts get a stamped name, the others the name their tools look for. */
export const SHELL_SAVE: Record<ShellKind, SaveSpec> = {
  bash: { name: "script", extension: "sh", filterName: "Shell script", filterExtensions: ["sh", "bash", "zsh"], title: "Save as script.sh" },
  dockerfile: { name: "Dockerfile", extension: "", fileName: "Dockerfile", filterName: "Dockerfile", filterExtensions: ["*"], title: "Save as Dockerfile" },
  env: { name: "", extension: "env", fileName: ".env", filterName: ".env file", filterExtensions: ["env", "*"], title: "Save as .env" },
  properties: {
    name: "application",
    extension: "properties",
    fileName: "application.properties",
    filterName: "Properties file",
    title: "Save as application.properties",
  },
};
