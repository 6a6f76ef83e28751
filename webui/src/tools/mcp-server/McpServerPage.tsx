import { useEffect, useMemo, useState, type ReactNode } from "react";
import { dialog, errorText, invoke } from "../../bridge";
import { GrantsList, useMcp, type McpSettings } from "../../mcp";
import type { ToolPageProps } from "../../common/toolPage";
import { ActionButton, Card, Notice, TextInput } from "../shared/page/toolCards";
import { CopyButton } from "../../common/CopyButton";
import {
  GROUP_TITLES,
  MASKED_TOKEN,
  addSharedFolder,
  clientSettings,
  countTools,
  entryDetails,
  entryTime,
  filterTools,
  groupTools,
  isToolOn,
  paramRow,
  readPort,
  removeSharedFolder,
  setGroup,
  setToolOff,
  toolNotes,
  type CatalogEntry,
} from "./mcpServer";

function Switch({
  checked,
  onChange,
  label,
  disabled,
  hideLabel,
}: {
  checked: boolean;
  onChange: (on: boolean) => void;
  label: string;
  disabled?: boolean;
  hideLabel?: boolean;
}) {
  return (
    <label className={`inline-flex shrink-0 items-center gap-2 ${disabled ? "opacity-50" : "cursor-pointer"}`} title={hideLabel ? label : undefined}>
      <span className="relative inline-flex h-5 w-9 shrink-0">
        <input
          type="checkbox"
          role="switch"
          aria-label={hideLabel ? label : undefined}
          className="peer absolute inset-0 z-10 m-0 h-full w-full cursor-[inherit] opacity-0"
          checked={checked}
          disabled={disabled}
          onChange={(e) => onChange(e.target.checked)}
        />
        <span
          aria-hidden="true"
          className="h-5 w-9 rounded-full bg-muted-foreground/40 transition-colors after:absolute after:left-0.5 after:top-0.5 after:h-4 after:w-4 after:rounded-full after:bg-white after:shadow after:transition-transform peer-checked:bg-brand-teal peer-checked:after:translate-x-4 peer-focus-visible:ring-2 peer-focus-visible:ring-ring"
        />
      </span>
      {!hideLabel && <span>{label}</span>}
    </label>
  );
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1">
      <span className="text-xs font-medium text-muted-foreground">{label}</span>
      {children}
    </div>
  );
}

