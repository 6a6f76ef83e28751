// The parts of preparing a saved request that go beyond filling in
// variables: file uploads in the body ("< path" lines), AWS signing asked
// for with an "Authorization: AWS …" header, OAuth sign-ins used as
// {{$auth.token("id")}}, and the environment's connection settings. The
// back end does the sending, the joining of file parts and the signature;
// this module says what to ask of it.
import type { ApiConnection, ApiEnvironment, ApiSignIn } from "./apiEnvOps";
import type { ParsedRequest } from "./requestFile";
import type { AwsCredentials } from "./windowOp";
import { userInfoOf } from "../common/urlCredentials";

// ---- uploads ------------------------------------------------------------------

const FILE_LINE = /^<\s+(\S.*)$/;

/** The file a body line uploads, as written, or null. */
function fileOf(line: string): string | null {
  const match = FILE_LINE.exec(line.trim());
  return match ? match[1]!.trim() : null;
}

/** The files the body would upload, as written, in order. */
export function requestUploads(request: Pick<ParsedRequest, "body">): string[] {
  return request.body
    .split("\n")
    .map(fileOf)
    .filter((p): p is string => p !== null);
}

/** `path` made absolute against `baseDir` ("~/" and absolute paths are kept: the back end reads them as they are). */
export function uploadPath(path: string, baseDir: string): string {
  if (path.startsWith("/") || path.startsWith("~/")) return path;
  const parts = baseDir.split("/").filter(Boolean);
  for (const part of path.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") parts.pop();
    else parts.push(part);
  }
  return `/${parts.join("/")}`;
}

export type BodyPart = { kind: "text"; text: string } | { kind: "file"; path: string };

/**
 * The body as the back end joins it: text between the files, each "< path"
 * line replaced by that file's bytes. A multipart body has its lines joined
 * with CR LF, as the format requires; any other with LF. Which lines are
 * files is read from the body as written, before `resolve` fills in the
 * variables, so that no variable's value can add a file.
 */
export function bodyParts(body: string, baseDir: string, multipart: boolean, resolve: (value: string) => string = (v) => v): BodyPart[] {
  const eol = multipart ? "\r\n" : "\n";
  const parts: BodyPart[] = [];
  const addText = (text: string) => {
    const last = parts[parts.length - 1];
    if (last?.kind === "text") last.text += text;
    else if (text) parts.push({ kind: "text", text });
  };
  body.split("\n").forEach((line, i) => {
    if (i > 0) addText(eol);
    const file = fileOf(line);
    if (file === null) addText(resolve(line));
    else parts.push({ kind: "file", path: uploadPath(resolve(file), baseDir) });
  });
  return parts;
}

// ---- AWS signing ----------------------------------------------------------------

/** The call context's AWS credentials (the S3 explorer's AWS connection). */
export interface AwsSigning {
  /** true: the call context's credentials ("AWS app"). */
  app: boolean;
  accessKeyId: string;
  secretAccessKey: string;
  sessionToken: string;
  region: string;
  service: string;
}

/** Service and region that an AWS host name says, when it is one. */
function scopeOfHost(host: string): { service: string | null; region: string | null } {
  const name = host.replace(/:\d+$/, "").toLowerCase();
  const regional = /(?:^|\.)([a-z0-9-]+)[.-]((?:[a-z]{2}(?:-gov)?-[a-z]+-\d))\.amazonaws\.com$/.exec(name);
  if (regional) return { service: regional[1]!, region: regional[2]! };
  const global = /(?:^|\.)([a-z0-9-]+)\.amazonaws\.com$/.exec(name);
  if (global) return { service: global[1]!, region: "us-east-1" };
  return { service: null, region: null };
}

/** Whether a header value asks for AWS signing. */
export const isAwsAuthorization = (name: string, value: string) => name.toLowerCase() === "authorization" && /^\s*AWS\s/i.test(value);

/**
 * Reads a resolved "AWS {access key id} {secret access key} [token:…]
 * [region:…] [service:…]" value, or "AWS app [region:…] [service:…]" for
 * the call context's credentials.
 */
