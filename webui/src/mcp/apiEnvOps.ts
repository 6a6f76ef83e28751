// The API Client's environments as the back end asks the window about them
// (event `mcp-call`) for the MCP tools: list them, create one, change Text
// variables, pick the active one, and store a Secret the user types. Every
// change first answers {approve} and is made on the second call, on a
// fresh read, one change at a time. Secret values never leave the window.
import { looksLikeSecretName } from "../common/secretNames";
import { userInfoOf } from "../common/urlCredentials";
import { SerialQueues } from "../state/queue";
import { loadEncryptedValue, saveEncryptedValue } from "../state/encrypted";
import { text, type Args, type WindowOp } from "./windowOp";

/** One variable: name, value, whether it is a Secret. */
export type ApiVariable = [string, string, boolean];

export interface ApiSignIn {
  id: string;
  tokenUrl?: string;
  [key: string]: unknown;
}

export interface ApiConnection {
  clientCert?: string | null;
  clientKey?: string | null;
  caCert?: string | null;
  proxy?: string | null;
  noProxy?: string | null;
}

export interface ApiEnvironment {
  name: string;
  vars: ApiVariable[];
  auth?: ApiSignIn[];
  connection?: ApiConnection;
  /**
   * Where each Secret variable's value may be sent: by variable name, the
   * hosts (with the port when the URL names one) the user approved for it.
   * Absent in records written before hosts were kept: no host yet.
   */
  secretHosts?: Record<string, string[]>;
}

export interface ApiEnvironments {
  active: string | null;
  list: ApiEnvironment[];
}

const STORE = { componentName: "api-client" };
const queue = new SerialQueues();
const serial = <T>(op: () => Promise<T>) => queue.run("environments", op);

export async function readEnvironments(key: string): Promise<ApiEnvironments> {
  const stored = await loadEncryptedValue<Partial<ApiEnvironments>>("environments", key, STORE);
  const list = Array.isArray(stored?.list) ? stored.list.filter((e) => e && typeof e.name === "string") : [];
  return {
    active: typeof stored?.active === "string" ? stored.active : null,
    list: list.map((e) => ({ ...e, vars: Array.isArray(e.vars) ? e.vars.filter((v) => Array.isArray(v)) : [] })),
  };
}

const saveEnvironments = (value: ApiEnvironments, key: string) => saveEncryptedValue("environments", value, key, STORE);

/** The hosts a Secret variable of the environment may be sent to. */
export function secretHostsOf(env: ApiEnvironment, name: string): string[] {
  const hosts = env.secretHosts?.[name];
  return Array.isArray(hosts) ? hosts.filter((h): h is string => typeof h === "string") : [];
}

/** Lets the Secret variables `names` of the environment go to `host` from now on (on a fresh read, in turn with other changes). */
export function allowSecretHosts(key: string, environment: string, names: readonly string[], host: string): Promise<void> {
  if (names.length === 0) return Promise.resolve();
  return serial(async () => {
    const envs = await readEnvironments(key);
    const env = pickEnvironment(envs, environment);
    const hosts = { ...(env.secretHosts ?? {}) };
    for (const name of names) {
      const known = secretHostsOf(env, name);
      hosts[name] = known.includes(host) ? known : [...known, host];
    }
    env.secretHosts = hosts;
    await saveEnvironments(envs, key);
  });
}

/** A variable's value is gone or replaced: where the old one went says nothing about the new one. */
function forgetSecretHosts(env: ApiEnvironment, name: string): void {
  if (env.secretHosts && name in env.secretHosts) {
    const { [name]: _gone, ...rest } = env.secretHosts;
    env.secretHosts = rest;
  }
}

const VARIABLE_NAME = /^[A-Za-z0-9_.-]+$/;

function required(args: Args, name: string): string {
  const value = text(args, name);
  if (value === null) throw new Error(`${name} is required.`);
  return value;
}

function checkVariableName(name: string): void {
  if (!VARIABLE_NAME.test(name)) throw new Error(`"${name}" is not a variable name (letters, digits, _ . -).`);
}

