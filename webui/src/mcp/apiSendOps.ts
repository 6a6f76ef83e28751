// `api_send` for agents: one saved request sent with an environment, its
// vault secrets checked against the host they go to, the answer masked.
// Uploads, AWS signing, OAuth sign-ins and the environment's connection
// settings are prepared as `requestPrep` says; requests with scripts are
// refused with a sentence, as this window has nothing that runs them.
import { Channel, invoke } from "../bridge";
import { loadEncryptedValue } from "../state/encrypted";
import {
  collectRequestSecrets,
  findRequestRefs,
  getVaultItem,
  getVaultState,
  hostApprovalText,
  loadVault,
  originAllowedBy,
  originOf,
  originText,
  base64Utf8,
  pendingHostPaths,
  percentEncoded,
  planApproveHosts,
  writeVault,
  type RequestSecrets,
} from "../vault";
import { allowSecretHosts, pickEnvironment, readEnvironments, secretHostsOf, type ApiEnvironment } from "./apiEnvOps";
import { cutText, folderFiles, folderPath, pickRequest, readFile, requestPath } from "./apiRequestOps";
import { credentialFindings, MASK, secretInOrigin, writeRequestText, type ParsedRequest, type RequestFile } from "./requestFile";
import { addResponse, historyKey, listResponses, summarizeResponseChange } from "./responseHistory";
import {
  bodyParts,
  connectionOf,
  environmentExtraSecrets,
  isAwsAuthorization,
  parseAwsAuthorization,
  pickSignIn,
  signInToken,
  signInsUsed,
  tokenRequest,
  withTokens,
  type AwsSigning,
  type BodyPart,
} from "./requestPrep";
import { text, type CallContext, type WindowOp } from "./windowOp";
import { trimRun } from "../common/trimRun";
import { originPartOf, percentDecoded, readAddress } from "../common/urlCredentials";