export function parseAwsAuthorization(value: string, host: string | null, app: AwsCredentials | null | undefined): AwsSigning {
  const words = value.trim().split(/\s+/).slice(1);
  const named: Record<string, string> = {};
  const plain: string[] = [];
  for (const word of words) {
    const option = /^(token|region|service):(.*)$/i.exec(word);
    if (option) named[option[1]!.toLowerCase()] = option[2]!;
    else plain.push(word);
  }
  const fromHost = scopeOfHost(host ?? "");
  const region = named.region || fromHost.region || "us-east-1";
  const service = named.service || fromHost.service;
  if (!service) throw new Error("The AWS Authorization header needs service:… (such as service:execute-api): the host does not name an AWS service.");
  if (plain.length === 1 && plain[0]!.toLowerCase() === "app") {
    if (!app?.accessKeyId || !app.secretAccessKey)
      throw new Error(
        "AWS app signs with the AWS connection open in the S3 explorer, and none is open. Open one there, or write the keys as variables: AWS {{accessKeyId}} {{secretAccessKey}}.",
      );
    return { app: true, accessKeyId: app.accessKeyId, secretAccessKey: app.secretAccessKey, sessionToken: app.sessionToken ?? "", region, service };
  }
  if (plain.length !== 2)
    throw new Error("The AWS Authorization header is AWS {{accessKeyId}} {{secretAccessKey}}, then optionally token:… region:… service:… (or AWS app).");
  return { app: false, accessKeyId: plain[0]!, secretAccessKey: plain[1]!, sessionToken: named.token ?? "", region, service };
}

// ---- OAuth sign-ins ---------------------------------------------------------------

const AUTH_TOKEN = /\{\{\s*\$auth\.token\(\s*"([^"]*)"\s*\)\s*\}\}/g;

/** The ids of the sign-ins the texts use, in order of first use. */
export function signInsUsed(texts: readonly string[]): string[] {
  const ids: string[] = [];
  for (const t of texts) for (const m of t.matchAll(AUTH_TOKEN)) if (!ids.includes(m[1]!)) ids.push(m[1]!);
  return ids;
}

/** The texts with each sign-in's token put in. */
export const withTokens = (value: string, tokens: ReadonlyMap<string, string>) => value.replace(AUTH_TOKEN, (whole, id: string) => tokens.get(id) ?? whole);

/** The sign-in of that id in the environment, or the sentence that says there is none. */
export function pickSignIn(env: ApiEnvironment | null, id: string): ApiSignIn {
  const found = env?.auth?.find((a) => a && a.id === id);
  if (found) return found;
  if (!env) throw new Error(`The request uses the OAuth sign-in "${id}", which needs an environment: pass environment.`);
  const names = (env.auth ?? []).map((a) => a.id).join(", ") || "none";
  throw new Error(`No OAuth sign-in "${id}" in the environment "${env.name}". Sign-ins: ${names}.`);
}

const field = (signIn: ApiSignIn, name: string) => (typeof signIn[name] === "string" ? (signIn[name] as string) : "");

/** The client-credentials token request of a sign-in whose texts are already resolved. */
export function tokenRequest(signIn: ApiSignIn, resolve: (value: string) => string): { url: string; headers: [string, string][]; body: string } {
  const url = resolve(field(signIn, "tokenUrl")).trim();
  if (!url) throw new Error(`The OAuth sign-in "${signIn.id}" has no token URL.`);
  const clientId = resolve(field(signIn, "clientId"));
  const clientSecret = resolve(field(signIn, "clientSecret"));
  const form = new URLSearchParams({ grant_type: "client_credentials" });
  const headers: [string, string][] = [
    ["Content-Type", "application/x-www-form-urlencoded"],
    ["Accept", "application/json"],
  ];
  if (field(signIn, "credentialsIn") === "body") {
    form.set("client_id", clientId);
    if (clientSecret) form.set("client_secret", clientSecret);
  } else {
    const basic = btoa(String.fromCharCode(...new TextEncoder().encode(`${encodeURIComponent(clientId)}:${encodeURIComponent(clientSecret)}`)));
    headers.push(["Authorization", `Basic ${basic}`]);
  }
  const scope = resolve(field(signIn, "scope")).trim();
  if (scope) form.set("scope", scope);
  const audience = resolve(field(signIn, "audience")).trim();
  if (audience) form.set("audience", audience);
  return { url, headers, body: form.toString() };
}

/** The access token and its life in ms (null: no expiry given) from a token answer. */
export function readTokenAnswer(id: string, status: number, body: string): { token: string; lifeMs: number | null } {
  let answer: Record<string, unknown> = {};
  try {
    const parsed: unknown = JSON.parse(body);
    if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) answer = parsed as Record<string, unknown>;
  } catch {
    /* not JSON: said below */
  }
  if (status >= 400 || typeof answer.access_token !== "string" || !answer.access_token) {
    const why = [answer.error, answer.error_description].filter((v): v is string => typeof v === "string" && v !== "").join(": ");
    const tail = why ? ` (${why})` : status >= 400 ? "" : " (no access_token in its answer)";
    throw new Error(`The OAuth sign-in "${id}" failed: the token URL answered ${status}${tail}.`);
  }
  const seconds = Number(answer.expires_in);
  return { token: answer.access_token, lifeMs: Number.isFinite(seconds) && seconds > 0 ? seconds * 1000 : null };
}

