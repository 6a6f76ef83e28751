// The MCP Server page: letting AI clients use the application, and approving what they and the terminal do.
import { useEffect, useState } from "react";
import { dialog, errorText } from "../../bridge";
import { GrantsList, useMcp, type McpSettings } from "../../mcp";
import type { ToolPageProps } from "../../common/toolPage";
import { ActionButton, Card, Notice, TextInput } from "../shared/page/toolCards";
import { CopyButton } from "../../common/CopyButton";
import { MASKED_TOKEN, addSharedFolder, clientSettings, readPort, removeSharedFolder } from "./mcpServer";
import { Switch, Field } from "./mcpControls";
import { ActivityCard } from "./ActivityCard";
import { ToolsCard } from "./ToolsCard";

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
            <pre data-testid="mcp-json" data-scrolls-sideways className="min-w-0 flex-1 overflow-auto rounded bg-muted px-2 py-1 font-mono text-xs">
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
