// The MCP Server page's tools card: the tools agents may call, by group, each
// one turned on or off with its notes.
import { useEffect, useState } from "react";
import { invoke } from "../../bridge";
import { useMcp, type McpSettings } from "../../mcp";
import { Card, TextInput } from "../shared/page/toolCards";
import { GROUP_TITLES, countTools, filterTools, groupTools, isToolOn, paramRow, setGroup, setToolOff, toolNotes, type CatalogEntry } from "./mcpServer";
import { Switch } from "./mcpControls";

function ToolEntry({ entry, settings, apply }: { entry: CatalogEntry; settings: McpSettings; apply: (next: McpSettings) => Promise<void> }) {
  const groupOn = settings.groups.includes(entry.group);
  const off = (settings.disabledTools ?? []).includes(entry.name);
  return (
    <li data-mcp-tool={entry.name} className="flex flex-col gap-1 py-2">
      <div className="flex items-start gap-2">
        <Switch
          label={`Offer ${entry.name}`}
          hideLabel
          checked={isToolOn(settings, entry)}
          disabled={!groupOn}
          onChange={(on) => void apply(setToolOff(settings, entry.name, !on)).catch(() => undefined)}
        />
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-baseline gap-x-2">
            <code className={`font-mono text-sm font-semibold ${off || !groupOn ? "text-muted-foreground line-through" : ""}`}>{entry.name}</code>
            {entry.readOnly && <span className="rounded bg-muted px-1 text-xs text-muted-foreground">read-only</span>}
          </div>
          <p className="break-words">{entry.description}</p>
          {toolNotes(entry).map((note) => (
            <p key={note} className="text-xs text-muted-foreground">
              {note}
            </p>
          ))}
          {entry.params.length > 0 && (
            <details className="mt-1 text-xs">
              <summary className="cursor-pointer text-muted-foreground">Parameters ({entry.params.length})</summary>
              <table className="mt-1 w-full table-fixed border-collapse">
                <thead>
                  <tr className="text-left text-muted-foreground">
                    <th className="w-1/4 py-0.5 pr-2 font-medium">Name</th>
                    <th className="w-1/6 py-0.5 pr-2 font-medium">Type</th>
                    <th className="py-0.5 font-medium">Description</th>
                  </tr>
                </thead>
                <tbody>
                  {entry.params.map((p) => {
                    const [name, type, description] = paramRow(p);
                    return (
                      <tr key={p.name} className="border-t border-border align-top">
                        <td className="break-all py-0.5 pr-2 font-mono">{name}</td>
                        <td className="break-all py-0.5 pr-2 font-mono">{type}</td>
                        <td className="break-words py-0.5">{description}</td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            </details>
          )}
        </div>
      </div>
    </li>
  );
}

export function ToolsCard({ apply }: { apply: (next: McpSettings) => Promise<void> }) {
  const { settings } = useMcp();
  const [catalog, setCatalog] = useState<CatalogEntry[] | null>(null);
  const [text, setText] = useState("");
  const [readOnly, setReadOnly] = useState(false);
  useEffect(() => {
    let live = true;
    invoke<CatalogEntry[]>("mcp_tool_catalog").then(
      (entries) => live && setCatalog(entries),
      () => live && setCatalog([]),
    );
    return () => {
      live = false;
    };
  }, []);
  const entries = catalog ?? [];
  const counts = countTools(entries, settings);
  const groups = groupTools(filterTools(entries, { readOnly, text }));
  return (
    <Card
      title="Tools"
      bar={
        <span data-testid="mcp-tool-counts" className="text-xs text-muted-foreground">
          {counts.on} of {counts.total} on · {counts.readOnly} read-only · {counts.asking} ask you in Fennowick
        </span>
      }
    >
      <div className="mb-2 flex flex-wrap items-center gap-3">
        <TextInput
          aria-label="Filter tools"
          placeholder="Filter by name, description or parameter"
          className="w-80 max-w-full font-sans"
          value={text}
          onValue={setText}
        />
        <label className="flex items-center gap-2">
          <input type="checkbox" checked={readOnly} onChange={(e) => setReadOnly(e.target.checked)} />
          Read-only only
        </label>
      </div>
      {catalog === null ? (
        <p className="text-muted-foreground">Loading…</p>
      ) : groups.length === 0 ? (
        <p className="text-muted-foreground">No tool matches.</p>
      ) : (
        <div className="flex flex-col gap-3">
          {groups.map(({ group, tools }) => (
            <section key={group} data-mcp-group={group} className="rounded-md border border-border">
              <div className="flex items-center gap-2 border-b border-border bg-workspace-band px-2 py-1">
                <Switch
                  label={`Offer the group ${GROUP_TITLES[group] ?? group}`}
                  hideLabel
                  checked={settings.groups.includes(group)}
                  onChange={(on) => void apply(setGroup(settings, group, on)).catch(() => undefined)}
                />
                <h3 className="font-medium">{GROUP_TITLES[group] ?? group}</h3>
                <span className="text-xs text-muted-foreground">
                  {tools.length} tool{tools.length === 1 ? "" : "s"}
                </span>
              </div>
              <ul className="divide-y divide-border px-2">
                {tools.map((entry) => (
                  <ToolEntry key={entry.name} entry={entry} settings={settings} apply={apply} />
                ))}
              </ul>
            </section>
          ))}
        </div>
      )}
    </Card>
  );
}
