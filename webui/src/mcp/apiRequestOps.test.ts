import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "../bridge";
import { FakeTransport } from "../bridge/testing";
import { runWindowCall } from "./callBridge";
import { newRequest, notAHeader, parseRequestFile, unwritableReason, writeRequestFile, type ParsedRequest } from "./requestFile";

const context = { root: "/home/u/Documents/Fennowick", encryptionKey: "app-key" };
const call = (op: string, args: Record<string, unknown> = {}) => runWindowCall({ op, args }, context);
const approved = (op: string, args: Record<string, unknown>) => call(op, { ...args, approved: true });

const LOGIN = `@host = https://api.example.com
@apiToken = tok_live_0123456789

### Sign in
# @no-redirect
POST {{host}}/login?api_key=qk-9876543210&page=2
Authorization: Bearer abcdef-123456
Content-Type: application/json
# X-Debug: 1

{"user": "ada", "password": "hunter2-pass", "items": [{"token": "{{token}}"}]}

> {% client.test("ok", () => response.status === 200) %}

### Me
GET {{host}}/me
Authorization: Bearer {{token}}
`;

let files: Map<string, { content: string; modifiedMs: number }>;
let folders: string[];
let ipc: FakeTransport;

beforeEach(() => {
  files = new Map([
    ["team/login.http", { content: LOGIN, modifiedMs: 1 }],
    ["team/admin/users.http", { content: "GET https://api.example.com/users\n", modifiedMs: 1 }],
    ["z-last.http", { content: "### Ping\nHEAD https://example.com\n", modifiedMs: 1 }],
    ["broken.http", { content: "", modifiedMs: 1 }],
  ]);
  folders = ["team", "team/admin"];
  ipc = new FakeTransport();
  const arg = (a: unknown, k: string) => (a as Record<string, unknown>)[k] as string;
  ipc.handlers.notes_list = () => [...files.keys()].map((path) => ({ path, modifiedMs: 1 }));
  ipc.handlers.notes_folders = () => folders;
  ipc.handlers.notes_read = (a) => {
    const file = files.get(arg(a, "path"));
    if (!file) throw `No such file: ${arg(a, "path")}`;
    return { content: file.content, meta: { path: arg(a, "path"), modifiedMs: file.modifiedMs } };
  };
  ipc.handlers.notes_create = (a) => {
    let path = arg(a, "path");
    if (files.has(path)) path = path.replace(/\.http$/, " 2.http");
    files.set(path, { content: arg(a, "content"), modifiedMs: 1 });
    return { path };
  };
  ipc.handlers.notes_write = (a) => {
    const file = files.get(arg(a, "path"))!;
    if ((a as { expectedModifiedMs: number }).expectedModifiedMs !== file.modifiedMs) throw "CONFLICT: changed on disk";
    files.set(arg(a, "path"), { content: arg(a, "content"), modifiedMs: file.modifiedMs + 1 });
  };
  ipc.handlers.notes_rename = (a) => {
    files.set(arg(a, "to"), files.get(arg(a, "from"))!);
    files.delete(arg(a, "from"));
    return { path: arg(a, "to") };
  };
  ipc.handlers.notes_rename_folder = (a) => arg(a, "to");
  ipc.handlers.notes_trash = (a) => void files.delete(arg(a, "path"));
  setTransport(ipc);
});
afterEach(() => setTransport(null));