const VAULT_REF = /\{\{\s*(secret|vault):/;
const VARIABLE = /\{\{([^{}]+)\}\}/g;
const BODY_LIMIT = 50_000;
const DONE_WAIT_MS = 3_000;

interface SendEvent {
  type: "head" | "chunk" | "done";
  [key: string]: unknown;
}

/** What this window cannot send for agents, or nothing. */
function unsupported(request: ParsedRequest): string | null {
  if (request.preScript !== null || request.script !== null || request.kept.before.length || request.kept.after.length) return "scripts";
  return null;
}

/**
 * Replaces {{name}} from the lookups in order; references nobody defines are
 * collected, and so are the names of `carried` (the environment's Secret
 * variables) whose values went in. With `mark`, each secret (a vault value
 * or one of `carried`'s Secrets) goes in as what `mark` makes of it.
 */
function resolver(
  lookups: Map<string, string>[],
  secrets: RequestSecrets,
  carried?: { from: Map<string, string>; names: ReadonlySet<string> },
  mark?: (secret: string, name: string) => string,
) {
  const secretValues = new Map(secrets.vars.map(([ref, value]) => [ref, value]));
  const missing = new Set<string>();
  const used = new Set<string>();
  const resolve = (value: string, depth = 0): string =>
    value.replace(VARIABLE, (whole, written: string, at: number) => {
      if (at > 0 && value[at - 1] === "\\") return whole;
      const name = written.trim();
      if (secretValues.has(name)) return mark ? mark(secretValues.get(name)!, name) : secretValues.get(name)!;
      for (const map of lookups) {
        if (!map.has(name)) continue;
        const secret = map === carried?.from && carried.names.has(name);
        if (secret) used.add(name);
        const filled = depth < 8 ? resolve(map.get(name)!, depth + 1) : map.get(name)!;
        return secret && mark ? mark(filled, name) : filled;
      }
      if (!name.startsWith("$")) missing.add(name);
      return whole;
    });
  return { resolve, missing, used };
}

/**
 * The request's address with its secrets filled in. A secret that lands in
 * the user part, the path, the query or the fragment is percent-encoded for
 * it, so that none of its characters (# & = + % / ? blanks) ends the part or
 * changes the request, and the server receives exactly the value (a
 * secret in the scheme, host or port was refused before: `secretsInOrigin`);
 * in an address that does not read, a secret goes in as it is.
 * Answers the address and, when a secret is in the user part, the Basic
 * credentials the sender makes of it, which the answer must not show.
 */
function addressWithSecrets(marked: string, secrets: ReadonlyMap<string, string>): { url: string; basic: string | null } {
  const raw = () => ({ url: marked.replace(SECRET_MARK, (m) => secrets.get(m) ?? m), basic: null });
  if (!HAS_MARK.test(marked)) return raw();
  const read = readAddress(marked);
  if (!read) return raw();
  const url = read.href.replace(SECRET_MARK, (m) => (secrets.has(m) ? percentEncoded(secrets.get(m)!) : m));
  const final = readAddress(url);
  const userPart = `${read.username}:${read.password}`;
  const basic = final && HAS_MARK.test(userPart) ? base64Utf8(`${percentDecoded(final.username)}:${percentDecoded(final.password)}`) : null;
  return { url, basic };
}

/**
 * The secrets (vault references and the environment's Secrets, as written)
 * that the address would carry in its scheme, host or port, read with every
 * other variable filled in and each secret standing as a mark: nothing is
 * resolved.
 */
function secretsInOrigin(
  url: string,
  texts: readonly string[],
  lookups: Map<string, string>[],
  carried: { from: Map<string, string>; names: ReadonlySet<string> },
): string[] {
  const refs = texts.flatMap((t) => findRequestRefs(t));
  const unresolved: RequestSecrets = { vars: refs.map((r) => [r.inner, "", true]), paths: [], mask: [], problems: [] };
  const names: string[] = [];
  const marking = resolver(lookups, unresolved, carried, (_secret, name) => {
    names.push(name);
    return `fwsecret${names.length - 1}mark`;
  });
  const origin = originPartOf(marking.resolve(url));
  return [...new Set(names.filter((_, i) => origin.includes(`fwsecret${i}mark`)).map((n) => `{{${n}}}`))];
}

// Stands for the i-th secret while the address is read: lower-case letters
// and digits, the same in every part of an address.
const SECRET_MARK = /fwsecret\d+mark/g;
const HAS_MARK = /fwsecret\d+mark/;

/** The approval lines for an environment's Secret variables going to hosts they have not gone to. */
export function environmentHostText(environment: string, groups: readonly { host: string; names: readonly string[] }[]): string {
  const lines = groups.map(({ host, names }) => {
    const refs = names.map((n) => `{{${n}}}`).join(", ");
    return `Send ${refs} (Secret of the environment "${environment}") to ${host}?`;
  });
  lines.push("It has not been sent there before. Approving lets it go there from now on; any other host is asked again.");
  return lines.join("\n");
}

/** Where an address sends a secret, as approvals name it (`originText`): scheme, host and port. */
function originTextOf(url: string): string | null {
  const origin = originOf(url);
  return origin ? originText(origin) : null;
}

function headerPairs(value: unknown): [string, string][] {
  if (Array.isArray(value)) return value.filter((h): h is [string, string] => Array.isArray(h) && h.length >= 2).map(([n, v]) => [String(n), String(v)]);
  if (value && typeof value === "object") return Object.entries(value as Record<string, unknown>).map(([n, v]) => [n, String(v)]);
  return [];
}

async function send(payload: Record<string, unknown>): Promise<{ head: SendEvent | null; chunks: string[]; done: SendEvent | null }> {
  const got: { head: SendEvent | null; chunks: string[]; done: SendEvent | null } = { head: null, chunks: [], done: null };
  let finished: () => void = () => {};
  const doneSeen = new Promise<void>((resolve) => (finished = resolve));
  const channel = new Channel<SendEvent>((event) => {
    if (event.type === "head") got.head = event;
    else if (event.type === "chunk" && typeof event.text === "string") got.chunks.push(event.text);
    else if (event.type === "done") {
      got.done = event;
      finished();
    }
  });
  await invoke("api_send", { id: `mcp-${Date.now()}-${Math.random().toString(36).slice(2)}`, request: payload, onEvent: channel });
  if (!got.done) await Promise.race([doneSeen, new Promise((resolve) => setTimeout(resolve, DONE_WAIT_MS))]);
  if (!got.head) throw new Error("The server closed the connection without a response.");
  return got;
}

export const apiSendOps: Record<string, WindowOp> = {
  async api_history(args, context) {
    const rawPath = text(args, "path");
    if (rawPath === null) throw new Error("path is required.");
    const path = requestPath(rawPath);
    const { file } = await readFile(context, path);
    const { request, index } = pickRequest(file, text(args, "request"));
    // Absent, not a number, or 0: the default of 5.
    const asNumber = typeof args.limit === "number" || typeof args.limit === "string" ? Number(args.limit) : NaN;
    const limit = !Number.isFinite(asNumber) || asNumber === 0 ? 5 : Math.min(20, Math.max(1, Math.trunc(asNumber)));
    const entries = await listResponses(historyKey(path, file, index), context.encryptionKey, limit);
    const envs = await readEnvironments(context.encryptionKey);
    const active = envs.list.find((e) => e.name === envs.active);
    const scripts = (await loadEncryptedValue<Record<string, unknown>>("scriptValues", context.encryptionKey, { componentName: "api-client" })) ?? {};
    context.filled.add(
      ...(active?.vars ?? []).filter(([, , secret]) => secret).map(([, v]) => v),
      ...environmentExtraSecrets(active ?? null),
      ...Object.values(scripts).map((v) => (typeof v === "string" ? v : JSON.stringify(v))),
    );
    const out: Record<string, unknown> = {
      request: request.name,
      responses: entries.map((e) => ({
        at: e.at,
        status: e.status,
        status_text: e.statusText,
        ms: e.ms,
        bytes: e.bytes,
        environment: e.environment,
        from: e.from,
        url: e.url,
        tests: e.tests ? `${e.tests.passed}/${e.tests.total}${e.tests.error ? ", script error" : ""}` : null,
      })),
    };
    if (entries.length >= 2) out.change_from_previous = summarizeResponseChange(entries[1]!, entries[0]!);
    if (entries.length) out.newest_body = entries[0]!.binary ? "(binary body)" : cutText(context.filled.mask(entries[0]!.body ?? ""), 20_000);
    return out;
  },

  async api_send(args, context) {
    const rawPath = text(args, "path");
    if (rawPath === null) throw new Error("path is required.");
    const path = requestPath(rawPath);
    const { file } = await readFile(context, path);
    const { index } = pickRequest(file, text(args, "request"));
    const env = await chooseEnvironment(context.encryptionKey, text(args, "environment"));
    const prepared = await prepare(context, path, file, index, env);
    const { request, plain, pending, envPending, host, masked, uploads, aws } = prepared;
    const asks = !plain || pending.length > 0 || envPending.length > 0 || uploads.length > 0 || aws?.app === true;
    if (asks && args.approved !== true) {
      let approve = plain
        ? `${request.method} ${request.url}\nRequest: ${request.name} (${path})`
        : `${request.method} ${masked(prepared.shownUrl)}\nRequest: ${request.name} (${path})\nEnvironment: ${env?.name ?? "none"}`;
      if (!plain && request.body.trim()) approve += `\n\n${masked([...request.body.trim()].slice(0, 600).join(""))}`;
      if (uploads.length) approve += `\n\n${uploadsText(uploads)}`;
      if (aws?.app) approve += `\n\n${AWS_APP_TEXT}`;
      if (pending.length && host) approve += `\n\n${hostApprovalText([{ host, paths: pending }])}`;
      if (envPending.length && env) approve += `\n\n${environmentHostText(env.name, envPending)}`;
      // A secret's first send to a host is asked every time, whatever the user
      // granted; so are files leaving the machine and the app's AWS keys.
      const ownGrant = host && pending.length === 0 && envPending.length === 0 && request.preScript === null && uploads.length === 0 && !aws?.app;
      return { approve, grant: ownGrant ? `api_send:${host}` : false };
    }
    await allowHosts(context.encryptionKey, pending, host);
    if (env) for (const group of envPending) await allowSecretHosts(context.encryptionKey, env.name, group.names, group.host);
    const outcome = await deliver(context.encryptionKey, prepared, "send");
    const answer = outcome.answer;
    if (prepared.secrets.paths.length) answer.secrets_used = prepared.secrets.paths;
    answer.log_request = masked(writeRequestText(request));
    return answer;
  },

  async api_run(args, context) {
    const rawFolder = text(args, "folder");
    const folder = rawFolder === null ? null : folderPath(rawFolder);
    const { files } = await folderFiles(context, folder);
    if (files.length === 0) throw new Error(`No requests in ${folder ?? "the Requests folder"}.`);
    const env = await chooseEnvironment(context.encryptionKey, text(args, "environment"));
    const items: { path: string; name: string; method: string; prepared: Prepared | null; error: string | null }[] = [];
    for (const path of files) {
      const { file } = await readFile(context, path);
      for (let index = 0; index < file.requests.length; index++) {
        const request = file.requests[index]!;
        try {
          const prepared = await prepare(context, path, file, index, env);
          items.push({ path, name: request.name, method: request.method, prepared, error: null });
        } catch (error) {
          items.push({ path, name: request.name, method: request.method, prepared: null, error: messageOf(error) });
        }
      }
    }
    const byHost = new Map<string, string[]>();
    for (const item of items) {
      const p = item.prepared;
      if (!p?.host) continue;
      for (const path of p.pending) {
        const list = byHost.get(p.host) ?? [];
        if (!list.includes(path)) list.push(path);
        byHost.set(p.host, list);
      }
    }
    const envByHost = new Map<string, string[]>();
    for (const item of items) {
      for (const { host, names } of item.prepared?.envPending ?? []) {
        const list = envByHost.get(host) ?? [];
        for (const name of names) if (!list.includes(name)) list.push(name);
        envByHost.set(host, list);
      }
    }
    const uploads = [...new Set(items.flatMap((i) => i.prepared?.uploads ?? []))];
    const awsApp = items.some((i) => i.prepared?.aws?.app === true);
    const hostTexts: string[] = [];
    if (byHost.size) hostTexts.push(hostApprovalText([...byHost].map(([host, paths]) => ({ host, paths }))));
    if (envByHost.size && env)
      hostTexts.push(
        environmentHostText(
          env.name,
          [...envByHost].map(([host, names]) => ({ host, names })),
        ),
      );
    const hostText = hostTexts.join("\n\n");
    const notPlain = items.filter((i) => i.method !== "GET" && i.method !== "HEAD");
    if ((notPlain.length || hostText || uploads.length || awsApp) && args.approved !== true) {
      const n = items.length;
      const s = n > 1 ? "s" : "";
      const where = folder ?? "all of Requests";
      const extra = [uploads.length ? uploadsText(uploads) : "", awsApp ? AWS_APP_TEXT : "", hostText].filter(Boolean).join("\n\n");
      if (notPlain.length === 0) return { approve: `Run ${n} request${s} in ${where}?\n\n${extra}`, grant: false };
      const k = notPlain.length;
      let approve = `Run ${n} request${s} in ${where} with environment ${env?.name ?? "none"}? ${k === 1 ? "1 of them is not a GET or HEAD." : `${k} of them are not GET or HEAD.`}\n\n`;
      approve += items
        .slice(0, 60)
        .map((i) => `  ${i.method.padEnd(6)} ${i.name}  (${i.path})`)
        .join("\n");
      if (items.length > 60) approve += `\n  … and ${items.length - 60} more`;
      if (extra) approve += `\n\n${extra}`;
      return { approve, grant: false };
    }
    for (const [host, paths] of byHost) await allowHosts(context.encryptionKey, paths, host);
    if (env) for (const [host, names] of envByHost) await allowSecretHosts(context.encryptionKey, env.name, names, host);

    const raw = args.delay_ms;
    const asNumber = raw === null || raw === undefined ? 500 : Number(raw);
    const delay = Math.min(60_000, Math.max(0, Number.isFinite(asNumber) ? asNumber : 0));
    const started = Date.now();
    const results: Record<string, unknown>[] = [];
    let stopped = false;
    for (let i = 0; i < items.length; i++) {
      const item = items[i]!;
      const base = { path: item.path, request: item.name, method: item.method };
      if (stopped) {
        results.push({ ...base, state: "skipped" });
        continue;
      }
      let failed: boolean;
      if (!item.prepared) {
        results.push({ ...base, state: "failed", error: item.error });
        failed = true;
      } else {
        try {
          const { answer, passed } = await deliver(context.encryptionKey, item.prepared, "run");
          const body = typeof answer.body === "string" ? [...answer.body].slice(0, 500).join("") : "(binary body)";
          results.push({
            ...base,
            state: passed ? "passed" : "failed",
            url: (answer.request as { url: string }).url,
            status: answer.status,
            ms: answer.time_ms,
            preview: body,
          });
          failed = !passed;
        } catch (error) {
          results.push({ ...base, state: "failed", error: messageOf(error) });
          failed = true;
        }
      }
      if (failed && args.stop_on_failure === true) stopped = true;
      if (!stopped && i + 1 < items.length && delay > 0) await new Promise((resolve) => setTimeout(resolve, delay));
    }
    const count = (state: string) => results.filter((r) => r.state === state).length;
    return {
      ran: folder ?? "all requests",
      environment: env?.name ?? null,
      passed: count("passed"),
      failed: count("failed"),
      skipped: count("skipped"),
      elapsed_ms: Date.now() - started,
      results,
    };
  },
};

const AWS_APP_TEXT = "Signed with the AWS credentials of the S3 explorer's connection.";

/** The approval lines that name the files a request uploads. */
const uploadsText = (files: readonly string[]) => ["Uploads these files:", ...files.map((f) => `  ${f}`)].join("\n");

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

async function chooseEnvironment(key: string, name: string | null): Promise<ApiEnvironment | null> {
  const envs = await readEnvironments(key);
  return name !== null ? pickEnvironment(envs, name) : (envs.list.find((e) => e.name === envs.active) ?? null);
}

async function allowHosts(key: string, paths: readonly string[], host: string | null): Promise<void> {
  if (!host) return;
  for (const p of paths) await writeVault(key, planApproveHosts(p, [host]));
}

interface Prepared {
  path: string;
  file: RequestFile;
  index: number;
  request: ParsedRequest;
  env: ApiEnvironment | null;
  context: CallContext;
  secrets: RequestSecrets;
  resolve: (value: string) => string;
  missing: Set<string>;
  /** The call's one mask (`CallContext.filled`); sign-in tokens join it as they are taken. */
  masked: (value: string) => string;
  url: string;
  shownUrl: string;
  host: string | null;
  pending: string[];
  /** The environment's Secrets (and sign-ins) the request carries to a host they may not go to yet, by host. */
  envPending: { host: string; names: string[] }[];
  headers: [string, string][];
  parts: BodyPart[];
  /** The files the body uploads, as they will be read. */
  uploads: string[];
  aws: AwsSigning | null;
  signIns: { id: string; resolve: (value: string) => string }[];
  plain: boolean;
  /** A Secret, a vault value, a sign-in token or an AWS signature rides in the request. */
  carriesSecrets: boolean;
}

const MULTIPART = /^\s*multipart\//i;

/** The request's values worked out, its secrets found and checked against the hosts they go to. */
async function prepare(context: CallContext, path: string, file: RequestFile, index: number, env: ApiEnvironment | null): Promise<Prepared> {
  const key = context.encryptionKey;
  const request = file.requests[index]!;
  const why = unsupported(request);
  if (why) throw new Error(`"${request.name}" uses ${why}, which Fennowick cannot yet send for an AI client.`);
  // Sent without a header its author wrote, a request would fail (or pass) for a reason nobody sees.
  if (request.problems.length) throw new Error(`"${request.name}" was not sent. ${request.problems.join(" ")}`);
  const enabled = request.headers.filter((h) => h.enabled);
  const texts = [request.url, request.body, ...enabled.map((h) => h.value), ...file.variables.map(([, v]) => v)];
  const scripts = (await loadEncryptedValue<Record<string, unknown>>("scriptValues", key, { componentName: "api-client" })) ?? {};
  const lookups = [
    new Map(file.variables),
    new Map((env?.vars ?? []).map(([n, v]) => [n, v])),
    new Map(Object.entries(scripts).map(([n, v]) => [n, typeof v === "string" ? v : JSON.stringify(v)])),
  ];
  const envSecrets = new Set((env?.vars ?? []).filter(([, , secret]) => secret).map(([n]) => n));
  const carried = { from: lookups[1]!, names: envSecrets };
  // Where the request goes is read from its text before any secret is filled in.
  const inOrigin = secretsInOrigin(request.url, texts, lookups, carried);
  if (inOrigin.length) throw new Error(secretInOrigin(inOrigin, ` of "${request.name}"`));
  let secrets: RequestSecrets = { vars: [], paths: [], mask: [], problems: [] };
  if (texts.some((t) => VAULT_REF.test(t))) {
    if (!getVaultState().loaded) await loadVault(key);
    secrets = collectRequestSecrets(texts, getVaultItem);
    if (secrets.problems.length) throw new Error(`${secrets.problems.join(" ")} secret_list shows the secrets there are.`);
  }
  const { resolve, missing, used } = resolver(lookups, secrets, carried);
  const filledSecrets = context.filled;
  filledSecrets.add(
    ...(env?.vars ?? []).filter(([, , secret]) => secret).map(([, v]) => v),
    ...environmentExtraSecrets(env),
    ...Object.values(scripts).map((v) => (typeof v === "string" ? v : JSON.stringify(v))),
    // A credential the user wrote into the file is hidden as reading the file hides it.
    ...credentialFindings(file).flatMap((f) => [f.value, ...(f.also ?? [])]),
  );
  filledSecrets.addForms(secrets.mask);
  const masked = (value: string) => filledSecrets.mask(value);
  const marks = new Map<string, string>();
  const marking = resolver(lookups, secrets, carried, (secret) => {
    const mark = `fwsecret${marks.size}mark`;
    marks.set(mark, secret);
    return mark;
  });
  const filled = addressWithSecrets(marking.resolve(request.url), marks);
  for (const name of marking.used) used.add(name);
  for (const name of marking.missing) missing.add(name);
  const url = filled.url;
  filledSecrets.add(filled.basic);
  const host = originTextOf(url);
  // What the headers and body carry counts as much as the URL.
  const awsHeader = enabled.find((h) => isAwsAuthorization(h.name, h.value));
  const headers = enabled.filter((h) => h !== awsHeader).map((h) => [h.name, resolve(h.value)] as [string, string]);
  const multipart = headers.some(([n, v]) => n.toLowerCase() === "content-type" && MULTIPART.test(v));
  const baseDir = `${trimRun(context.root, "/", "end")}/Requests/${path.includes("/") ? path.slice(0, path.lastIndexOf("/")) : ""}`;
  const parts = bodyParts(request.body, baseDir, multipart, resolve);
  const uploads = [...new Set(parts.flatMap((part) => (part.kind === "file" ? [part.path] : [])))];
  let aws: AwsSigning | null = null;
  if (awsHeader) {
    aws = parseAwsAuthorization(resolve(awsHeader.value), originOf(url)?.host ?? null, context.aws);
    if (aws.app) filledSecrets.add(aws.secretAccessKey, aws.sessionToken);
  }

  const noHost = () => new Error(`The request's URL (${masked(url)}) has no host, so its secrets cannot be checked against where they may go.`);
  const carriedTo = new Map<string, Set<string>>();
  const carry = (to: string | null, names: Iterable<string>) => {
    const list = [...names];
    if (list.length === 0 || !env) return;
    if (!to) throw noHost();
    const set = carriedTo.get(to) ?? new Set<string>();
    for (const n of list) set.add(n);
    carriedTo.set(to, set);
  };
  carry(host, used);

  // Each sign-in's client secret goes to its token URL's host, its token to the request's host.
  const signIns: Prepared["signIns"] = [];
  const resolvedTexts = [url, ...headers.map(([, v]) => v), ...parts.map((part) => (part.kind === "text" ? part.text : ""))];
  for (const id of signInsUsed(resolvedTexts)) {
    const signIn = pickSignIn(env, id);
    const tokenInOrigin = secretsInOrigin(typeof signIn.tokenUrl === "string" ? signIn.tokenUrl : "", texts, lookups, carried);
    if (tokenInOrigin.length) throw new Error(secretInOrigin(tokenInOrigin, ` of the OAuth sign-in "${id}"'s token URL`));
    const own = resolver(lookups, secrets, carried);
    const tokenHost = originTextOf(tokenRequest(signIn, own.resolve).url);
    if (!tokenHost) throw new Error(`The OAuth sign-in "${id}" has a token URL without a host.`);
    for (const name of own.missing) missing.add(name);
    const self = `$auth.token("${id}")`;
    carry(tokenHost, [...own.used, self]);
    carry(host, [self]);
    signIns.push({ id, resolve: own.resolve });
  }

  let pending: string[] = [];
  if (secrets.paths.length) {
    if (!host) throw noHost();
    pending = pendingHostPaths(secrets.paths, host, getVaultItem);
  }
  const envPending: Prepared["envPending"] = [];
  if (env) {
    for (const [to, names] of carriedTo) {
      const left = [...names].filter((name) => !originAllowedBy(secretHostsOf(env, name), to, "environment"));
      if (left.length) envPending.push({ host: to, names: left });
    }
  }
  const shownUrl = resolver(lookups, { vars: [], paths: [], mask: [], problems: [] }).resolve(request.url);
  const plain = request.method === "GET" || request.method === "HEAD";
  const carriesSecrets = used.size > 0 || secrets.paths.length > 0 || signIns.length > 0 || aws !== null;
  return {
    path,
    file,
    index,
    request,
    env,
    context,
    secrets,
    resolve,
    missing,
    masked,
    url,
    shownUrl,
    host,
    pending,
    envPending,
    headers,
    parts,
    uploads,
    aws,
    signIns,
    plain,
    carriesSecrets,
  };
}

/** The answer of one exchange through the back end's sender, its body as text. */
async function exchange(payload: Record<string, unknown>): Promise<{ status: number; body: string }> {
  const { head, chunks } = await send(payload);
  return { status: Number(head!.status), body: chunks.join("") };
}

/** Sends a prepared request; the response summary and whether it passed. */
async function deliver(key: string, p: Prepared, from: "send" | "run"): Promise<{ answer: Record<string, unknown>; passed: boolean }> {
  const { request, env, missing, masked } = p;
  if (missing.size) {
    const names = [...missing];
    const tail = env ? ` (environment "${env.name}").` : ", after creating an environment with api_create_environment.";
    throw new Error(
      `Undefined variable${names.length > 1 ? "s" : ""}: ${names.join(", ")}. Set Text values with api_set_variables, or have the user enter a secret with api_ask_secret${tail}`,
    );
  }
  const connection = connectionOf(env);
  const tokens = new Map<string, string>();
  for (const { id, resolve } of p.signIns) {
    const signIn = pickSignIn(env, id);
    const token = await signInToken(signIn, resolve, (r) =>
      exchange({
        method: "POST",
        url: r.url,
        headers: r.headers,
        body: r.body,
        timeoutMs: 30_000,
        followRedirects: false,
        insecure: false,
        noCookieJar: true,
        connection,
      }),
    );
    tokens.set(id, token);
    p.context.filled.add(token);
  }
  const url = withTokens(p.url, tokens);
  const headers = p.headers.map(([n, v]): [string, string] => [n, withTokens(v, tokens)]);
  const parts = p.parts.map((part): BodyPart => (part.kind === "text" ? { kind: "text", text: withTokens(part.text, tokens) } : part));
  const hasFiles = parts.some((part) => part.kind === "file");
  const body = hasFiles ? null : parts.map((part) => (part.kind === "text" ? part.text : "")).join("");
  const payload: Record<string, unknown> = {
    method: request.method,
    url,
    headers,
    body: body === "" ? null : body,
    timeoutMs: request.timeoutSec !== null ? request.timeoutSec * 1000 : null,
    followRedirects: !request.noRedirect,
    insecure: request.insecure,
    noCookieJar: request.noCookieJar,
  };
  // The back end then follows no redirect to another host: the approval
  // covered the host of this URL only.
  if (p.carriesSecrets) payload.carriesSecrets = true;
  if (hasFiles) payload.bodyParts = parts;
  if (connection) payload.connection = connection;
  if (p.aws) {
    const { accessKeyId, secretAccessKey, sessionToken, region, service } = p.aws;
    payload.aws = { accessKeyId, secretAccessKey, sessionToken, region, service };
  }
  const { head, chunks, done } = await send(payload);
  const responseHeaders = headerPairs(head!.headers).map(([n, v]): [string, string] =>
    n.toLowerCase() === "set-cookie" ? [n, `${v.split("=")[0]}=${MASK} (value hidden)`] : [n, masked(v)],
  );
  const contentType = responseHeaders.find(([n]) => n.toLowerCase() === "content-type")?.[1] ?? null;
  const binary = typeof done?.bodyBase64 === "string";
  const fullBody = masked(chunks.join(""));
  const status = Number(head!.status);
  const passed = status < 400;
  const answer: Record<string, unknown> = {
    request: { name: request.name, method: request.method, url: masked(url), environment: env?.name ?? null },
    status,
    status_text: head!.statusText ?? "",
    http_version: head!.httpVersion ?? null,
    time_ms: done?.elapsedMs ?? head!.elapsedMs ?? null,
    headers_ms: head!.elapsedMs ?? null,
    bytes: done?.bytes ?? null,
    content_type: contentType,
    headers: responseHeaders,
    body: binary ? null : cutText(fullBody, BODY_LIMIT),
    passed,
    note: "Secret values, OAuth tokens and script values are masked as ••••.",
  };
  if (binary) answer.binary = true;
  if (done?.truncated === true || [...fullBody].length > BODY_LIMIT) answer.body_truncated = true;
  try {
    const change = await addResponse(
      historyKey(p.path, p.file, p.index),
      key,
      {
        method: request.method,
        url: masked(url),
        status,
        statusText: String(head!.statusText ?? ""),
        ms: typeof done?.elapsedMs === "number" ? done.elapsedMs : null,
        bytes: typeof done?.bytes === "number" ? done.bytes : null,
        contentType,
        headers: responseHeaders,
        body: binary ? null : fullBody,
        binary,
        cut: done?.truncated === true,
        tests: null,
        environment: env?.name ?? null,
        from,
      },
      p.context.filled,
    );
    if (change !== null) answer.compared_with_last = change;
  } catch {
    /* the history is a convenience: the response stands without it */
  }
  return { answer, passed };
}
