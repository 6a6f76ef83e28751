// Request files (.http) of the API Client: the parser and its inverse, and
// the check that keeps credentials out of them. Files hold "@name = value"
// variables and requests separated by lines beginning "###" (the rest of
// the line names the request); each request has optional directives
// ("# @no-redirect", "# @insecure", "# @no-cookie-jar", "# @timeout N"), an
// optional pre-request script ("< {% … %}"), the request line, headers
// (a disabled one written "# Name: value"), a blank line, the body and an
// optional response script ("> {% … %}"). Script file references ("< file",
// "> file") are kept as they are.
import { looksLikeSecretName } from "../common/secretNames";
import { trimRun } from "../common/trimRun";
import { namedParameters, originPartOf, readAddress, urlCredentials, userInfoOf } from "../common/urlCredentials";

export interface RequestHeader {
  name: string;
  value: string;
  enabled: boolean;
}

export interface ParsedRequest {
  name: string;
  method: string;
  url: string;
  headers: RequestHeader[];
  body: string;
  noRedirect: boolean;
  insecure: boolean;
  noCookieJar: boolean;
  timeoutSec: number | null;
  comments: string[];
  script: string | null;
  preScript: string | null;
  kept: { before: string[]; after: string[] };
  /** Lines among the headers that are no header (`notAHeader`): left out of the request, never silently. */
  problems: string[];
  /** Those lines as written (trimmed), by their number: a credential written without its colon is hidden as one. */
  badLines: { line: number; text: string }[];
}

export interface RequestFile {
  variables: [string, string][];
  requests: ParsedRequest[];
}

