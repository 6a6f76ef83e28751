// The window's side of agent exchanges, at the root of the interface: the
// MCP server's settings, token, status, activity log and grants; the queues
// of approvals and password prompts, each shown as a modal dialog; and the
// bridge that runs the operations the back end asks of the window.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { errorText, invoke, listen, type UnlistenFn } from "../bridge";
import { useEncryption, useEncryptedState } from "../state/encrypted";
import { usePersistentState } from "../state/usePersistentState";
import { answerWindowCall } from "./callBridge";
import { ApprovalDialog, PasswordDialog } from "./dialogs";
import { notesFolderRefs, upgradeSettings, type NotesFolder } from "./texts";
import {
  DEFAULT_SETTINGS,
  IDLE_STATUS,
  type ApprovalRequest,
  type GrantInfo,
  type McpLogEntry,
  type McpSettings,
  type McpStatus,
  type PasswordPrompt,
  type WindowCall,
} from "./types";

const LOG_LIMIT = 1000;

export interface McpContextValue {
  settings: McpSettings;
  setSettings: (next: McpSettings | ((previous: McpSettings) => McpSettings)) => void;
  token: string;
  regenerateToken: () => Promise<void>;
  status: McpStatus;
  log: McpLogEntry[];
  clearLog: () => Promise<void>;
  /** Stores enabled true and starts the server, with these settings when given (a running one is replaced). */
  start: (next?: McpSettings) => Promise<void>;
  stop: () => Promise<void>;
  error: string | null;
  ready: boolean;
  grants: GrantInfo[];
  refreshGrants: () => Promise<void>;
  revokeGrant: (key: string) => Promise<void>;
}

const McpContext = createContext<McpContextValue | null>(null);

export function useMcp(): McpContextValue {
  const value = useContext(McpContext);
  if (!value) throw new Error("useMcp must be used inside McpProvider");
  return value;
}

/** Listens to a global event for the life of the component. */
function useEvent<T>(event: string, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let unlisten: UnlistenFn | null = null;
    let live = true;
    void listen<T>(event, (message) => latest.current(message.payload))
      .then((fn) => {
        if (live) unlisten = fn;
        else void fn();
      })
      .catch(() => undefined);
    return () => {
      live = false;
      if (unlisten) void unlisten();
    };
  }, [event]);
}

