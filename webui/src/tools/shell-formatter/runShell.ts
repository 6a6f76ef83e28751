// One run of the shell formatter: by kind, the tidied text and a note.
import {
  checkDockerRunInstructions,
  dialectInUse,
  formatEnvFile,
  formatProperties,
  tidyDockerfile,
  type ShellDialect,
  type ShellKind,
  type ShellPrintOptions,
} from "./shell";
import type { ShellProcessor } from "./shellProcessor";

export interface ShellRunResult {
  output: string;
  note: string | null;
}

export async function runShellFormatter(
  text: string,
  kind: ShellKind,
  dialect: ShellDialect,
  options: ShellPrintOptions,
  processor: () => Promise<ShellProcessor>,
): Promise<ShellRunResult> {
  switch (kind) {
    case "properties":
      return { output: formatProperties(text), note: null };
    case "env":
      return { output: formatEnvFile(text), note: null };
    case "dockerfile": {
      const shell = await processor();
      const count = await checkDockerRunInstructions(text, (t, d) => shell.parse(t, d));
      const note = count === 0 ? "No shell-form RUN instructions to check" : `${count} RUN instruction${count === 1 ? "" : "s"} valid`;
      return { output: tidyDockerfile(text), note };
    }
    case "bash": {
      const shell = await processor();
      const use = dialectInUse(text, dialect);
      return { output: await shell.print(text, use.dialect, options), note: `Valid ${use.description}` };
    }
  }
}
