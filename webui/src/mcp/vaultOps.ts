// The Secret Vault and terminal operations the back end asks the window to
// run (event `mcp-call`), for the MCP tools and for `fennowick secret …`
// in a terminal. Each reads the vault in memory (loading it first) and
// changes it only through plans on the vault's queue. Secret values leave
// only through terminal_env and terminal_render, whose callers the back end
// has the user approve.
import {
  activeHosts,
  fieldLabel,
  findRefs,
  flattenFields,
  formatSecretRef,
  getVaultItem,
  getVaultState,
  isItem,
  loadVault,
  parseFieldPath,
  parseImportText,
  planDelete,
  planImportFields,
  planSetField,
  planUpdateItem,
  renderRefs,
  buildSecretEnv,
  validateVaultPath,
  writeVault,
  type Json,
  type Step,
  type VaultItem,
} from "../vault";
import { removeAt, walk } from "../vault/fields";
import { isUnder } from "../vault/paths";
import { text, type Args, type WindowOp } from "./windowOp";

async function vaultReady(key: string): Promise<void> {
  if (!getVaultState().loaded) await loadVault(key);
}

const lookup = (path: string) => getVaultItem(path);
const exists = (path: string) => !!getVaultItem(path);

interface FieldSummary {
  field: string | null;
  reference: string;
  kind: "Secret" | "Text";
  value?: Json;
}

/** An item as agents may see it: references, kinds and, when asked, Text values. */
export function itemSummary(path: string, item: VaultItem, withValues: boolean): Record<string, unknown> {
  const fields: FieldSummary[] = flattenFields(item).map((f) => {
    const out: FieldSummary = {
      field: f.steps.length ? f.label : null,
      reference: formatSecretRef({ vault: null, path, field: f.steps.length ? f.steps : null }),
      kind: f.secret ? "Secret" : "Text",
    };
    if (withValues && !f.secret) {
      const at = walk(item.value, f.steps);
      out.value = at.found ? at.value : null;
    }
    return out;
  });
  const summary: Record<string, unknown> = {
    path,
    reference: formatSecretRef({ vault: null, path, field: null }),
    fields,
  };
  if (item.note) summary.note = item.note;
  const hosts = activeHosts(item);
  if (hosts.length) summary.allowed_hosts = hosts;
  summary.updated = new Date(item.updated_ms).toISOString();
  return summary;
}

/** The path and field of `path`/`field`, or of an op:// reference in `ref`. */
function target(args: Args): { path: string | null; field: string | null } | { error: string } {
  const ref = text(args, "ref");
  if (ref?.startsWith("op://")) {
    const match = findRefs(ref, "op", null, exists)[0];
    if (!match) return { error: `${ref}: 1Password references are op://vault/item/field.` };
    if ("error" in match.target) return { error: match.target.error };
    return { path: match.target.path, field: match.target.field ? fieldLabel(match.target.field) : null };
  }
  return { path: text(args, "path"), field: text(args, "field") };
}

function fieldSteps(field: string | null): Step[] | null {
  if (field === null) return null;
  const parsed = parseFieldPath(field);
  if (!parsed.ok) throw new Error(parsed.error);
  return parsed.steps;
}

const SYNTAX_NAMES = ["auto", "secret", "op", "vault", "dotted", "dotenv"];

function syntaxOf(args: Args): string {
  const syntax = text(args, "syntax") ?? "auto";
  for (const raw of syntax.split(",")) {
    const name = raw.trim();
    if (!SYNTAX_NAMES.includes(name)) {
      throw new Error(`Unknown --syntax ${name}: use auto, secret, op, vault, dotted, dotenv (comma-separated to combine).`);
    }
  }
  return syntax;
}

function failOnProblems(problems: readonly string[]): void {
  if (problems.length) throw new Error(problems.join("\n"));
}

const LIST_LIMIT = 500;

