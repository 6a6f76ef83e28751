// The words of the approval and password dialogs and of the grant list,
// and the small rules behind them (countdown, summary split, settings
// upgrade, the notes folders offered to the notes tools).
import { TOOL_GROUPS, type GrantInfo, type McpSettings } from "./types";
import { trimRun } from "../common/trimRun";

export const isTerminalTool = (tool: string) => tool.startsWith("terminal_");

const MCP_ACTIONS: Record<string, string> = {
  secret_run: "run a command with your secrets",
  notes_append: "edit a note",
  convert_file: "write a file",
  calendar_add_event: "add a calendar event",
  calendar_update_event: "change a calendar event",
  calendar_delete_event: "delete a calendar event",
  api_send: "send a request",
  api_run: "run requests",
  api_create_request: "save a new request",
  api_import_curl: "save a new request",
  api_update_request: "change a request",
  api_move_request: "move a request",
  api_delete_request: "delete a request",
  api_create_environment: "create an environment",
  api_set_variables: "change environment variables",
  api_set_active_environment: "switch the environment",
};

const TERMINAL_ACTIONS: Record<string, string> = {
  terminal_run: "use secrets",
  terminal_get: "print a secret",
  terminal_inject: "fill secrets into a file",
  terminal_set: "save a secret",
  terminal_rm: "remove a secret",
  terminal_import: "import secrets",
};

export function approvalTitle(tool: string): string {
  if (isTerminalTool(tool)) return `Allow a program in your terminal to ${TERMINAL_ACTIONS[tool] ?? "use My Secrets"}?`;
  if (!tool) return "Allow an AI client to make a change?";
  return `Allow an AI client to ${MCP_ACTIONS[tool] ?? `use ${tool}`}?`;
}

export function noOffersNote(tool: string): string {
  return isTerminalTool(tool)
    ? "Asked every time, because this reveals or changes a secret."
    : "Asked every time: this can send a secret somewhere new or run many requests at once.";
}

/** The summary's lead and details: at the first blank line, else the first line break. */
export function splitSummary(summary: string): { lead: string; details: string } {
  const blank = /\r?\n[ \t]*\r?\n/.exec(summary);
  if (blank) return { lead: summary.slice(0, blank.index), details: summary.slice(blank.index + blank[0].length) };
  const br = summary.indexOf("\n");
  if (br >= 0) return { lead: summary.slice(0, br).replace(/\r$/, ""), details: summary.slice(br + 1) };
  return { lead: summary, details: "" };
}

const FACT_LABELS = new Set(["Folder", "Secrets", "File", "From", "To", "Note", "In", "SQL", "Environment", "Request"]);

/** Lines "Label: value" with a known label, and the rest of the details. */
export function summaryFacts(details: string): { facts: [string, string][]; rest: string } {
  const facts: [string, string][] = [];
  const rest: string[] = [];
  for (const line of details.split("\n")) {
    const m = /^([A-Za-z]+): (.*)$/.exec(line);
    if (m && FACT_LABELS.has(m[1]!)) facts.push([m[1]!, m[2]!]);
    else rest.push(line);
  }
  return { facts, rest: rest.join("\n").trim() };
}

/** Seconds left of an approval's 120, from the time at the start of its id. */
export function secondsLeft(id: string, nowMs: number): number {
  const ms = Number(/^(\d+)-/.exec(id)?.[1] ?? NaN);
  if (!Number.isFinite(ms) || ms <= 0) return 120;
  return Math.min(120, Math.max(0, 120 - Math.floor((nowMs - ms) / 1000)));
}

