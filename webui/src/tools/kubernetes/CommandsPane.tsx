// The kubectl commands for the manifest, in four collapsible groups.
import { useMemo } from "react";
import { buildKubectlCommands, type KubectlCommand } from "./commands";
import { CommandRow, Section, useClosedSections } from "./CommandRow";
import { wrapCommand } from "./shellWords";
import type { ManifestModel } from "./useManifestModel";

/** A here-document of more than two lines shows as its first line, a count and its last line. */
export function shownCommand(command: KubectlCommand): string {
  const lines = command.command.split("\n");
  if (/<<'[A-Z0-9_]+'$/.test(lines[0] ?? "") && lines.length > 2) {
    return `${lines[0]}\n  … ${lines.length - 2} lines of YAML …\n${lines[lines.length - 1]}`;
  }
  return wrapCommand(command.command, 60);
}

export function CommandsPane({ model }: { model: ManifestModel }) {
  const groups = useMemo(() => buildKubectlCommands(model.kind, model.value, model.text), [model.kind, model.value, model.text]);
  const [isClosed, toggle] = useClosedSections();
  if (model.error) return <p className="p-3 text-sm text-muted-foreground">Fix the YAML first: the commands are built from it.</p>;
  if (model.text.trim() === "" || !model.value) return <p className="p-3 text-sm text-muted-foreground">No YAML yet: load a sample or start a new one.</p>;
  return (
    <div data-testid="commands-pane" className="flex h-full flex-col gap-2 overflow-y-auto p-2">
      {groups.map((group) => (
        <Section
          key={group.title}
          title={group.title}
          note={`${group.commands.length} ${group.commands.length > 1 ? "commands" : "command"}`}
          open={!isClosed(group.title)}
          onToggle={() => toggle(group.title)}
        >
          {group.commands.map((c) => (
            <CommandRow key={c.label} shown={shownCommand(c)} copy={wrapCommand(c.command, 60)} danger={c.danger}>
              <span className="font-medium text-foreground">{c.label}</span>
              {c.note && (
                <span className="ml-2 inline-block max-w-full truncate align-bottom" title={c.note}>
                  {c.note}
                </span>
              )}
            </CommandRow>
          ))}
        </Section>
      ))}
    </div>
  );
}