export function McpProvider({ children }: { children: ReactNode }) {
  const { encryptionKey, isKeyReady } = useEncryption();
  const [settings, setSettings, , settingsLoaded] = usePersistentState<McpSettings>("settings", DEFAULT_SETTINGS, "mcp-server");
  const [token, setToken, , tokenLoaded, tokenKeyValid] = useEncryptedState<string>("token", "", encryptionKey, {
    componentName: "mcp-server",
  });
  const [root, setRoot, , rootLoaded] = usePersistentState<string>("root", "", "notes-library");
  const [libraryLabel] = usePersistentState<string>("libraryLabel", "", "my-notes");
  const [folders, , , foldersLoaded] = usePersistentState<NotesFolder[]>("folders", [], "my-notes");

  const [status, setStatus] = useState<McpStatus>(IDLE_STATUS);
  const [error, setError] = useState<string | null>(null);
  const [log, setLog] = useState<McpLogEntry[]>([]);
  const [grants, setGrants] = useState<GrantInfo[]>([]);
  const [approvals, setApprovals] = useState<ApprovalRequest[]>([]);
  const [prompts, setPrompts] = useState<PasswordPrompt[]>([]);

  const callContext = useRef({ root: "", encryptionKey: "" });
  callContext.current = { root, encryptionKey: isKeyReady ? encryptionKey : "" };

  // Settings saved before a group existed get it switched on.
  useEffect(() => {
    if (!settingsLoaded) return;
    const upgraded = upgradeSettings(settings);
    if (upgraded !== settings) setSettings(upgraded);
  }, [settingsLoaded, settings, setSettings]);

  // A token is made once, when there is none.
  useEffect(() => {
    if (!tokenLoaded || !tokenKeyValid || token) return;
    void invoke<string>("mcp_new_token").then(setToken, () => undefined);
  }, [tokenLoaded, tokenKeyValid, token, setToken]);

  // The notes library folder: the default one when none was chosen yet.
  useEffect(() => {
    if (!rootLoaded || root) return;
    void invoke<string>("notes_default_root").then(setRoot, () => undefined);
  }, [rootLoaded, root, setRoot]);

  // The notes tools learn the library and the added folders.
  useEffect(() => {
    if (!foldersLoaded || !root) return;
    void invoke("mcp_set_notes_folders", { folders: notesFolderRefs(root, libraryLabel, folders) }).catch(() => undefined);
  }, [foldersLoaded, root, libraryLabel, folders]);

  const ready = settingsLoaded && tokenLoaded && tokenKeyValid && !!token;

  const startWith = useCallback(
    async (current: McpSettings, withToken: string) => {
      setError(null);
      const config = {
        port: current.port,
        token: withToken,
        allowedDirs: current.allowedDirs,
        notesRoot: root || null,
        groups: current.groups,
        disabledTools: current.disabledTools ?? [],
      };
      try {
        setStatus(await invoke<McpStatus>("mcp_start", { config }));
      } catch (e) {
        setError(errorText(e));
        setStatus(IDLE_STATUS);
        throw e;
      }
    },
    [root],
  );

  // At launch: show the status, and start the server when it was left on.
  const launched = useRef(false);
  useEffect(() => {
    if (!ready || !root || launched.current) return;
    launched.current = true;
    void invoke<McpStatus>("mcp_status")
      .then((current) => {
        setStatus(current);
        if (!current.running && settings.enabled) return startWith(settings, token);
      })
      .catch(() => undefined);
  }, [ready, root, settings, token, startWith]);

  const refreshGrants = useCallback(async () => {
    try {
      setGrants(await invoke<GrantInfo[]>("mcp_grants"));
    } catch {
      /* the list stays as it was */
    }
  }, []);

  const revokeGrant = useCallback(
    async (key: string) => {
      await invoke("mcp_revoke_grant", { key });
      await refreshGrants();
    },
    [refreshGrants],
  );

  // The activity log and the approvals made before the window listened.
  useEffect(() => {
    void invoke<McpLogEntry[]>("mcp_log").then(
      (entries) => setLog(entries.slice(-LOG_LIMIT)),
      () => undefined,
    );
    void invoke<ApprovalRequest[]>("mcp_pending_approvals").then(
      (pending) => setApprovals((queued) => [...queued, ...pending.filter((p) => !queued.some((q) => q.id === p.id))]),
      () => undefined,
    );
  }, []);

  useEvent<McpLogEntry>("mcp-log", (entry) => setLog((entries) => [...entries, entry].slice(-LOG_LIMIT)));
  useEvent<ApprovalRequest>("mcp-approval", (request) => setApprovals((queued) => (queued.some((q) => q.id === request.id) ? queued : [...queued, request])));
  useEvent<string>("mcp-approval-closed", (id) => setApprovals((queued) => queued.filter((q) => q.id !== id)));
  useEvent<PasswordPrompt>("mcp-password", (prompt) => setPrompts((queued) => [...queued, prompt]));
  useEvent<string>("mcp-password-closed", (id) => setPrompts((queued) => queued.filter((q) => q.id !== id)));
  useEvent<WindowCall>("mcp-call", (call) => void answerWindowCall(call, callContext.current));

  const answerApproval = useCallback(
    (id: string, allow: boolean, forSeconds?: number, grant?: string) => {
      setApprovals((queued) => queued.filter((q) => q.id !== id));
      void invoke<string[]>("mcp_approval_respond", { id, allow, forSeconds: forSeconds ?? null, grant: grant ?? null })
        .then((settled) => {
          setApprovals((queued) => queued.filter((q) => !settled.includes(q.id)));
          return refreshGrants();
        })
        .catch(() => undefined);
    },
    [refreshGrants],
  );

  const answerPrompt = useCallback((id: string, password: string | null) => {
    setPrompts((queued) => queued.filter((q) => q.id !== id));
    void invoke("mcp_password_respond", { id, password }).catch(() => undefined);
  }, []);

  const value = useMemo<McpContextValue>(
    () => ({
      settings,
      setSettings,
      token,
      regenerateToken: async () => {
        const fresh = await invoke<string>("mcp_new_token");
        setToken(fresh);
        if (status.running) await startWith(settings, fresh);
      },
      status,
      log,
      clearLog: async () => {
        await invoke("mcp_clear_log");
        setLog([]);
      },
      start: async (changed?: McpSettings) => {
        const next = { ...(changed ?? settings), enabled: true };
        setSettings(next);
        await startWith(next, token);
      },
      stop: async () => {
        setSettings((s) => ({ ...s, enabled: false }));
        setStatus(await invoke<McpStatus>("mcp_stop"));
        setGrants([]);
      },
      error,
      ready,
      grants,
      refreshGrants,
      revokeGrant,
    }),
    [settings, setSettings, token, setToken, status, log, error, ready, grants, refreshGrants, revokeGrant, startWith],
  );

  const approval = approvals[0];
  const prompt = prompts[0];
  return (
    <McpContext.Provider value={value}>
      {children}
      {approval && (
        <ApprovalDialog
          key={approval.id}
          approval={approval}
          waiting={approvals.length - 1}
          onAnswer={(allow, forSeconds, grant) => answerApproval(approval.id, allow, forSeconds, grant)}
        />
      )}
      {!approval && prompt && (
        <PasswordDialog key={prompt.id} prompt={prompt} waiting={prompts.length - 1} onAnswer={(password) => answerPrompt(prompt.id, password)} />
      )}
    </McpContext.Provider>
  );
}
