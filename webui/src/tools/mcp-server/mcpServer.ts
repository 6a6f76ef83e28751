// The rules of the MCP Server page: the client settings shown for copying,
// the changes to the saved settings (shared folders, groups, single tools,
// port), the tool list's grouping, counts and filters, and the words of an
// activity entry's details.
import { TOOL_GROUPS, type McpLogEntry, type McpSettings } from "../../mcp/types";
import { trimRun } from "../../common/trimRun";

// --- client settings --------------------------------------------------------

export const MASKED_TOKEN = "••••••••••••••••";

export const authorizationValue = (token: string) => `Bearer ${token}`;

/** The settings an MCP client is given: the address and the header. */
export function clientSettings(url: string, token: string): { header: string; json: string } {
  const json = JSON.stringify({ mcpServers: { fennowick: { type: "http", url, headers: { Authorization: authorizationValue(token) } } } }, null, 2);
  return { header: `Authorization: ${authorizationValue(token)}`, json };
}

// --- saved settings ---------------------------------------------------------

/** Adds a folder to the shared ones; a folder already shared (or blank) changes nothing. */
export function addSharedFolder(settings: McpSettings, path: string): McpSettings {
  const folder = path.length > 1 ? trimRun(path, "/", "end") : path;
  if (!folder.trim() || settings.allowedDirs.includes(folder)) return settings;
  return { ...settings, allowedDirs: [...settings.allowedDirs, folder] };
}

export function removeSharedFolder(settings: McpSettings, path: string): McpSettings {
  return { ...settings, allowedDirs: settings.allowedDirs.filter((d) => d !== path) };
}

/** Switches a group on or off; the list keeps the groups' own order. */
export function setGroup(settings: McpSettings, group: string, on: boolean): McpSettings {
  const groups = new Set(settings.groups);
  if (on) groups.add(group);
  else groups.delete(group);
  const ordered = TOOL_GROUPS.filter((g) => groups.has(g));
  const others = settings.groups.filter((g) => !(TOOL_GROUPS as readonly string[]).includes(g) && groups.has(g));
  return { ...settings, groups: [...ordered, ...others] };
}

/** Switches one tool on or off through the list of tools switched off. */
export function setToolOff(settings: McpSettings, tool: string, off: boolean): McpSettings {
  const disabled = (settings.disabledTools ?? []).filter((t) => t !== tool);
  if (off) disabled.push(tool);
  disabled.sort();
  return { ...settings, disabledTools: disabled };
}

/** A port as typed: a whole number from 0 to 65535, else a sentence. */
export function readPort(text: string): { port: number } | { error: string } {
  const trimmed = text.trim();
  if (!/^\d{1,5}$/.test(trimmed) || Number(trimmed) > 65535) return { error: "The port is a whole number from 0 to 65535." };
  return { port: Number(trimmed) };
}

// --- the tool list ----------------------------------------------------------

export interface CatalogParam {
  name: string;
  type: string;
  required: boolean;
  description: string;
}

/** One element of `mcp_tool_catalog`. */
export interface CatalogEntry {
  name: string;
  group: string;
  description: string;
  readOnly: boolean;
  destructive: boolean;
  openWorld: boolean;
  asksInApp: string | null;
  params: CatalogParam[];
}

export const GROUP_TITLES: Readonly<Record<string, string>> = {
  data: "Data files",
  system: "System and network",
  helpers: "Helpers",
  storage: "Object storage",
  workspace: "Notes and calendar",
  api: "API Client",
  secrets: "My Secrets",
};

export const isToolOn = (settings: McpSettings, entry: CatalogEntry) =>
  settings.groups.includes(entry.group) && !(settings.disabledTools ?? []).includes(entry.name);

/** What the user is told about a tool, below its description. */
export function toolNotes(entry: CatalogEntry): string[] {
  const notes = [entry.asksInApp === null ? "Runs without asking you in Fennowick." : `In Fennowick: ${entry.asksInApp}.`];
  if (entry.destructive && !entry.readOnly) notes.push("Can overwrite or delete.");
  return notes;
}

/** A parameter's row: name (" *" when required), type, description or "—". */
export function paramRow(param: CatalogParam): [string, string, string] {
  return [param.required ? `${param.name} *` : param.name, param.type, param.description || "—"];
}

export interface ToolFilter {
  readOnly: boolean;
  text: string;
}

/** The tools that pass the filter: read-only ones only, and a text in the name, description or a parameter name. */
export function filterTools(entries: readonly CatalogEntry[], filter: ToolFilter): CatalogEntry[] {
  const needle = filter.text.trim().toLowerCase();
  return entries.filter(
    (e) =>
      (!filter.readOnly || e.readOnly) &&
      (!needle ||
        e.name.toLowerCase().includes(needle) ||
        e.description.toLowerCase().includes(needle) ||
        e.params.some((p) => p.name.toLowerCase().includes(needle))),
  );
}

/** The entries by group, in the groups' order (a group the page does not know comes last). */
export function groupTools(entries: readonly CatalogEntry[]): { group: string; tools: CatalogEntry[] }[] {
  const groups = new Map<string, CatalogEntry[]>();
  for (const g of TOOL_GROUPS) groups.set(g, []);
  for (const e of entries) {
    if (!groups.has(e.group)) groups.set(e.group, []);
    groups.get(e.group)!.push(e);
  }
  return [...groups].filter(([, tools]) => tools.length > 0).map(([group, tools]) => ({ group, tools }));
}

export interface ToolCounts {
  on: number;
  readOnly: number;
  asking: number;
  total: number;
}

export function countTools(entries: readonly CatalogEntry[], settings: McpSettings): ToolCounts {
  return {
    on: entries.filter((e) => isToolOn(settings, e)).length,
    readOnly: entries.filter((e) => e.readOnly).length,
    asking: entries.filter((e) => e.asksInApp !== null).length,
    total: entries.length,
  };
}

// --- the activity log -------------------------------------------------------

/** An entry's time as the list shows it: the local date and time to the second. */
export function entryTime(atMs: number): string {
  const d = new Date(atMs);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

/** The labelled lines of an entry's details. */
export function entryDetails(entry: McpLogEntry): [string, string][] {
  const lines: [string, string][] = [[entry.approval ? "Your answer" : "Result", entry.detail]];
  if (!entry.approval) lines.push(["Took", `${entry.elapsedMs} ms`]);
  if (entry.secrets?.length) lines.push(["Secrets", entry.secrets.join(", ")]);
  lines.push([entry.approval ? "What was asked" : "The call", entry.full || entry.summary]);
  return lines;
}