export function countdownText(seconds: number, waiting: number): string {
  const text = `Declines in ${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
  return waiting > 0 ? `${text} · ${waiting} more waiting` : text;
}

export const DURATIONS: readonly { label: string; seconds: number }[] = [
  { label: "5 minutes", seconds: 300 },
  { label: "15 minutes", seconds: 900 },
  { label: "1 hour", seconds: 3600 },
  { label: "4 hours", seconds: 14400 },
  { label: "8 hours", seconds: 28800 },
  { label: "24 hours", seconds: 86400 },
  { label: "No time limit (until Fennowick quits)", seconds: 2592000 },
];

export const offerFootnote = (label: string) => `${label} without asking, until the time you pick or Fennowick quits. End it early in MCP Server.`;

export function grantTimeLeft(grant: GrantInfo): string {
  return grant.session ? "until Fennowick quits" : `${Math.ceil(grant.secondsLeft / 60)} min left`;
}

export interface PromptTexts {
  title: string;
  explanation: string;
  placeholder: string;
  button: string;
}

export function promptTexts(kind: string, tool: string): PromptTexts {
  if (kind === "secret") {
    const terminal = isTerminalTool(tool);
    return {
      title: terminal ? "Your terminal asks you to enter a secret" : "An AI client asks you to enter a secret",
      explanation: terminal
        ? "Type it here, not in the terminal: Fennowick stores it encrypted in My Secrets, as Secret, and the command only learns that it was saved."
        : "Type it here, not in the chat. Fennowick stores it encrypted, as Secret; the client and the model never see it, only that it was saved.",
      placeholder: "Secret value",
      button: "Save secret",
    };
  }
  return {
    title: "An AI client wants to open a keystore",
    explanation: "The password stays in Fennowick: the client gets the certificates and key details, never the password or the private key.",
    placeholder: "Keystore password",
    button: "Decode",
  };
}

/** Settings of an older release get the groups they did not know, switched on. */
export function upgradeSettings(settings: McpSettings): McpSettings {
  const known = settings.knownGroups ?? ["data", "system", "helpers", "storage", "workspace"];
  const added = TOOL_GROUPS.filter((g) => !known.includes(g));
  if (added.length === 0 && settings.knownGroups) return settings;
  return {
    ...settings,
    groups: [...settings.groups, ...added.filter((g) => !settings.groups.includes(g))],
    knownGroups: [...TOOL_GROUPS],
  };
}

export interface NotesFolder {
  path: string;
  label?: string;
}

const lastSegment = (path: string) => trimRun(path, "/", "end").split("/").pop() ?? path;

/** What `mcp_set_notes_folders` is sent: the library first, then the added folders. */
export function notesFolderRefs(root: string, libraryLabel: string, folders: readonly NotesFolder[]) {
  return [
    { name: libraryLabel || lastSegment(root), path: root, library: true },
    ...folders.map((f) => ({ name: f.label || lastSegment(f.path), path: f.path, library: false })),
  ];
}

// --- the details block of an approval -------------------------------------

export type DetailLine =
  | { kind: "command" | "heading" | "comment" | "stress" | "json" | "plain"; text: string }
  | { kind: "request"; indent: string; method: string; rest: string }
  | { kind: "header"; name: string; value: string };

export interface ChangeRow {
  change: "added" | "removed" | "changed" | "shown";
  name: string;
  value: string;
  /** For a changed row: the value before the arrow. */
  before?: string;
}

export type DetailBlock = { kind: "changes"; rows: ChangeRow[] } | DetailLine;

const VARIABLE = /^\s*([+\u2212-]?)([A-Za-z_$][A-Za-z0-9_.$-]*)(?:( = |: )(.*))?$/;
const REQUEST_LINE = /^(\s*)(GET|HEAD|OPTIONS|POST|PUT|PATCH|DELETE)(\s+\S.*)$/;
const HEADER_LINE = /^([A-Za-z0-9-]+): (.*)$/;

function detailLine(line: string): DetailLine {
  if (line.startsWith("$ ")) return { kind: "command", text: line };
  if (line.startsWith("###")) return { kind: "heading", text: line };
  if (line.startsWith("#")) return { kind: "comment", text: line };
  if (line.startsWith("Now:") || line.startsWith("After:")) return { kind: "stress", text: line };
  const request = REQUEST_LINE.exec(line);
  if (request) return { kind: "request", indent: request[1]!, method: request[2]!, rest: request[3]! };
  const header = HEADER_LINE.exec(line);
  if (header) return { kind: "header", name: header[1]!, value: header[2]! };
  if (/^[{}[\]"]/.test(line)) return { kind: "json", text: line };
  return { kind: "plain", text: line };
}

function changeRow(line: string): ChangeRow | null {
  if (line.startsWith("$ ") || REQUEST_LINE.test(line) || HEADER_LINE.test(line)) return null;
  const m = VARIABLE.exec(line);
  if (!m) return null;
  const [, sign, name, joint, value] = m as unknown as [string, string, string, string | undefined, string | undefined];
  const minus = sign === "-" || sign === "\u2212";
  if (joint === undefined) return minus ? { change: "removed", name, value: "removed" } : null;
  if (sign === "+") return { change: "added", name, value: value! };
  if (minus) return { change: "removed", name, value: value! };
  if (joint === ": " && value!.includes(" \u2192 ")) {
    const cut = value!.indexOf(" \u2192 ");
    return { change: "changed", name, before: value!.slice(0, cut), value: value!.slice(cut + 3) };
  }
  return { change: "shown", name, value: value! };
}

/** The details' lines, runs of variable lines gathered into change tables. */
export function detailBlocks(text: string): DetailBlock[] {
  const lines = text.split("\n");
  const blocks: DetailBlock[] = [];
  let run: ChangeRow[] = [];
  const endRun = (rawLines: string[]) => {
    // A single variable line is a table only when it is the whole block.
    if (run.length > 1 || (run.length === 1 && lines.length === 1)) blocks.push({ kind: "changes", rows: run });
    else rawLines.forEach((l) => blocks.push(detailLine(l)));
    run = [];
  };
  let runLines: string[] = [];
  for (const line of lines) {
    const row = changeRow(line);
    if (row) {
      run.push(row);
      runLines.push(line);
      continue;
    }
    if (run.length) endRun(runLines);
    runLines = [];
    blocks.push(detailLine(line));
  }
  if (run.length) endRun(runLines);
  return blocks;
}