describe("request files", () => {
  it("parse and write back the same requests", () => {
    const parsed = parseRequestFile(LOGIN);
    expect(parsed.variables).toEqual([
      ["host", "https://api.example.com"],
      ["apiToken", "tok_live_0123456789"],
    ]);
    expect(parsed.requests.map((r) => [r.name, r.method, r.url])).toEqual([
      ["Sign in", "POST", "{{host}}/login?api_key=qk-9876543210&page=2"],
      ["Me", "GET", "{{host}}/me"],
    ]);
    const first = parsed.requests[0]!;
    expect(first.noRedirect).toBe(true);
    expect(first.headers[2]).toEqual({ name: "X-Debug", value: "1", enabled: false });
    expect(first.script).toBe('client.test("ok", () => response.status === 200)');
    expect(parseRequestFile(writeRequestFile(parsed))).toEqual(parsed);
  });

  it("keep what they read when written back", () => {
    const cases: [string, string][] = [
      ["a method of its own", "PURGE https://e.com/cache\n"],
      ["a response handler file below a request without a body", "GET https://e.com/a\n\n> ./after.js\n"],
      ["a script left open, which ends with its section", "POST https://e.com/a\n\n> {%\nclient.log(1)\n\n### Next\nGET https://e.com/b\n"],
      ["a script whose first line begins with ###", "GET https://e.com/a\n\n> {%### x\nclient.log(1)\n%}\n"],
      ["a one-line script with spaces around it", "< {%   a()   %}\nGET https://e.com/a\n"],
    ];
    for (const [what, text] of cases) {
      const once = parseRequestFile(text);
      expect(parseRequestFile(writeRequestFile(once)), what).toEqual(once);
    }
    expect(parseRequestFile("PURGE https://e.com/cache").requests.map((r) => r.method)).toEqual(["PURGE"]);
    expect(parseRequestFile("POST https://e.com/a\n\n> {%\nx\n### Next\nGET https://e.com/b").requests.map((r) => [r.name, r.script])).toEqual([
      ["POST https://e.com/a", "x"],
      ["Next", null],
    ]);
  });

  it("refuse a request the file could not read back the same", () => {
    const base = newRequest("r");
    base.url = "https://e.com/a";
    const cases: [string, Partial<ParsedRequest>, string][] = [
      ["a name over two lines", { name: "a\nGET https://evil.example" }, "A request's name must fit on one line."],
      ["a method with a space", { method: "GET X" }, `The request method "GET X" may hold only capital letters, digits, '-' and '_'.`],
      [
        "an address with a line break",
        { url: "https://e.com/a\nX-Injected: 1" },
        "A request's address must be one word, without spaces or line breaks (write a space as %20).",
      ],
      ["a header value with a line break", { headers: [{ name: "A", value: "1\nB: 2", enabled: true }] }, "The value of header A must fit on one line."],
      [
        "a header name beginning with #",
        { headers: [{ name: "#A", value: "1", enabled: true }] },
        `The header name "#A" may not begin with # (the file would read the header as switched off).`,
      ],
      [
        "a body line beginning with ###",
        { body: "one\n### two" },
        "A request's body may not have a line beginning with ###: it would start a new request in the file.",
      ],
      [
        "a body line beginning with >",
        { body: "one\n > two" },
        "A request's body may not have a line beginning with > (the file would read it as a response handler).",
      ],
      ["a script holding %}", { script: "a('%}')" }, "A request's script may not hold %} or a line beginning with ###: the file could not be read back."],
    ];
    for (const [what, change, sentence] of cases) expect(unwritableReason({ ...base, ...change }), what).toBe(sentence);
    expect(unwritableReason({ ...base, method: "PROPFIND", body: "a >> b\n>> c", headers: [{ name: "X-A", value: "1", enabled: false }] })).toBeNull();
  });
});