interface CachedToken {
  token: string;
  until: number;
}
const tokens = new Map<string, CachedToken>();
/** Tokens are taken anew this long before they expire. */
const EARLY_MS = 30_000;
/** A token that says no expiry is kept this long. */
const DEFAULT_LIFE_MS = 300_000;

/**
 * A token for the sign-in, from this run's cache or fetched with `post`
 * (the request, then its status and body). The cache key holds everything
 * the token request is made of, so a changed secret or URL fetches anew.
 */
export async function signInToken(
  signIn: ApiSignIn,
  resolve: (value: string) => string,
  post: (request: { url: string; headers: [string, string][]; body: string }) => Promise<{ status: number; body: string }>,
  now: () => number = Date.now,
): Promise<string> {
  const request = tokenRequest(signIn, resolve);
  const key = JSON.stringify([signIn.id, request]);
  const cached = tokens.get(key);
  if (cached && cached.until > now()) return cached.token;
  const { status, body } = await post(request);
  const { token, lifeMs } = readTokenAnswer(signIn.id, status, body);
  tokens.set(key, { token, until: now() + Math.max(0, (lifeMs ?? DEFAULT_LIFE_MS) - EARLY_MS) });
  return token;
}

/** Forgets every token (tests). */
export const forgetTokens = () => tokens.clear();

// ---- connection ----------------------------------------------------------------------

/** The environment's connection settings as the back end takes them, or null when none is set. */
export function connectionOf(env: ApiEnvironment | null): Record<string, string> | null {
  const c: ApiConnection = env?.connection ?? {};
  const out: Record<string, string> = {};
  for (const key of ["clientCert", "clientKey", "caCert", "proxy", "noProxy"] as const) {
    const value = c[key];
    if (typeof value === "string" && value.trim()) out[key] = value.trim();
  }
  return Object.keys(out).length ? out : null;
}

/** The password of a proxy URL, when it has one. */
export function proxyPassword(proxy: string | null | undefined): string | null {
  const text = proxy?.trim();
  if (!text) return null;
  return userInfoOf(text.includes("://") ? text : `http://${text}`)?.decodedPassword || null;
}

/** An environment's secrets that are not variables: OAuth client secrets written out, the proxy's password. */
export function environmentExtraSecrets(env: ApiEnvironment | null): string[] {
  const out: string[] = [];
  for (const a of env?.auth ?? []) {
    const secret = a && typeof a.clientSecret === "string" ? a.clientSecret : "";
    if (secret && !secret.includes("{{")) out.push(secret);
  }
  const password = proxyPassword(env?.connection?.proxy);
  if (password) out.push(password);
  return out;
}