const METHODS = ["GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS", "TRACE", "CONNECT"];
const VARIABLE_LINE = /^@([A-Za-z0-9_.-]+)\s*=\s?(.*)$/;
const METHOD_TOKEN = /^[A-Z][A-Z0-9_-]*$/;
const URL_START = /^(https?:\/\/|\{\{|\/)/i;
// A header line as people write it: the name, blanks or tabs if any, ":",
// then the value. The credentials check reads the headers this parser
// found, so both take the same lines for headers.
const HEADER_LINE = /^([A-Za-z0-9!#$%&'*+.^_`|~-]+)[ \t]*:(.*)$/;

export function newRequest(name: string): ParsedRequest {
  return {
    name,
    method: "GET",
    url: "",
    headers: [],
    body: "",
    noRedirect: false,
    insecure: false,
    noCookieJar: false,
    timeoutSec: null,
    comments: [],
    script: null,
    preScript: null,
    kept: { before: [], after: [] },
    problems: [],
    badLines: [],
  };
}

/**
 * The sentence for line `line` (counted from 1) among a request's headers
 * when it is not a header: named by its number, not its text, which may be
 * a credential written without its colon.
 */
export const notAHeader = (line: number) => `Line ${line} is not a header line: write it as Name: value, or leave a blank line before the body.`;

/**
 * Reads "{% … %}" starting at `lines[i]` (after its marker), within the
 * request's section (a script left open ends where the section ends);
 * answers the script and the next line.
 */
function readScript(lines: string[], i: number, end: number, first: string): [string, number] {
  const opened = first.trim().slice(2);
  const oneLine = opened.indexOf("%}");
  if (oneLine >= 0) return [opened.slice(0, oneLine).trim(), i + 1];
  const body: string[] = opened.trim() ? [opened] : [];
  let j = i + 1;
  for (; j < end; j++) {
    const close = lines[j]!.indexOf("%}");
    if (close >= 0) {
      if (lines[j]!.slice(0, close).trim()) body.push(lines[j]!.slice(0, close));
      return [body.join("\n"), j + 1];
    }
    body.push(lines[j]!);
  }
  return [body.join("\n"), j];
}

function requestLine(line: string): { method: string; url: string } | null {
  const words = line.trim().split(/\s+/);
  if (words.length === 0 || !words[0]) return null;
  const upper = words[0].toUpperCase();
  if (METHODS.includes(upper) && words.length >= 2) return { method: upper, url: words[1]! };
  // Any other method written in capitals before an address (PURGE, PROPFIND, …).
  if (METHOD_TOKEN.test(words[0]) && words.length >= 2 && /^([a-z][a-z0-9+.-]*:\/\/|\{\{|\/)/i.test(words[1]!)) return { method: words[0], url: words[1]! };
  if (URL_START.test(words[0])) return { method: "GET", url: words[0] };
  return null;
}

/** Whether a request line may start with this method: a word of capitals, digits, '-' and '_'. */
export const isMethodToken = (method: string) => METHOD_TOKEN.test(method);

export function parseRequestFile(text: string): RequestFile {
  const lines = text.replace(/\r\n?/g, "\n").split("\n");
  const file: RequestFile = { variables: [], requests: [] };
  let i = 0;
  let sectionName = "";
  while (i < lines.length) {
    // One section: up to the next "###" line.
    let end = i;
    while (end < lines.length && !(end > i && lines[end]!.startsWith("###"))) end++;
    if (lines[i]!.startsWith("###")) {
      sectionName = lines[i]!.slice(3).trim();
      i++;
    }
    const request = newRequest(sectionName);
    let j = i;
    let found = false;
    for (; j < end && !found; j++) {
      const line = lines[j]!;
      const t = line.trim();
      if (!t) continue;
      const variable = VARIABLE_LINE.exec(t);
      if (variable) {
        file.variables.push([variable[1]!, variable[2]!.trim()]);
      } else if (t.startsWith("<")) {
        if (t.slice(1).trim().startsWith("{%")) {
          const [script, next] = readScript(lines, j, end, t.slice(1).trim());
          request.preScript = script;
          j = next - 1;
        } else {
          request.kept.before.push(t);
        }
      } else if (t.startsWith("#") || t.startsWith("//")) {
        const comment = t.replace(/^(#+|\/\/)\s?/, "");
        const name = /^@([a-z-]+)/.exec(comment);
        const directive = name ? [name[0], name[1]!, comment.slice(name[0].length).trim()] : null;
        if (directive?.[1] === "no-redirect") request.noRedirect = true;
        else if (directive?.[1] === "insecure") request.insecure = true;
        else if (directive?.[1] === "no-cookie-jar") request.noCookieJar = true;
        else if (directive?.[1] === "timeout" && /^\d+$/.test(directive[2]!)) request.timeoutSec = Number(directive[2]);
        else if (directive?.[1] === "name" && directive[2]) request.name = directive[2].trim();
        else request.comments.push(comment);
      } else {
        const parsed = requestLine(t);
        if (!parsed) continue;
        request.method = parsed.method;
        request.url = parsed.url;
        found = true;
      }
    }
    if (found) {
      // Headers up to the first blank line.
      for (; j < end && lines[j]!.trim(); j++) {
        const raw = lines[j]!.trim();
        const disabled = raw.startsWith("#");
        const header = HEADER_LINE.exec(disabled ? raw.slice(1).trimStart() : raw);
        if (header) request.headers.push({ name: header[1]!, value: header[2]!.trim(), enabled: !disabled });
        else if (!disabled && !raw.startsWith("//")) {
          request.problems.push(notAHeader(j + 1));
          request.badLines.push({ line: j + 1, text: raw });
        }
      }
      // The body, then a response script or file reference at its end.
      const body: string[] = [];
      for (; j < end; j++) {
        const t = lines[j]!.trim();
        if (t.startsWith(">") && t.slice(1).trim().startsWith("{%")) {
          const [script, next] = readScript(lines, j, end, t.slice(1).trim());
          request.script = script;
          j = next - 1;
        } else if (t.startsWith(">") && !t.startsWith(">>")) {
          request.kept.after.push(t);
        } else if (request.script === null && request.kept.after.length === 0) {
          body.push(lines[j]!);
        }
      }
      request.body = trimRun(body.join("\n"), "\n", "start").trimEnd();
      if (!request.name) request.name = `${request.method} ${request.url}`;
      file.requests.push(request);
    }
    i = end;
  }
  return file;
}

function scriptText(marker: string, script: string): string {
  // The reader trims a one-line script, so it is written trimmed.
  if (!script.includes("\n")) return `${marker} {% ${script.trim()} %}`;
  // A first line that would end the section stays on the opening line, where it was read.
  if (script.startsWith("###")) return `${marker} {%${script}\n%}`;
  return `${marker} {%\n${script}\n%}`;
}

/**
 * Why a request cannot be written into a file that reads back the same, or
 * null when it can: the file's lines carry its structure, so a name, method,
 * address or header may not break a line, and a body or script line may
 * not start a new request.
 */
export function unwritableReason(request: ParsedRequest): string | null {
  const breaks = /[\r\n\u2028\u2029]/;
  if (breaks.test(request.name)) return "A request's name must fit on one line.";
  if (!METHOD_TOKEN.test(request.method)) return `The request method "${request.method.slice(0, 40)}" may hold only capital letters, digits, '-' and '_'.`;
  if (!request.url || /\s/.test(request.url)) return "A request's address must be one word, without spaces or line breaks (write a space as %20).";
  for (const h of request.headers) {
    if (!/^[A-Za-z0-9!#$%&'*+.^_`|~-]+$/.test(h.name)) return `The header name "${h.name.slice(0, 40)}" may hold only letters, digits and !#$%&'*+.^_\`|~-.`;
    if (h.name.startsWith("#")) return `The header name "${h.name.slice(0, 40)}" may not begin with # (the file would read the header as switched off).`;
    if (breaks.test(h.value)) return `The value of header ${h.name} must fit on one line.`;
  }
  const startsRequest = (text: string) => text.split(/\r\n?|\n/).some((line) => line.startsWith("###"));
  const lines = request.body.split(/\r\n?|\n/);
  if (lines.some((line) => line.startsWith("###"))) return "A request's body may not have a line beginning with ###: it would start a new request in the file.";
  if (lines.some((line) => /^\s*>(?!>)/.test(line)))
    return "A request's body may not have a line beginning with > (the file would read it as a response handler).";
  for (const script of [request.script, request.preScript]) {
    if (script !== null && (script.includes("%}") || startsRequest(script.slice(script.startsWith("###") ? 3 : 0)))) {
      return "A request's script may not hold %} or a line beginning with ###: the file could not be read back.";
    }
  }
  return null;
}

/** Fails with the reason when a request cannot be written into a file that reads back the same. */
export function checkWritable(request: ParsedRequest): void {
  const reason = unwritableReason(request);
  if (reason) throw new Error(reason);
}

export function writeRequestText(request: ParsedRequest): string {
  const out: string[] = [`### ${request.name}`];
  if (request.noRedirect) out.push("# @no-redirect");
  if (request.insecure) out.push("# @insecure");
  if (request.noCookieJar) out.push("# @no-cookie-jar");
  if (request.timeoutSec !== null) out.push(`# @timeout ${request.timeoutSec}`);
  for (const c of request.comments) out.push(`# ${c}`);
  out.push(...request.kept.before);
  if (request.preScript !== null) out.push(scriptText("<", request.preScript));
  out.push(`${request.method} ${request.url}`);
  for (const h of request.headers) out.push(`${h.enabled ? "" : "# "}${h.name}: ${h.value}`);
  if (request.body) out.push("", request.body);
  if (request.script !== null) out.push("", scriptText(">", request.script));
  // A reference right below the headers would be read as one of them.
  else if (!request.body && request.kept.after.length) out.push("");
  out.push(...request.kept.after);
  return out.join("\n");
}

export function writeRequestFile(file: RequestFile): string {
  const parts: string[] = [];
  if (file.variables.length) parts.push(file.variables.map(([n, v]) => `@${n} = ${v}`).join("\n"));
  for (const r of file.requests) parts.push(writeRequestText(r));
  return `${parts.join("\n\n")}\n`;
}

// ---- credentials ------------------------------------------------------------

// A {{…}} reference: what the file leaves to be filled in at send time.
const REFERENCE = /\{\{[^{}]*\}\}/g;
const withoutRefs = (value: string) => value.replace(REFERENCE, "").trim();

/** What is left of a credential header's value once references and scheme words are taken out. */
function headerRest(value: string): string {
  return withoutRefs(value)
    .replace(/^(Bearer|Basic|Token|Digest)\b/i, "")
    .replace(/^AWS( app)?\b/i, "")
    .replace(/\b(region|service):\S*/gi, "")
    .trim();
}

// Stands for a reference while an address is read: letters only, so it is
// the same in every part of an address (a host too), and taken out of each
// value found, as a reference there is no literal credential.
const REF_MARK = "fwrefmarkfw";

/** The text with the file's variables filled in (as deep as a send fills them) and every other reference marked. */
function filledAddress(text: string, variables: ReadonlyMap<string, string>, depth = 0): string {
  return text.replace(REFERENCE, (whole) => {
    const value = variables.get(whole.slice(2, -2).trim());
    return value === undefined || depth >= 8 ? REF_MARK : filledAddress(value, variables, depth + 1);
  });
}

const unmarked = (value: string) => value.replaceAll(REF_MARK, "").trim();

/**
 * The credentials an address holds once the file's variables are filled in:
 * its user part and its credential-named query and fragment parameters, read
 * as the sender reads the address. An address with a user part that does not
 * read at all is judged by its text: what comes between "://" and the last
 * "@" is user information.
 */
function addressFindings(text: string, variables: ReadonlyMap<string, string>, of: string): Finding[] {
  const address = filledAddress(text, variables);
  const url = readAddress(address, true);
  const out: Finding[] = [];
  const add = (finding: string, raw: string, decoded: string) => {
    const value = unmarked(raw);
    if (value) out.push({ finding: `${finding}${of}`, value, also: [unmarked(decoded)].filter((v) => v && v !== value) });
  };
  if (!url) {
    const info = userInfoOf(address);
    if (info?.password != null) add("password in the URL", info.password, info.decodedPassword!);
    else if (info) add("user name in the URL", info.user, info.decodedUser);
    return out;
  }
  for (const c of urlCredentials(url)) {
    if (c.where === "password") add("password in the URL", c.raw, c.decoded);
    else if (c.where === "user") add("user name in the URL", c.raw, c.decoded);
    else add(`${c.where === "path" ? "path" : "query"} parameter ${c.name}`, c.raw, c.decoded);
  }
  return out;
}

/** A literal credential found in a file: the finding and the literal text to hide. */
export interface Finding {
  finding: string;
  value: string;
  /** Other spellings of the value (decoded from the address) that masking hides too. */
  also?: string[];
}

function jsonFindings(value: unknown, path: string, out: Finding[], variables: ReadonlyMap<string, string>): void {
  if (Array.isArray(value)) {
    value.forEach((v, i) => jsonFindings(v, `${path}[${i}]`, out, variables));
  } else if (value && typeof value === "object") {
    for (const [key, v] of Object.entries(value)) {
      const at = path ? `${path}.${key}` : key;
      if (typeof v === "string" && looksLikeSecretName(key) && withoutRefs(v)) out.push({ finding: `body field "${at}"`, value: withoutRefs(v) });
      else jsonFindings(v, at, out, variables);
    }
  } else if (typeof value === "string" && value.includes("://")) {
    // An address inside a text field carries its user part and named parameters too.
    out.push(...addressFindings(value, variables, ` in body field "${path}"`));
  }
}

/** The credential-named fields of a form body (name=value pairs joined by & or line breaks), as a form reads them. */
function formFindings(body: string): Finding[] {
  return namedParameters(body.replace(/\r?\n/g, "&"), "query").flatMap((c) => {
    const value = withoutRefs(c.raw);
    return value ? [{ finding: `body field "${c.name}"`, value, also: [withoutRefs(c.decoded)].filter((v) => v && v !== value) }] : [];
  });
}

/**
 * The credential-named elements of an XML body (<password>…</password>,
 * also with a namespace prefix or attributes), their text as written. One
 * pass over the text: each "<" is looked at once.
 */
function xmlFindings(body: string): Finding[] {
  const out: Finding[] = [];
  let at = body.indexOf("<");
  while (at >= 0) {
    const open = /^<([A-Za-z_][\w.:-]{0,200})(?=[\s/>])/.exec(body.slice(at, at + 220));
    const next = body.indexOf("<", at + 1);
    if (open) {
      const close = body.indexOf(">", at);
      const local = open[1]!.slice(open[1]!.lastIndexOf(":") + 1);
      if (close >= 0 && (next < 0 || close < next) && body[close - 1] !== "/" && looksLikeSecretName(local)) {
        const content = body.slice(close + 1, next < 0 ? body.length : next);
        const value = withoutRefs(content);
        if (value && body.startsWith(`</${open[1]!}`, next)) out.push({ finding: `body element <${open[1]!}>`, value });
      }
    }
    at = next;
  }
  return out;
}

/** Every credential written out in full, with where it is. */
export function credentialFindings(file: RequestFile): Finding[] {
  const out: Finding[] = [];
  const variables = new Map(file.variables);
  for (const [name, value] of file.variables) {
    if (looksLikeSecretName(name) && withoutRefs(value)) out.push({ finding: `@${name}`, value: withoutRefs(value) });
    else out.push(...addressFindings(value, variables, ` of @${name}`));
  }
  // A credential a variable holds is named once, where it is written.
  const inVariables = new Set(out.map((f) => f.value));
  const several = file.requests.length > 1;
  for (const request of file.requests) {
    const found: Finding[] = [];
    for (const h of request.headers) {
      if (looksLikeSecretName(h.name) && headerRest(h.value)) found.push({ finding: `header ${h.name}`, value: headerRest(h.value) });
      // An address in any header (Referer, Location, Origin, …) is read as the request's own is.
      else if (h.value.includes("://"))
        for (const f of addressFindings(h.value, variables, ` in header ${h.name}`)) if (!inVariables.has(f.value)) found.push(f);
    }
    for (const f of addressFindings(request.url, variables, "")) if (!inVariables.has(f.value)) found.push(f);
    for (const bad of request.badLines) found.push({ finding: `line ${bad.line}, which is not a header line`, value: bad.text });
    const body = request.body.trim();
    let json = false;
    if (body.startsWith("{") || body.startsWith("[")) {
      try {
        jsonFindings(JSON.parse(body), "", found, variables);
        json = true;
      } catch {
        /* not JSON: read as the other kinds below */
      }
    }
    if (!json && body.startsWith("<")) found.push(...xmlFindings(body));
    else if (!json && body) found.push(...formFindings(body));
    for (const f of found) out.push(several ? { ...f, finding: `${f.finding} in "${request.name}"` } : f);
  }
  return out;
}

/** Fails when a credential is written out in full. */
export function checkCredentials(file: RequestFile): void {
  const findings = credentialFindings(file);
  if (findings.length === 0) return;
  throw new Error(
    `Credentials are written out in full (${findings.map((f) => f.finding).join("; ")}). .http files are synced and committed, so Fennowick keeps secrets in its encrypted environments: write {{name}} instead (e.g. Authorization: Bearer {{token}}), then call api_ask_secret so the user types the value into the app.`,
  );
}

/**
 * The sentence that refuses a secret in the scheme, host or port of an
 * address: there it would be named as where the request goes, in dialogs,
 * approvals and the activity log, stored as an approved origin and looked
 * up by name. `refs` are the references as written.
 */
export const secretInOrigin = (refs: readonly string[], of: string) =>
  `A secret cannot be part of where a request goes (${refs.join(", ")} in the scheme, host or port of the address${of}): the address is shown, approved and stored as it is. Write the host itself or a Text variable there; secrets go in the path, the query, the headers or the body.`;

// Stands for the i-th vault reference while an address is checked.
const VAULT_MARK = (i: number) => `fwvaultref${i}mark`;

/** Fails when a request's address holds a vault reference in its scheme, host or port (the file's variables filled in). */
export function checkAddresses(file: RequestFile): void {
  const variables = new Map(file.variables);
  const several = file.requests.length > 1;
  for (const request of file.requests) {
    const refs: string[] = [];
    const marked = (text: string, depth = 0): string =>
      text.replace(REFERENCE, (whole) => {
        if (/^\{\{\s*(secret|vault):/.test(whole)) {
          refs.push(whole);
          return VAULT_MARK(refs.length - 1);
        }
        const value = variables.get(whole.slice(2, -2).trim());
        return value === undefined || depth >= 8 ? REF_MARK : marked(value, depth + 1);
      });
    const origin = originPartOf(marked(request.url));
    const found = refs.filter((_, i) => origin.includes(VAULT_MARK(i)));
    if (found.length) throw new Error(secretInOrigin([...new Set(found)], several ? ` of "${request.name}"` : ""));
  }
}

export const MASK = "••••";

/** The text with every literal credential value the check finds replaced by "••••". */
function maskCredentials(text: string, findings: readonly Finding[]): string {
  const values = [...new Set(findings.flatMap((f) => [f.value, ...(f.also ?? [])]).filter((v) => v.length > 0))];
  values.sort((a, b) => b.length - a.length);
  let out = text;
  for (const value of values) out = out.split(value).join(MASK);
  return out;
}

/**
 * How agents are shown a request file's texts (its URLs, headers, bodies,
 * variables and whole text): every literal credential the check finds in
 * the file becomes "••••", wherever it appears.
 */
export function credentialMask(file: RequestFile): (text: string) => string {
  const findings = credentialFindings(file);
  return (text) => maskCredentials(text, findings);
}
