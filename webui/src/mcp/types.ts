// What the back end sends the window about agents and terminal programs.

/** An auto-approve choice of an approval. */
export interface ApprovalOffer {
  key: string;
  choice: string;
  label: string;
  wide: boolean;
}

/** Payload of `mcp-approval`; the id begins with its creation time in ms. */
export interface ApprovalRequest {
  id: string;
  tool: string;
  summary: string;
  offers: ApprovalOffer[];
}

/** Payload of `mcp-password`. */
export interface PasswordPrompt {
  id: string;
  tool: string;
  kind: string;
  summary: string;
  error: string | null;
}

/** Payload of `mcp-call`. */
export interface WindowCall {
  id: string;
  op: string;
  args: unknown;
}

/** One activity-log entry (payload of `mcp-log`, element of `mcp_log`). */
export interface McpLogEntry {
  atMs: number;
  tool: string;
  summary: string;
  ok: boolean;
  detail: string;
  elapsedMs: number;
  approval: boolean;
  full: string;
  secrets: string[];
}

/** One grant in force (element of `mcp_grants`). */
export interface GrantInfo {
  key: string;
  label: string;
  secondsLeft: number;
  session: boolean;
  subject: string;
  short: string;
}

export interface McpStatus {
  running: boolean;
  port: number | null;
  url: string | null;
  tools: string[];
}

export const IDLE_STATUS: McpStatus = { running: false, port: null, url: null, tools: [] };

export const TOOL_GROUPS = ["data", "system", "helpers", "storage", "workspace", "api", "secrets"] as const;

export interface McpSettings {
  enabled: boolean;
  port: number;
  allowedDirs: string[];
  groups: string[];
  knownGroups?: string[];
  disabledTools?: string[];
}

export const DEFAULT_SETTINGS: McpSettings = {
  enabled: false,
  port: 47621,
  allowedDirs: [],
  groups: [...TOOL_GROUPS],
  knownGroups: [...TOOL_GROUPS],
};