export const vaultOps: Record<string, WindowOp> = {
  async secret_list(args, { encryptionKey }) {
    await vaultReady(encryptionKey);
    const folder = text(args, "folder") ?? "/";
    const query = (text(args, "query") ?? "").toLowerCase();
    const matches = [...getVaultState().records]
      .filter((entry): entry is [string, VaultItem] => isItem(entry[1]) && isUnder(entry[0], folder))
      .filter(([path, item]) => !query || path.toLowerCase().includes(query) || flattenFields(item).some((f) => f.label.toLowerCase().includes(query)))
      .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
    return {
      secrets: matches.slice(0, LIST_LIMIT).map(([path, item]) => itemSummary(path, item, false)),
      count: matches.length,
      note: "Use a secret as {{secret:/path#field}} in API Client requests: Fennowick fills it in and masks it in the answer. Secret values are never returned. Text fields' values: secret_read.",
    };
  },

  async secret_read(args, { encryptionKey }) {
    await vaultReady(encryptionKey);
    const path = text(args, "path");
    if (!path) throw new Error("path is required, e.g. /s3/dev.");
    const item = getVaultItem(path);
    // Each caller names its own way to list the secrets: the terminal client
    // its command, an agent (who passes no wording) its tool.
    if (!item) throw new Error(`There is no secret ${path}. ${text(args, "list_command") ?? "secret_list"} shows them.`);
    const summary = itemSummary(path, item, true);
    const note = "Text values are shown; Secret ones never are. Refer to them as {{secret:…}}.";
    // The item's own note comes first, the rule after it.
    summary.note = typeof summary.note === "string" ? `${summary.note}\n\n${note}` : note;
    return summary;
  },

  async secret_ask(args, { encryptionKey }) {
    await vaultReady(encryptionKey);
    const named = target(args);
    if ("error" in named) throw new Error(named.error);
    const { path, field } = named;
    if (!path) throw new Error("path is required, e.g. /github.");
    const bad = validateVaultPath(path);
    if (bad) throw new Error(bad);
    const steps = fieldSteps(field);
    const item = getVaultItem(path);
    // The terminal client names a field as its `set` takes it; an agent, as the tool's argument.
    const example = args.fieldExample === "reference" ? `${path}#token` : 'field: "token"';
    if (item && !steps) throw new Error(`${path} already exists; name a field to set, e.g. ${example}.`);
    const reference = formatSecretRef({ vault: null, path, field: steps });
    const value = args.value;
    if (typeof value !== "string") {
      const reason = text(args, "reason");
      let prompt = `Type the value for ${reference}`;
      if (reason) prompt += `\n(${reason})`;
      prompt += ".\nIt is saved encrypted in My Secrets, as Secret; the AI client only gets the reference.";
      if (item && steps && walk(item.value, steps).found) prompt += "\nThis replaces the value it has now.";
      return { prompt };
    }
    const asText = args.text === true;
    await writeVault(encryptionKey, planSetField(path, steps, value, !asText, { replace: true }));
    return { saved: true, reference, kind: asText ? "Text" : "Secret", note: "Use it as written above; the value is never returned." };
  },

  async terminal_env(args, { encryptionKey }) {
    await vaultReady(encryptionKey);
    const syntax = syntaxOf(args);
    const pairs = Array.isArray(args.pairs)
      ? args.pairs.filter((p): p is [string, string] => Array.isArray(p) && typeof p[0] === "string" && typeof p[1] === "string")
      : null;
    const envFile = typeof args.env_file === "string" ? args.env_file : null;
    const built = buildSecretEnv({ from: text(args, "from"), envFile, pairs, syntax }, lookup);
    failOnProblems(built.problems);
    return { env: built.env, paths: built.paths, mask: built.mask, problems: built.problems };
  },

  async terminal_render(args, { encryptionKey }) {
    await vaultReady(encryptionKey);
    const syntax = syntaxOf(args);
    const source = typeof args.text === "string" ? args.text : "";
    const filled = renderRefs(source, syntax, lookup, text(args, "from"));
    failOnProblems(filled.problems);
    if (filled.paths.length === 0) throw new Error("No secret references found (see --syntax).");
    return { text: filled.text, paths: filled.paths, mask: filled.mask, problems: filled.problems };
  },

  async terminal_remove(args, { encryptionKey }) {
    await vaultReady(encryptionKey);
    const named = target(args);
    if ("error" in named) throw new Error(named.error);
    const { path, field } = named;
    if (!path) throw new Error("path is required.");
    if (field === null) {
      await writeVault(encryptionKey, planDelete(path));
      return { removed: path, note: "Moved to My Secrets' trash." };
    }
    const steps = fieldSteps(field)!;
    const item = getVaultItem(path);
    if (!item || !walk(item.value, steps).found) throw new Error(`${path} has no field ${field}.`);
    await writeVault(encryptionKey, planUpdateItem(path, { value: removeAt(item.value, steps) }));
    return { removed: `${path}#${field}` };
  },

  async terminal_import(args, { encryptionKey }) {
    await vaultReady(encryptionKey);
    const path = text(args, "path");
    if (!path) throw new Error("--to /path is required.");
    const parsed = parseImportText(typeof args.text === "string" ? args.text : "");
    if (parsed.entries.length === 0) throw new Error("No NAME=value pairs or JSON fields found.");
    const secret = args.as_text !== true;
    const entries = parsed.entries.map((e) => ({ steps: e.steps, value: e.value, secret }));
    await writeVault(encryptionKey, planImportFields(path, entries, { replace: args.replace === true }));
    return { imported: entries.length, to: path, fields: parsed.entries.map((e) => e.name), skipped_lines: parsed.skipped };
  },
};