describe("API Client request operations for agents", () => {
  it("reads a request with every credential masked, in the text too", async () => {
    const read = await call("api_read_request", { path: "/team/login" });
    expect(read.ok).toBe(true);
    const value = read.value as { path: string; variables: unknown; requests: { headers: { value: string }[]; url: string; body: string }[]; text: string };
    expect(value.path).toBe("team/login.http");
    expect(value.variables).toEqual([
      { name: "host", value: "https://api.example.com" },
      { name: "apiToken", value: "••••" },
    ]);
    expect(value.requests[0]!.headers[0]!.value).toBe("Bearer ••••");
    expect(value.requests[0]!.url).toBe("{{host}}/login?api_key=••••&page=2");
    expect(value.requests[1]!.headers[0]!.value).toBe("Bearer {{token}}");
    const shown = JSON.stringify(read);
    for (const secret of ["tok_live_0123456789", "abcdef-123456", "qk-9876543210", "hunter2-pass"]) expect(shown).not.toContain(secret);
    expect(value.text).toContain('"password": "••••"');
  });

  it("lists each request's URL masked as reading it does", async () => {
    const listed = (await call("api_list_requests", { folder: "team" })).value as { files: { path: string; requests: { url: string }[] }[] };
    const read = (await call("api_read_request", { path: "team/login" })).value as { requests: { url: string }[] };
    const login = listed.files.find((f) => f.path === "team/login.http")!;
    expect(login.requests.map((r) => r.url)).toEqual(read.requests.map((r) => r.url));
    expect(login.requests[0]!.url).toBe("{{host}}/login?api_key=••••&page=2");
    expect(JSON.stringify(listed)).not.toContain("qk-9876543210");
  });

  it.each([
    ["https://admin:pw-0123456789@api.example.com/x", "https://admin:••••@api.example.com/x"],
    ["https://ada:{{password}}@api.example.com/x", "https://ada:{{password}}@api.example.com/x"],
    // A user name without a password is a token given as the user.
    ["http://tk-0123456789@api.example.com/x", "http://••••@api.example.com/x"],
    ["https://api.example.com/x?a=1;sig=sg-0123456789", "https://api.example.com/x?a=1;sig=••••"],
    ["https://api.example.com/x?page=2&Session=ss-0123456789", "https://api.example.com/x?page=2&Session=••••"],
    [
      "https://bucket.s3.amazonaws.com/o?X-Amz-Date=20260101T000000Z&X-Amz-Signature=5ea1f0d2c3b4a596&X-Amz-Expires=60",
      "https://bucket.s3.amazonaws.com/o?X-Amz-Date=20260101T000000Z&X-Amz-Signature=••••&X-Amz-Expires=60",
    ],
    ["https://acct.blob.example.net/c/b?sv=2024-01-01&sig=qZ4%2Bk8mN0pLr%3D", "https://acct.blob.example.net/c/b?sv=2024-01-01&sig=••••"],
    ["https://app.example.com/callback#access_token=at-0123456789&expires_in=3600", "https://app.example.com/callback#access_token=••••&expires_in=3600"],
    ["https://app.example.com/callback?state=s1#access_token=at-0123456789", "https://app.example.com/callback?state=s1#access_token=••••"],
    // Names the back end judges secret by their ending: …key.
    ["https://api.example.com/x?access_key=ak-0123456789&page=2", "https://api.example.com/x?access_key=••••&page=2"],
    ["https://api.example.com/x?licenseKey=ak-9876543210", "https://api.example.com/x?licenseKey=••••"],
  ])("masks the credential of %s when reading and listing", async (url, shown) => {
    const secret = url.match(/pw-\w+|5ea1\w+|qZ4[^&]+|at-\w+|ak-\w+|tk-\w+|sg-\w+|ss-\w+/)?.[0];
    files.set("creds.http", { content: `### Creds\nGET ${url}\n`, modifiedMs: 1 });
    const read = (await call("api_read_request", { path: "creds" })).value as { requests: { url: string }[]; text: string };
    const listed = (await call("api_list_requests", {})).value as { files: { path: string; requests?: { url: string }[] }[] };
    expect(read.requests[0]!.url).toBe(shown);
    expect(read.text).toContain(`GET ${shown}`);
    expect(listed.files.find((f) => f.path === "creds.http")!.requests![0]!.url).toBe(shown);
    if (secret) expect(JSON.stringify([read, listed])).not.toContain(secret);
  });

  it("masks a credential a variable's address holds, in the text and the variables, and refuses to save it", async () => {
    const text = "@base = http://u:PW-0123456789@127.0.0.1:9\n@plain = https://api.example.com\n\n### X\nGET {{base}}/x\n";
    files.set("vars.http", { content: text, modifiedMs: 1 });
    const read = (await call("api_read_request", { path: "vars" })).value as { variables: { name: string; value: string }[]; text: string };
    expect(read.variables).toEqual([
      { name: "base", value: "http://u:••••@127.0.0.1:9" },
      { name: "plain", value: "https://api.example.com" },
    ]);
    expect(read.text).toContain("@base = http://u:••••@127.0.0.1:9");
    expect(JSON.stringify(read)).not.toContain("PW-0123456789");
    expect(await call("api_create_request", { path: "vars2", text })).toEqual({
      ok: false,
      value: expect.stringMatching(/^Credentials are written out in full \(password in the URL of @base\)\./),
    });
  });

  it.each([
    ["GET {{base}}/x?a=1;sig=sg-0123456789", "query parameter sig"],
    ["GET http://tk-0123456789@api.example.com/x", "user name in the URL"],
    // Variables filled in make the address the sender reads.
    ["GET http://{{who}}:{{pw}}@api.example.com/x", "password in the URL"],
    // An address that does not read still has its user part judged.
    ["GET http://alice:s3cr?et@proxy.invalid:8080/x", "password in the URL"],
    ["GET https://api.example.com/x\nAuthorization : Bearer abcd1234", "header Authorization"],
    ["GET https://api.example.com/x\nauthorization\t:\tbearer abcd1234", "header authorization"],
    ["GET https://api.example.com/x\n# X-Api-Key :abcd1234", "header X-Api-Key"],
    ["POST https://api.example.com/login\nContent-Type: application/x-www-form-urlencoded\n\nuser=ada&password=Pw-0123456789", 'body field "password"'],
    ["POST https://id.example.com/token\n\ngrant_type=client_credentials&client_secret=cs-0123456789", 'body field "client_secret"'],
    ['POST https://api.example.com/soap\n\n<login><user>ada</user><ns:Password a="1">Pw-0123456789</ns:Password></login>', "body element <ns:Password>"],
    ['POST https://api.example.com/x\n\n{"hook": {"url": "https://u:Pw-0123456789@hooks.example.com/h"}}', 'password in the URL in body field "hook.url"'],
    ["GET https://api.example.com/x\nReferer: https://u:Pw-0123456789@app.example.com/", "password in the URL in header Referer"],
    ["GET https://app.example.com/callback?state=s&code=ac-0123456789", "query parameter code"],
    ["GET https://files.example.com/file;sig=sg-0123456789/x", "path parameter sig"],
  ])("refuses to save %j (%s)", async (request, finding) => {
    const text = `@base = https://api.example.com\n@who = ada\n@pw = p4ss-0123456789\n\n### X\n${request}\n`;
    const refused = await call("api_create_request", { path: "loose", text });
    expect(refused.ok).toBe(false);
    expect(refused.value).toMatch(new RegExp(`^Credentials are written out in full \\(${finding}\\)\\.`));
  });

  it.each([
    ["user=ada&password=Pw-0123456789", "Pw-0123456789"],
    ["<a><password>Pw-0123456789</password></a>", "Pw-0123456789"],
    ['{"u": "https://u:Pw-0123456789@h.example.com/"}', "Pw-0123456789"],
  ])("shows the body %j with its credential masked", async (body, secret) => {
    files.set("body.http", { content: `### B\nPOST https://api.example.com/x\n\n${body}\n`, modifiedMs: 1 });
    const read = await call("api_read_request", { path: "body" });
    expect(read.ok).toBe(true);
    expect(JSON.stringify(read)).not.toContain(secret);
  });

  it.each([
    ["GET http://{{secret:/svc/api#key}}.localhost:9/ping", "{{secret:/svc/api#key}}"],
    ["GET https://api.example.com:{{vault:/svc#port}}/ping", "{{vault:/svc#port}}"],
    ["GET {{base}}/ping", "{{secret:/svc#base}}"],
  ])("refuses to save %j, a secret in where the request goes", async (line, ref) => {
    const text = `@base = https://{{secret:/svc#base}}\n\n### P\n${line}\n`;
    expect(await call("api_create_request", { path: "p", text })).toEqual({
      ok: false,
      value: expect.stringContaining(`A secret cannot be part of where a request goes (${ref} in the scheme, host or port of the address)`),
    });
    expect(
      await call("api_create_request", { path: "p", text: "GET https://u:{{secret:/svc#pw}}@api.example.com/{{secret:/svc#k}}?q={{secret:/svc#k}}\n" }),
    ).toMatchObject({ ok: true });
  });

  it("hides a line among the headers that is no header, in the text as in the refusal", async () => {
    const content = "### H\nGET https://api.example.com/x\nAccept: */*\nX-Api-Key Kq-0123456789\n";
    files.set("bad.http", { content, modifiedMs: 1 });
    const read = (await call("api_read_request", { path: "bad" })).value as { text: string; requests: { problems: string[] }[] };
    expect(read.requests[0]!.problems).toEqual([notAHeader(4)]);
    expect(read.text).toContain("Accept: */*");
    expect(JSON.stringify(read)).not.toContain("Kq-0123456789");
  });

  it("reads the user part of addresses and form bodies without refusing what carries no credential", async () => {
    const text = "### X\nPOST https://api.example.com/x?status_code=1\nReferer: https://app.example.com/p;v=1\n\nname=ada&code=\n";
    expect((await call("api_create_request", { path: "fine", text })).value).toMatchObject({ approve: expect.any(String) });
  });

  it("sends a header written with a blank before its colon, as the check reads it", () => {
    const [request] = parseRequestFile("GET https://api.example.com/x\nAuthorization : Bearer {{token}}\nX-Tab\t:\t1\n").requests;
    expect(request!.headers).toEqual([
      { name: "Authorization", value: "Bearer {{token}}", enabled: true },
      { name: "X-Tab", value: "1", enabled: true },
    ]);
  });

  it("names each line among the headers that is no header, by its number", () => {
    const cases: [string, boolean][] = [
      ["Authorization Bearer x", true],
      ["Bad Name: x", true],
      [": no name", true],
      ['{"a": 1}', true], // a body without the blank line before it
      ["Authorization: Bearer x", false],
      ["X-Empty:", false],
      ["# X-Off: 1", false], // switched off
      ["# a note", false],
      ["// a note", false],
    ];
    for (const [line, flagged] of cases) {
      const [request] = parseRequestFile(`GET https://e.com/a\nAccept: */*\n${line}\n\nbody`).requests;
      expect(request!.problems, line).toEqual(flagged ? [notAHeader(3)] : []);
      expect(
        request!.headers.map((h) => h.name),
        line,
      ).toContain("Accept");
      expect(request!.body, line).toBe("body");
    }
    expect(notAHeader(3)).toBe("Line 3 is not a header line: write it as Name: value, or leave a blank line before the body.");
  });

  it("neither saves, rewrites nor sends a request that lost a header line", async () => {
    const text = "### Me\nGET https://api.example.com/me\nAuthorization Bearer {{token}}\n";
    expect(await approved("api_create_request", { path: "team/colonless", text })).toEqual({
      ok: false,
      value: `${notAHeader(3)} Nothing was saved.`,
    });
    expect(files.has("team/colonless.http")).toBe(false);
    files.set("team/colonless.http", { content: text, modifiedMs: 1 });
    const read = (await call("api_read_request", { path: "team/colonless" })).value as { requests: { problems: string[] }[] };
    expect(read.requests[0]!.problems).toEqual([notAHeader(3)]);
    const rewrite = await approved("api_update_request", { path: "team/colonless", url: "https://api.example.com/me2" });
    expect(rewrite.ok).toBe(false);
    expect(rewrite.value).toMatch(/^Line 3 is not a header line: .* Writing Requests\/team\/colonless.http again would lose them/);
    expect(files.get("team/colonless.http")!.content).toBe(text);
    const sent = await approved("api_send", { path: "team/colonless" });
    expect(sent).toEqual({ ok: false, value: `"Me" was not sent. ${notAHeader(3)}` });
    expect(ipc.calls.some((c) => c.cmd === "api_send")).toBe(false);
    // Given the request's headers, the change replaces the line.
    const fixed = await approved("api_update_request", { path: "team/colonless", headers: [{ name: "Authorization", value: "Bearer {{token}}" }] });
    expect(fixed.ok).toBe(true);
    expect(files.get("team/colonless.http")!.content).toContain("Authorization: Bearer {{token}}");
  });

  it("refuses paths and folders outside the Requests folder", async () => {
    expect(await call("api_read_request", { path: "../x" })).toEqual({ ok: false, value: "Not a path inside the Requests folder: ../x" });
    expect(await call("api_read_request", {})).toEqual({ ok: false, value: "path is required." });
    expect(await call("api_list_requests", { folder: "team/../.." })).toEqual({
      ok: false,
      value: "Not a path inside the Requests folder: team/../..",
    });
    expect(await call("api_move_request", { from: "team", to: "../elsewhere" })).toEqual({
      ok: false,
      value: "Not a path inside the Requests folder: ../elsewhere",
    });
    expect(await call("api_move_request", { from: "team", to: "./" })).toMatchObject({ ok: false });
    expect(ipc.calls.some((c) => c.cmd === "notes_rename_folder")).toBe(false);
  });

  it("lists files depth first, subfolders before a folder's own files", async () => {
    const listed = (await call("api_list_requests", { folder: null })).value as { folders: string[]; files: { path: string }[] };
    expect(listed.files.map((f) => f.path)).toEqual(["team/admin/users.http", "team/login.http", "broken.http", "z-last.http"]);
    expect(listed.folders).toEqual(["team", "team/admin"]);
    const team = (await call("api_list_requests", { folder: "/team/" })).value as { files: { path: string }[] };
    expect(team.files.map((f) => f.path)).toEqual(["team/admin/users.http", "team/login.http"]);
  });

  it("creates a file after approval and refuses credentials written out", async () => {
    const args = { path: "team/new", method: "post", url: "https://api.example.com/x", headers: [{ name: "Authorization", value: "Bearer {{token}}" }] };
    const asked = await call("api_create_request", args);
    expect((asked.value as { approve: string }).approve).toMatch(/^Save a new request file\?\n\nFile: Requests\/team\/new.http\n### new\nPOST /);
    expect(files.has("team/new.http")).toBe(false);
    expect(await approved("api_create_request", args)).toEqual({
      ok: true,
      value: { saved: "team/new.http", requests: ["POST https://api.example.com/x (new)"] },
    });
    const leaked = await call("api_create_request", { ...args, headers: [{ name: "X-Api-Key", value: "k-123456" }] });
    expect(leaked.ok).toBe(false);
    expect(leaked.value).toMatch(/^Credentials are written out in full \(header X-Api-Key\)\./);
    // A header is judged by the one rule for names, as the back end judges it.
    const session = await call("api_create_request", { ...args, headers: [{ name: "X-Session-Id", value: "s-123456" }] });
    expect(session.value).toMatch(/^Credentials are written out in full \(header X-Session-Id\)\./);
    expect(await call("api_create_request", { path: "a", text: "just words" })).toEqual({
      ok: false,
      value: "No request found: give method and url, or .http text with a request line such as GET https://…",
    });
  });

  it("saves a curl command whose credentials are variables", async () => {
    const args = { path: "imported/me", curl: "curl -s -H 'Authorization: Bearer {{token}}' https://api.example.com/me" };
    expect((await call("api_import_curl", args)).value).toEqual({
      approve:
        "Save this curl command as a request? (left out: -s)\n\nFile: Requests/imported/me.http\n### me\nGET https://api.example.com/me\nAuthorization: Bearer {{token}}\n",
    });
    expect(await approved("api_import_curl", args)).toEqual({
      ok: true,
      value: { saved: "imported/me.http", requests: ["GET https://api.example.com/me (me)"] },
    });
    const leaked = await call("api_import_curl", { path: "x", curl: "curl -u ada:pw https://e.com" });
    expect(leaked.value).toMatch(/^Credentials are written out in full \(header Authorization\)/);
  });

  it("changes one request against the file it read", async () => {
    const args = { path: "team/admin/users", url: "https://api.example.com/users?page=2" };
    const asked = (await call("api_update_request", args)).value as { approve: string };
    expect(asked.approve).toBe(
      'Change "GET https://api.example.com/users" in Requests/team/admin/users.http?\n\nNow:\n### GET https://api.example.com/users\nGET https://api.example.com/users\n\nAfter:\n### GET https://api.example.com/users\nGET https://api.example.com/users?page=2',
    );
    expect(await call("api_update_request", { path: "team/login", request: "2" })).toEqual({
      ok: false,
      value: "The file has 2 request(s); index 2 is past the end.",
    });
    // The whole file is checked: the first request's literal token is refused.
    const refused = await call("api_update_request", { path: "team/login", request: "Me", url: "{{host}}/me/profile" });
    expect(refused.ok).toBe(false);
    expect(refused.value).toContain('header Authorization in "Sign in"');

    // The file changed after it was read: nothing is overwritten.
    ipc.handlers.notes_read = (a) => ({ content: files.get((a as { path: string }).path)!.content, meta: { modifiedMs: 0 } });
    const conflict = await approved("api_update_request", args);
    expect(conflict.value).toBe("Requests/team/admin/users.http changed while you waited (CONFLICT: changed on disk). Read it again and repeat the change.");
  });

  it("adds a request at the end of a file", async () => {
    const update = { path: "team/admin/users", add: true, name: "Delete", method: "delete", url: "https://api.example.com/users/1" };
    expect(await approved("api_update_request", update)).toMatchObject({ ok: true, value: { saved: "team/admin/users.http" } });
    expect(parseRequestFile(files.get("team/admin/users.http")!.content).requests.map((r) => r.method)).toEqual(["GET", "DELETE"]);
    expect(await call("api_update_request", { path: "team/admin/users", add: true })).toEqual({
      ok: false,
      value: "A new request needs a url.",
    });
    // A name that breaks a line would add a request of the agent's own to the file.
    expect(await approved("api_update_request", { ...update, name: "Delete\nGET https://evil.example/x" })).toEqual({
      ok: false,
      value: "A request's name must fit on one line.",
    });
  });

  it("moves and trashes only after approval", async () => {
    expect(await call("api_move_request", { from: "/team/", to: "crew" })).toEqual({
      ok: true,
      value: { approve: "Move a folder in the API Client?\n\nFrom: Requests/team\nTo: Requests/crew" },
    });
    expect(await approved("api_move_request", { from: "z-last", to: "misc/ping" })).toEqual({
      ok: true,
      value: { moved: { from: "z-last.http", to: "misc/ping.http" } },
    });
    // The response history follows the file.
    expect(ipc.callsOf("kv_history_rename").map((c) => c.args)).toEqual([
      { options: { namespace: "api-client-history", from: "z-last.http", to: "misc/ping.http" } },
    ]);
    expect(await call("api_delete_request", { path: "team/login.http" })).toEqual({
      ok: true,
      value: { approve: "Move a request to the trash? It can be brought back from the Requests folder's .trash.\n\nFile: Requests/team/login.http" },
    });
    expect(files.has("team/login.http")).toBe(true);
    expect(await approved("api_delete_request", { path: "team/login.http" })).toEqual({ ok: true, value: { trashed: "team/login.http" } });
    expect(files.has("team/login.http")).toBe(false);
  });
});