/** The environment of that name, or the sentence that lists the ones there are. */
export function pickEnvironment(envs: ApiEnvironments, name: string): ApiEnvironment {
  const found = envs.list.find((e) => e.name === name);
  if (found) return found;
  const names = envs.list.map((e) => e.name).join(", ") || "none yet";
  throw new Error(`No environment "${name}". Environments: ${names}.`);
}

function asText(value: unknown): string {
  if (value === null || value === undefined) return "";
  if (typeof value === "string") return value;
  if (typeof value === "object") return JSON.stringify(value);
  return String(value as number | boolean);
}

/** The `variables`/`set` argument: Text variables with allowed, non-credential names. */
function textVariables(value: unknown): [string, string][] {
  if (value === null || value === undefined) return [];
  if (typeof value !== "object" || Array.isArray(value)) throw new Error("Give the variables as an object of names to texts.");
  return Object.entries(value as Record<string, unknown>).map(([raw, v]) => {
    const name = raw.trim();
    checkVariableName(name);
    if (looksLikeSecretName(name)) {
      throw new Error(
        `"${name}" looks like a credential. Text variables are shown to MCP clients; call api_ask_secret so the user types it into the app as a Secret.`,
      );
    }
    return [name, asText(v)];
  });
}

/** The proxy address without its user and password. */
function proxyShown(proxy: string): string {
  const schemeless = !proxy.includes("://");
  const shown = userInfoOf(schemeless ? `http://${proxy}` : proxy)?.shown;
  if (shown === undefined) return proxy;
  return schemeless ? shown.slice("http://".length) : shown;
}

const varIndex = (env: ApiEnvironment, name: string) => env.vars.findIndex((v) => v[0] === name);