function ServerCard() {
  const { settings, setSettings, status, error, ready, start, stop } = useMcp();
  const [portText, setPortText] = useState(String(settings.port));
  const [portError, setPortError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [shownError, setShownError] = useState<string | null>(null);
  useEffect(() => setPortText(String(settings.port)), [settings.port]);
  useEffect(() => setShownError(error), [error]);

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } catch (e) {
      setShownError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const applyPort = () => {
    const read = readPort(portText);
    if ("error" in read) return setPortError(read.error);
    setPortError(null);
    if (read.port === settings.port) return;
    const next = { ...settings, port: read.port };
    if (status.running) void run(() => start(next));
    else setSettings(next);
  };

  const on = settings.enabled || status.running;
  return (
    <Card
      title="Server"
      right={<Switch label="MCP server" checked={on} disabled={!ready || busy} onChange={(value) => void run(value ? () => start() : stop)} />}
      status={
        <span data-testid="mcp-status">
          {status.running
            ? `Running at ${status.url} with ${status.tools.length} tool${status.tools.length === 1 ? "" : "s"}`
            : ready
              ? "Stopped"
              : "Getting ready…"}
        </span>
      }
    >
      <div className="flex flex-col gap-3">
        <p className="text-muted-foreground">
          AI clients on this computer reach Fennowick over MCP at 127.0.0.1 with the access token below. They see only the tools switched on and the folders you
          share, and Fennowick asks you here before anything changes.
        </p>
        {shownError && <Notice text={shownError} onDismiss={() => setShownError(null)} />}
        <Field label="Port">
          <form
            className="flex items-center gap-2"
            onSubmit={(e) => {
              e.preventDefault();
              applyPort();
            }}
          >
            <TextInput aria-label="Port" className="w-28" value={portText} invalid={!!portError} onValue={setPortText} onBlur={applyPort} inputMode="numeric" />
            {portError && <span className="text-xs text-destructive-strong">{portError}</span>}
          </form>
        </Field>
      </div>
    </Card>
  );
}

function ClientCard() {
  const { settings, status, token, ready, regenerateToken } = useMcp();
  const [shown, setShown] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const url = status.url ?? (settings.port ? `http://127.0.0.1:${settings.port}/mcp` : "");
  const real = clientSettings(url, token);
  const visible = clientSettings(url, shown ? token : MASKED_TOKEN);
  return (
    <Card
      title="Client settings"
      right={
        <ActionButton
          disabled={!ready}
          title="Make a new access token; clients with the old one are refused"
          onClick={() => {
            setFailure(null);
            regenerateToken().catch((e: unknown) => setFailure(errorText(e)));
          }}
        >
          New token
        </ActionButton>
      }
    >
      <div className="flex flex-col gap-3">
        {failure && <Notice text={failure} onDismiss={() => setFailure(null)} />}
        <Field label={status.running ? "Address" : "Address (when the server runs)"}>
          <div className="flex items-center gap-2">
            <code data-testid="mcp-url" className="min-w-0 flex-1 break-all rounded bg-muted px-2 py-1 font-mono text-xs">
              {url || "Chosen when the server starts"}
            </code>
            {url && <CopyButton text={url} label="Copy" title="Copy the address" />}
          </div>
        </Field>
        <Field label="Header">
          <div className="flex items-center gap-2">
            <code data-testid="mcp-header" className="min-w-0 flex-1 break-all rounded bg-muted px-2 py-1 font-mono text-xs">
              {visible.header}
            </code>
            <ActionButton disabled={!token} onClick={() => setShown((s) => !s)}>
              {shown ? "Hide" : "Show"}
            </ActionButton>
            {token && <CopyButton text={real.header} label="Copy" title="Copy the header" />}
          </div>
        </Field>
        <Field label="For clients configured with JSON">
          <div className="flex items-start gap-2">
            <pre data-testid="mcp-json" className="min-w-0 flex-1 overflow-auto rounded bg-muted px-2 py-1 font-mono text-xs">
              {visible.json}
            </pre>
            {token && url && <CopyButton text={real.json} label="Copy" title="Copy the settings" />}
          </div>
        </Field>
      </div>
    </Card>
  );
}

function FoldersCard({ apply }: { apply: (next: McpSettings) => Promise<void> }) {
  const { settings } = useMcp();
  const [failure, setFailure] = useState<string | null>(null);
  const add = async () => {
    setFailure(null);
    try {
      const picked = await dialog.open({ directory: true, title: "Share a folder with MCP clients" });
      if (typeof picked === "string") await apply(addSharedFolder(settings, picked));
    } catch (e) {
      setFailure(errorText(e));
    }
  };
  return (
    <Card title="Shared folders" right={<ActionButton onClick={() => void add()}>Add folder…</ActionButton>}>
      {failure && <Notice text={failure} onDismiss={() => setFailure(null)} />}
      {settings.allowedDirs.length === 0 ? (
        <p className="text-muted-foreground">No folders are shared. The file tools read only inside the folders you add here.</p>
      ) : (
        <ul data-testid="mcp-folders" className="flex flex-col gap-1">
          {settings.allowedDirs.map((dir) => (
            <li key={dir} className="flex items-center gap-2">
              <code className="min-w-0 flex-1 break-all font-mono text-xs">{dir}</code>
              <ActionButton title={`Stop sharing ${dir}`} onClick={() => void apply(removeSharedFolder(settings, dir)).catch(() => undefined)}>
                Remove
              </ActionButton>
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}

function GrantsCard() {
  const { grants, refreshGrants, revokeGrant, status } = useMcp();
  // Minutes left change, and grants run out, while the page is open.
  useEffect(() => {
    void refreshGrants();
    const timer = setInterval(() => void refreshGrants(), 15_000);
    return () => clearInterval(timer);
  }, [refreshGrants, status.running]);
  return (
    <Card title="Auto-approvals">
      <div data-testid="mcp-grants">
        {grants.length === 0 ? (
          <p className="text-muted-foreground">None. When you auto-approve an action in an approval, it is listed here until it runs out.</p>
        ) : (
          <GrantsList grants={grants} onEnd={(key) => void revokeGrant(key).catch(() => undefined)} />
        )}
      </div>
    </Card>
  );
}

function ActivityCard() {
  const { log, clearLog } = useMcp();
  const [open, setOpen] = useState<number | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const newestFirst = useMemo(() => log.map((entry, index) => ({ entry, index })).reverse(), [log]);
  return (
    <Card
      title="Activity"
      className="max-h-[48rem]"
      right={
        <ActionButton
          disabled={log.length === 0}
          onClick={() => {
            setFailure(null);
            clearLog().catch((e: unknown) => setFailure(errorText(e)));
          }}
        >
          Clear
        </ActionButton>
      }
      status={<span>{log.length === 1 ? "1 entry" : `${log.length} entries`}</span>}
    >
      {failure && <Notice text={failure} onDismiss={() => setFailure(null)} />}
      {log.length === 0 ? (
        <p className="text-muted-foreground">Every tool call of AI clients and terminal programs, and every answer you give, is recorded here.</p>
      ) : (
        <ul data-testid="mcp-activity" className="flex flex-col divide-y divide-border">
          {newestFirst.map(({ entry, index }) => (
            <li key={`${index}-${entry.atMs}`} data-activity-tool={entry.tool} className="py-1">
              <button
                type="button"
                aria-expanded={open === index}
                className="flex w-full flex-wrap items-baseline gap-x-2 rounded text-left hover:bg-accent"
                onClick={() => setOpen(open === index ? null : index)}
              >
                <span className="font-mono text-xs text-muted-foreground">{entryTime(entry.atMs)}</span>
                <span className="font-mono text-xs font-semibold">{entry.tool}</span>
                <span className={`text-xs ${entry.ok ? "text-emerald-700 dark:text-emerald-400" : "text-destructive-strong"}`}>
                  {entry.ok ? "✓" : "✗"} {entry.detail}
                </span>
                <span className="w-full min-w-0 break-words">{entry.summary}</span>
              </button>
              {open === index && (
                <dl data-testid="mcp-activity-details" className="mt-1 grid grid-cols-[max-content_1fr] gap-x-3 gap-y-1 rounded bg-muted p-2 text-xs">
                  {entryDetails(entry).map(([label, value]) => (
                    <div key={label} className="contents">
                      <dt className="font-medium text-muted-foreground">{label}</dt>
                      <dd className="min-w-0 whitespace-pre-wrap break-words font-mono">{value}</dd>
                    </div>
                  ))}
                </dl>
              )}
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}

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

function ToolsCard({ apply }: { apply: (next: McpSettings) => Promise<void> }) {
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

export default function McpServerPage(_props: ToolPageProps) {
  const { status, setSettings, start } = useMcp();
  // A change of what the server offers takes effect at once: a running server starts again with it.
  const apply = async (next: McpSettings) => {
    if (status.running) await start(next);
    else setSettings(next);
  };
  return (
    <div className="flex flex-col gap-3 pb-4">
      <div className="grid gap-3 lg:grid-cols-2">
        <div className="flex min-w-0 flex-col gap-3">
          <ServerCard />
          <ClientCard />
          <FoldersCard apply={apply} />
          <GrantsCard />
        </div>
        <div className="flex min-w-0 flex-col gap-3">
          <ActivityCard />
        </div>
      </div>
      <ToolsCard apply={apply} />
    </div>
  );
}