export const apiEnvOps: Record<string, WindowOp> = {
  async api_list_environments(_args, { encryptionKey }) {
    const envs = await readEnvironments(encryptionKey);
    const scripts = await loadEncryptedValue<Record<string, unknown>>("scriptValues", encryptionKey, STORE);
    return {
      active: envs.active,
      environments: envs.list.map((env) => {
        const out: Record<string, unknown> = {
          name: env.name,
          active: env.name === envs.active,
          variables: env.vars
            .filter(([name]) => typeof name === "string" && name.trim() !== "")
            .map(([name, value, secret]) => (secret ? { name, type: "secret" } : { name, type: "text", value })),
          oauth_sign_ins: (env.auth ?? []).map((a) => ({
            name: a.id,
            token_url: a.tokenUrl ?? null,
            use_as: `{{$auth.token("${a.id}")}}`,
          })),
        };
        if (env.connection?.clientCert) out.client_certificate = true;
        if (env.connection?.caCert) out.ca_certificate = true;
        if (env.connection?.proxy) out.proxy = proxyShown(env.connection.proxy);
        return out;
      }),
      script_values: scripts && typeof scripts === "object" && !Array.isArray(scripts) ? Object.keys(scripts) : [],
      note: "Secret values are never shown. Have the user enter one with api_ask_secret.",
    };
  },

  async api_create_environment(args, { encryptionKey }) {
    const name = required(args, "name");
    const build = (envs: ApiEnvironments): { env: ApiEnvironment; source: ApiEnvironment | null; set: [string, string][] } => {
      if (envs.list.some((e) => e.name === name)) throw new Error(`There is already an environment "${name}".`);
      const from = text(args, "copy_from");
      const source = from === null ? null : pickEnvironment(envs, from);
      const env: ApiEnvironment = source ? (JSON.parse(JSON.stringify(source)) as ApiEnvironment) : { name, vars: [] };
      env.name = name;
      const set = textVariables(args.variables);
      for (const [variable, value] of set) {
        const at = varIndex(env, variable);
        if (at >= 0 && env.vars[at]![2]) throw new Error(`"${variable}" is a Secret in ${source?.name ?? name}; change it with api_ask_secret.`);
        if (at >= 0) env.vars[at] = [variable, value, false];
        else env.vars.push([variable, value, false]);
      }
      return { env, source, set };
    };
    if (args.approved !== true) {
      const { source, set } = build(await readEnvironments(encryptionKey));
      const copy = source ? ` as a copy of "${source.name}"` : "";
      const lines = set.length ? `\n\n${set.map(([n, v]) => `  ${n} = ${v}`).join("\n")}` : "";
      return { approve: `Create the API Client environment "${name}"${copy}?${lines}` };
    }
    return serial(async () => {
      const envs = await readEnvironments(encryptionKey);
      const { env } = build(envs);
      envs.list.push(env);
      if (envs.active === null) envs.active = name;
      await saveEnvironments(envs, encryptionKey);
      return {
        created: name,
        active: envs.active === name,
        variables: env.vars.map(([n, , secret]) => (secret ? `${n} (secret)` : n)),
      };
    });
  },

  async api_set_variables(args, { encryptionKey }) {
    const environment = required(args, "environment");
    const set = textVariables(args.set);
    const remove = Array.isArray(args.remove) ? args.remove.map((n) => asText(n).trim()) : [];
    if (set.length === 0 && remove.length === 0) throw new Error("Nothing to change: give set and/or remove.");
    const apply = (envs: ApiEnvironments): string[] => {
      const env = pickEnvironment(envs, environment);
      const lines: string[] = [];
      for (const [name, value] of set) {
        const at = varIndex(env, name);
        if (at >= 0 && env.vars[at]![2]) throw new Error(`"${name}" is a Secret; only the user can change it, with api_ask_secret.`);
        if (at >= 0) {
          lines.push(`  ${name}: ${env.vars[at]![1]} → ${value}`);
          env.vars[at] = [name, value, false];
        } else {
          lines.push(`  + ${name} = ${value}`);
          env.vars.push([name, value, false]);
        }
      }
      for (const name of remove) {
        const at = varIndex(env, name);
        if (at < 0) throw new Error(`"${environment}" has no variable "${name}".`);
        lines.push(`  − ${name}${env.vars[at]![2] ? " (secret)" : ""}`);
        env.vars.splice(at, 1);
        forgetSecretHosts(env, name);
      }
      return lines;
    };
    if (args.approved !== true) {
      const lines = apply(await readEnvironments(encryptionKey));
      return { approve: `Change variables of the API Client environment "${environment}"?\n\n${lines.join("\n")}` };
    }
    return serial(async () => {
      const envs = await readEnvironments(encryptionKey);
      apply(envs);
      await saveEnvironments(envs, encryptionKey);
      return { saved: environment, set: set.map(([n]) => n), removed: remove };
    });
  },

  async api_ask_secret(args, { encryptionKey }) {
    const environment = text(args, "environment");
    if (environment === null) throw new Error("environment is required.");
    const variable = text(args, "variable");
    if (variable === null) throw new Error("variable is required.");
    checkVariableName(variable);
    const value = args.value;
    if (typeof value !== "string") {
      const env = pickEnvironment(await readEnvironments(encryptionKey), environment);
      const existing = env.vars[varIndex(env, variable)];
      let prompt = `API Client environment: ${environment}\nVariable: {{${variable}}}`;
      if (existing) prompt += existing[2] ? "\n(replaces its current secret value)" : "\n(replaces its current text value)";
      return { prompt };
    }
    return serial(async () => {
      const envs = await readEnvironments(encryptionKey);
      const env = pickEnvironment(envs, environment);
      const at = varIndex(env, variable);
      if (at >= 0) env.vars.splice(at, 1);
      env.vars.push([variable, value, true]);
      forgetSecretHosts(env, variable);
      await saveEnvironments(envs, encryptionKey);
      return {
        saved: true,
        environment,
        variable,
        use_as: `{{${variable}}}`,
        replaced: at >= 0,
        note: "Stored encrypted as a Secret; the value is not shown.",
      };
    });
  },

  async api_set_active_environment(args, { encryptionKey }) {
    const name = required(args, "name");
    const envs = await readEnvironments(encryptionKey);
    pickEnvironment(envs, name);
    if (envs.active === name) return { active: name, changed: false };
    if (args.approved !== true) {
      const now = envs.active !== null ? ` (now: ${envs.active})` : "";
      return { approve: `Make "${name}" the active API Client environment?${now}` };
    }
    return serial(async () => {
      const fresh = await readEnvironments(encryptionKey);
      pickEnvironment(fresh, name);
      fresh.active = name;
      await saveEnvironments(fresh, encryptionKey);
      return { active: name, changed: true };
    });
  },
};
