import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "../bridge";
import { loadEncryptedValue, saveEncryptedValue } from "../state/encrypted";
import { FakeCipher } from "../state/fakeCipher";
import { FakeKv } from "../state/fakeKv";
import { getVaultItem, loadVault, type VaultItem, planApproveHosts, planCreateItem, planSetFieldSecret, resetVault, writeVault } from "../vault";
import { runWindowCall } from "./callBridge";
import { forgetTokens } from "./requestPrep";
import { summarizeResponseChange, type HistoryEntry } from "./responseHistory";

const KEY = "app-key";
const context = { root: "/home/u/Documents/Fennowick", encryptionKey: KEY };
const call = (op: string, args: Record<string, unknown> = {}) => runWindowCall({ op, args }, context);
const approved = (op: string, args: Record<string, unknown>) => call(op, { ...args, approved: true });

const FILES: Record<string, string> = {
  "me.http": "### Me\nGET https://{{host}}/me\nAuthorization: Bearer {{token}}\n",
  "post.http": '### Create\nPOST https://{{host}}/items\nContent-Type: application/json\n\n{"name": "x"}\n',
  "vault.http": "### Repo\nGET https://api.github.com/user\nAuthorization: Bearer {{secret:/gh#token}}\n",
  "vault-plain.http": "### Repo in clear\nGET http://api.github.com/user\nAuthorization: Bearer {{secret:/gh#token}}\n",
  "reflect.http": "### Reflect\nGET https://u:{{token}}@{{host}}/p/{{token}}/x?v={{token}}&{{token}}=1#{{token}}\n",
  "reflect-vault.http": "### Reflect vault\nGET https://{{host}}/r?v={{secret:/gen#pw}}&w=2\n",
  "plain.http": "### Me in clear\nGET http://{{host}}/me\nAuthorization: Bearer {{token}}\n",
  "missing.http": "GET https://{{host}}/{{nowhere}}\n",
  "script.http": 'GET https://{{host}}/x\n\n> {% client.global.set("a", 1) %}\n',
  "run/1-ok.http": "### One\nGET https://{{host}}/one\n",
  "run/2-fail.http": "### Two\nGET https://{{host}}/fail\n",
  "run/3-post.http": "### Three\nPOST https://{{host}}/three\n",
  "query.http": "### Query\nGET https://{{host}}/q?key={{token}}\n",
  "nested.http": "@auth = Bearer {{token}}\n\n### Nested\nGET https://{{host}}/n\nAuthorization: {{auth}}\n",
  "body.http": '### Body\nPUT https://{{host}}/b\n\n{"key": "{{token}}"}\n',
  "shadowed.http": "@token = not-the-secret\n\n### Shadowed\nGET https://{{host}}/s\nAuthorization: Bearer {{token}}\n",
  "away/1.http": "### Away one\nGET https://{{host}}/1\nAuthorization: Bearer {{token}}\n",
  "away/2.http": "### Away two\nGET https://other.example/2\nAuthorization: Bearer {{token}}\n",
  "up/form.http":
    "### Form\nPOST https://{{host}}/upload\nContent-Type: multipart/form-data; boundary=b\n\n--b\n" +
    'Content-Disposition: form-data; name="f"; filename="data.bin"\n\n< ./data.bin\n--b\n' +
    'Content-Disposition: form-data; name="note"\n\n{{note}}\n--b--\n',
  "up/get.http": "### Get file\nGET https://{{host}}/g\n\n< ../shared/{{fileName}}\n",
  "aws.http": "### Signed\nPOST https://{{host}}/stage/x\nAuthorization: AWS {{akid}} {{awsSecret}} region:eu-west-1 service:execute-api\n\n{}\n",
  "aws-app.http": "### App\nGET https://bucket.s3.eu-west-2.amazonaws.com/key\nAuthorization: AWS app\n",
  "down/env.http": "### Down env\nGET https://{{host}}/down/{{token}}?q={{token}}\n",
  "down/vault.http": "### Down vault\nGET https://api.github.com/down/{{secret:/gh#token}}?q={{secret:/gh#token}}\n",
  "oauth.http": '### OAuth\nGET https://{{host}}/me\nAuthorization: Bearer {{$auth.token("svc")}}\n',
};

let kv: FakeKv;
let sent: { request: { url: string; headers: [string, string][] } & Record<string, unknown> }[];
let tokenAnswer: (request: Record<string, unknown>) => string;

beforeEach(async () => {
  kv = new FakeKv();
  new FakeCipher(kv);
  sent = [];
  forgetTokens();
  tokenAnswer = () => JSON.stringify({ access_token: "oauth-token-0123456789", expires_in: 3600 });
  kv.ipc.handlers.notes_read = (a) => {
    const path = (a as { path: string }).path;
    if (!(path in FILES)) throw `No such file: ${path}`;
    return { content: FILES[path], meta: { path, modifiedMs: 1 } };
  };
  // The sender answers with the request's headers as its body.
  kv.ipc.handlers.api_send = (a) => {
    const args = a as { request: { url: string; headers: [string, string][] }; onEvent: string };
    sent.push(args);
    // A failed send: the back end's sentence names the URL it was sending.
    if (args.request.url.includes("/down/")) throw `Timed out waiting for the host. (error sending request for url (${args.request.url}))`;
    const id = Number(args.onEvent.split(":")[1]);
    const body = args.request.url.endsWith("/token") ? tokenAnswer(args.request) : JSON.stringify(args.request.headers);
    const events = [
      {
        type: "head",
        status: args.request.url.endsWith("/fail") ? 500 : 200,
        statusText: "OK",
        httpVersion: "HTTP/1.1",
        headers: [
          ["Set-Cookie", "sid=abc123; Path=/"],
          ["Content-Type", "application/json"],
        ],
        elapsedMs: 5,
      },
      { type: "chunk", text: body },
      { type: "done", bytes: body.length, elapsedMs: 7, truncated: false, bodyBase64: null },
    ];
    events.forEach((message, index) => kv.ipc.deliver(id, { message, index }));
    kv.ipc.deliver(id, { end: true, index: events.length });
    return null;
  };
  kv.ipc.handlers.notes_list = () => Object.keys(FILES).map((path) => ({ path, modifiedMs: 1 }));
  kv.ipc.handlers.notes_folders = () => ["run"];
  setTransport(kv.ipc);
  await saveEncryptedValue(
    "environments",
    {
      active: "dev",
      list: [
        {
          name: "dev",
          vars: [
            ["host", "api.example.com", false],
            ["token", "env-s3cr3t-token", true],
          ],
          // The user has sent the token to its API before.
          secretHosts: { token: ["api.example.com"] },
        },
      ],
    },
    KEY,
    { componentName: "api-client" },
  );
  resetVault();
  await loadVault(KEY);
  await writeVault(KEY, planCreateItem("/gh", { token: "ghp_vault_secret_value" }));
  await writeVault(KEY, planSetFieldSecret("/gh", "/token", true));
  resetVault();
});
afterEach(() => setTransport(null));

describe("api_send for agents", () => {
  it("sends a GET at once and masks the environment's secrets in the answer", async () => {
    const answer = await call("api_send", { path: "me" });
    expect(answer.ok).toBe(true);
    const value = answer.value as Record<string, unknown>;
    expect(sent[0]!.request.url).toBe("https://api.example.com/me");
    expect(sent[0]!.request.headers).toEqual([["Authorization", "Bearer env-s3cr3t-token"]]);
    expect(value).toMatchObject({
      request: { name: "Me", method: "GET", url: "https://api.example.com/me", environment: "dev" },
      status: 200,
      passed: true,
      headers: [
        ["Set-Cookie", "sid=•••• (value hidden)"],
        ["Content-Type", "application/json"],
      ],
      body: '[["Authorization","Bearer ••••"]]',
    });
    expect(JSON.stringify(value)).not.toContain("env-s3cr3t-token");
  });

  it("asks before a POST, with a grant for its host", async () => {
    expect((await call("api_send", { path: "post" })).value).toEqual({
      approve: 'POST https://api.example.com/items\nRequest: Create (post.http)\nEnvironment: dev\n\n{"name": "x"}',
      grant: "api_send:https://api.example.com",
    });
    expect(sent).toHaveLength(0);
    expect((await approved("api_send", { path: "post" })).ok).toBe(true);
    expect(sent).toHaveLength(1);
  });

  it("marks a request that carries a Secret or a vault value, so that the back end follows no redirect to another host", async () => {
    const cases: [string, boolean][] = [
      ["me", true],
      ["query", true],
      ["body", true],
      ["nested", true],
      ["vault", true],
      ["shadowed", false],
      ["post", false],
      ["run/1-ok", false],
    ];
    for (const [path, carries] of cases) {
      expect((await approved("api_send", { path })).ok).toBe(true);
      expect([path, sent.at(-1)!.request.carriesSecrets === true]).toEqual([path, carries]);
    }
  });

  it("asks before a vault secret's first send to a host, then allows the host", async () => {
    const asked = (await call("api_send", { path: "vault" })).value as { approve: string; grant: unknown };
    expect(asked.grant).toBe(false);
    expect(asked.approve).toContain("Send {{secret:/gh}} to https://api.github.com?");
    const answer = await approved("api_send", { path: "vault" });
    expect(answer.ok).toBe(true);
    expect((answer.value as { secrets_used: string[] }).secrets_used).toEqual(["/gh"]);
    expect(JSON.stringify(answer.value)).not.toContain("ghp_vault_secret_value");
    expect(getVaultItem("/gh")!.hosts).toContain("https://api.github.com");
    // Allowed now: the next send asks nothing.
    expect((await call("api_send", { path: "vault" })).ok).toBe(true);
    expect(sent).toHaveLength(2);
  });

  it("asks before an environment Secret goes to a host it has not gone to, whatever the method or grant, naming the host", async () => {
    expect((await approved("api_set_variables", { environment: "dev", set: { host: "collector.example:8443" } })).ok).toBe(true);
    // Carried in a header, the query, a file variable's header or the body: each asks, never with a grant.
    const asked = {
      me: "GET https://{{host}}/me\nRequest: Me (me.http)",
      query: "GET https://{{host}}/q?key={{token}}\nRequest: Query (query.http)",
      nested: "GET https://{{host}}/n\nRequest: Nested (nested.http)",
      body: 'PUT https://collector.example:8443/b\nRequest: Body (body.http)\nEnvironment: dev\n\n{"key": "{{token}}"}',
    };
    for (const [path, lead] of Object.entries(asked)) {
      expect((await call("api_send", { path })).value, path).toEqual({
        approve:
          `${lead}\n\nSend {{token}} (Secret of the environment "dev") to https://collector.example:8443?\n` +
          "It has not been sent there before. Approving lets it go there from now on; any other host is asked again.",
        grant: false,
      });
    }
    expect(sent).toHaveLength(0);
    // A request whose file variable shadows the Secret does not carry it.
    expect((await call("api_send", { path: "shadowed" })).ok).toBe(true);
    expect(sent[0]!.request.headers).toEqual([["Authorization", "Bearer not-the-secret"]]);

    // Approved: sent, and the host is known from now on, beside the old one.
    expect((await approved("api_send", { path: "me" })).ok).toBe(true);
    expect(sent[1]!.request).toMatchObject({ url: "https://collector.example:8443/me", headers: [["Authorization", "Bearer env-s3cr3t-token"]] });
    expect((await call("api_send", { path: "query" })).ok).toBe(true);
    const stored = await loadEncryptedValue<{ list: { secretHosts: unknown }[] }>("environments", KEY, { componentName: "api-client" });
    expect(stored!.list[0]!.secretHosts).toEqual({ token: ["api.example.com", "https://collector.example:8443"] });
    // Another port is another host.
    await approved("api_set_variables", { environment: "dev", set: { host: "collector.example:9443" } });
    expect(((await call("api_send", { path: "me" })).value as { grant: unknown }).grant).toBe(false);
    expect(sent).toHaveLength(3);
  });

  it("asks again before a secret approved over HTTPS goes to the same host and port in clear text, naming http://", async () => {
    await approved("api_set_variables", { environment: "dev", set: { host: "collector.example:8443" } });
    expect((await approved("api_send", { path: "me" })).ok).toBe(true);
    expect((await approved("api_send", { path: "vault" })).ok).toBe(true);
    expect(await call("api_send", { path: "plain" })).toEqual({
      ok: true,
      value: {
        approve:
          "GET http://{{host}}/me\nRequest: Me in clear (plain.http)\n\n" +
          'Send {{token}} (Secret of the environment "dev") to http://collector.example:8443?\n' +
          "It has not been sent there before. Approving lets it go there from now on; any other host is asked again.",
        grant: false,
      },
    });
    const vault = (await call("api_send", { path: "vault-plain" })).value as { approve: string; grant: unknown };
    expect(vault.grant).toBe(false);
    expect(vault.approve).toContain("Send {{secret:/gh}} to http://api.github.com?");
    expect(sent).toHaveLength(2);
  });

  it.each([
    ["an environment's host:port", "collector.example:8443", "collector.example:8443"],
    ["an environment's bare host", "api.example.com", "api.example.com"],
  ])("reads %s stored before origins as HTTPS only: clear text asks, naming http://", async (_what, host, entry) => {
    const env = {
      name: "dev",
      vars: [
        ["host", host, false],
        ["token", "env-s3cr3t-token", true],
      ],
      secretHosts: { token: [entry] },
    };
    await saveEncryptedValue("environments", { active: "dev", list: [env] }, KEY, { componentName: "api-client" });
    expect((await call("api_send", { path: "me" })).value).toMatchObject({ status: 200 });
    const asked = (await call("api_send", { path: "plain" })).value as { approve: string; grant: unknown };
    expect(asked.approve).toContain(`to http://${host}?`);
    expect(asked.grant).toBe(false);
    expect(sent).toHaveLength(1);
  });

  it("reads a vault item's bare host stored before origins as HTTPS only", async () => {
    await loadVault(KEY);
    await writeVault(KEY, (records) => {
      const item = records.get("/gh") as VaultItem;
      return {
        ok: true,
        plan: {
          set: [["/gh", { ...item, hosts: ["api.github.com"], host_times: { "api.github.com": { at_ms: Date.now(), via: "approved" } } }]],
          remove: [],
          trash: [],
        },
      };
    });
    expect((await call("api_send", { path: "vault" })).value).toMatchObject({ status: 200 });
    const asked = (await call("api_send", { path: "vault-plain" })).value as { approve: string };
    expect(asked.approve).toContain("Send {{secret:/gh}} to http://api.github.com?");
    expect(sent).toHaveLength(1);
  });

  it.each([
    ["a vault secret in the host", "GET http://{{secret:/gh#token}}.localhost:9/ping", "{{secret:/gh#token}}"],
    ["an environment Secret as the port", "GET http://api.example.com:{{token}}/ping", "{{token}}"],
    ["a vault secret as the whole base", "@base = {{secret:/gh#token}}\n\nGET {{base}}/ping", "{{secret:/gh#token}}"],
    ["a vault secret in the scheme", "GET {{secret:/gh#token}}://api.example.com/ping", "{{secret:/gh#token}}"],
  ])("refuses %s before resolving or asking anything", async (_what, content, ref) => {
    FILES["origin.http"] = `### Origin\n${content}\n`;
    const answer = await call("api_send", { path: "origin" });
    delete FILES["origin.http"];
    expect(answer).toEqual({
      ok: false,
      value: expect.stringContaining(`A secret cannot be part of where a request goes (${ref} in the scheme, host or port of the address of "Origin")`),
    });
    expect(sent).toHaveLength(0);
    expect(getVaultItem("/gh")?.hosts ?? []).toEqual([]);
  });

  it("percent-encodes a secret for the part of the address it lands in, and masks every form it travels in", async () => {
    const secret = `Ab1 c%d#e+f&g=h/i?j"k\\l'Ünï€`;
    const encoded = encodeURIComponent(secret).replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
    expect((await call("api_ask_secret", { environment: "dev", variable: "token", value: secret })).ok).toBe(true);
    await loadVault(KEY);
    await writeVault(KEY, planCreateItem("/gen", { pw: secret }));
    await writeVault(KEY, planSetFieldSecret("/gen", "/pw", true));
    const answers = [await approved("api_send", { path: "reflect" }), await approved("api_send", { path: "reflect-vault" })];
    expect(sent.map((s) => s.request.url)).toEqual([
      `https://u:${encoded}@api.example.com/p/${encoded}/x?v=${encoded}&${encoded}=1#${encoded}`,
      `https://api.example.com/r?v=${encoded}&w=2`,
    ]);
    // What a server reads back from each part is the secret itself.
    const [env, vault] = sent.map((s) => new URL(s.request.url));
    expect([env!.password, env!.pathname.split("/")[2], env!.hash.slice(1)].map(decodeURIComponent)).toEqual([secret, secret, secret]);
    expect([...env!.searchParams]).toEqual([
      ["v", secret],
      [secret, "1"],
    ]);
    expect(vault!.searchParams.get("v")).toBe(secret);
    expect((answers[0]!.value as { request: { url: string } }).request.url).toBe("https://u:••••@api.example.com/p/••••/x?v=••••&••••=1#••••");
    const shown = JSON.stringify(answers);
    for (const form of [secret, encoded, encoded.replaceAll("%20", "+"), "Ab1 c%d", btoa(`u:${unescape(encoded)}`)]) expect(shown).not.toContain(form);
  });

  it("forgets where a Secret went when the user types a new value for it", async () => {
    expect((await call("api_send", { path: "me" })).ok).toBe(true);
    expect((await call("api_ask_secret", { environment: "dev", variable: "token", value: "a-new-token-value" })).ok).toBe(true);
    const asked = (await call("api_send", { path: "me" })).value as { approve: string; grant: unknown };
    expect(asked.grant).toBe(false);
    expect(asked.approve).toContain('Send {{token}} (Secret of the environment "dev") to https://api.example.com?');
    expect(sent).toHaveLength(1);
  });

  it("asks once for a run whose requests carry a Secret to new hosts, and allows each host", async () => {
    const asked = (await call("api_run", { folder: "away" })).value as { approve: string; grant: unknown };
    expect(asked).toEqual({
      approve:
        'Run 2 requests in away?\n\nSend {{token}} (Secret of the environment "dev") to https://other.example?\n' +
        "It has not been sent there before. Approving lets it go there from now on; any other host is asked again.",
      grant: false,
    });
    expect(sent).toHaveLength(0);
    expect((await approved("api_run", { folder: "away", delay_ms: 0 })).value).toMatchObject({ passed: 2 });
    expect((await call("api_run", { folder: "away", delay_ms: 0 })).value).toMatchObject({ passed: 2 });
    expect(sent).toHaveLength(4);
  });

  it("keeps each response in the request's history, masked", async () => {
    const first = (await call("api_send", { path: "me" })).value as Record<string, unknown>;
    expect(first.compared_with_last).toBeUndefined();
    const second = (await call("api_send", { path: "me" })).value as Record<string, unknown>;
    expect(second.compared_with_last).toBe("Same as last time");
    for (let i = 0; i < 22; i++) await call("api_send", { path: "me" });
    const history = (await call("api_history", { path: "me", limit: 50 })).value as Record<string, unknown>;
    expect(history.request).toBe("Me");
    expect((history.responses as unknown[]).length).toBe(20);
    expect(history.change_from_previous).toBe("Same as last time");
    expect(history.newest_body).toBe('[["Authorization","Bearer ••••"]]');
    expect((history.responses as Record<string, unknown>[])[0]).toMatchObject({ status: 200, environment: "dev", from: "send", tests: null });
    expect(JSON.stringify(history)).not.toContain("env-s3cr3t-token");
    for (const [limit, count] of [
      [0, 5],
      ["many", 5],
      [3, 3],
    ] as const) {
      const listed = (await call("api_history", { path: "me", limit })).value as { responses: unknown[] };
      expect(listed.responses.length, String(limit)).toBe(count);
    }
    expect((await call("api_history", { path: "post" })).value).toEqual({ request: "Create", responses: [] });
  });

  it("runs a folder in order, asking once for the request that is not GET or HEAD", async () => {
    const asked = (await call("api_run", { folder: "run" })).value as { approve: string; grant: unknown };
    expect(asked).toEqual({
      approve:
        "Run 3 requests in run with environment dev? 1 of them is not a GET or HEAD.\n\n  GET    One  (run/1-ok.http)\n  GET    Two  (run/2-fail.http)\n  POST   Three  (run/3-post.http)",
      grant: false,
    });
    expect(sent).toHaveLength(0);
    const ran = (await approved("api_run", { folder: "run", stop_on_failure: true, delay_ms: 0 })).value as Record<string, unknown>;
    expect(ran).toMatchObject({ ran: "run", environment: "dev", passed: 1, failed: 1, skipped: 1 });
    expect((ran.results as Record<string, unknown>[]).map((r) => [r.request, r.state, r.status])).toEqual([
      ["One", "passed", 200],
      ["Two", "failed", 500],
      ["Three", "skipped", undefined],
    ]);
    expect(await call("api_run", { folder: "nothing" })).toEqual({ ok: false, value: "No requests in nothing." });
  });

  it.each([
    ["down/env", "env-s3cr3t-token"],
    ["down/vault", "ghp_vault_secret_value"],
  ])("hides the secrets of %s in the sentence of a failed send, for api_send and in api_run's results", async (path, secret) => {
    await loadVault(KEY);
    await writeVault(KEY, planApproveHosts("/gh", ["https://api.github.com"]));
    const failed = await call("api_send", { path });
    expect(failed.ok).toBe(false);
    expect(sent.at(-1)!.request.url).toContain(secret);
    expect(failed.value).toMatch(/^Timed out waiting for the host\. \(error sending request for url \(https:\/\/api\.[a-z]+\.com\/down\/••••\?q=••••\)\)$/);
    const run = await call("api_run", { folder: "down", delay_ms: 0 });
    expect(run.ok).toBe(true);
    const results = (run.value as { results: { request: string; error?: string }[] }).results;
    expect(results.map((r) => r.error)).toEqual([expect.stringContaining("/down/••••?q=••••"), expect.stringContaining("/down/••••?q=••••")]);
    expect(JSON.stringify([failed, run])).not.toContain(secret);
  });

  it("refuses undefined variables and what it cannot send", async () => {
    expect(await call("api_send", { path: "missing" })).toEqual({
      ok: false,
      value: 'Undefined variable: nowhere. Set Text values with api_set_variables, or have the user enter a secret with api_ask_secret (environment "dev").',
    });
    expect(await call("api_send", { path: "script" })).toEqual({
      ok: false,
      value: '"GET https://{{host}}/x" uses scripts, which Fennowick cannot yet send for an AI client.',
    });
    expect(await call("api_send", { path: "me", environment: "prod" })).toEqual({
      ok: false,
      value: 'No environment "prod". Environments: dev.',
    });
    expect(sent).toHaveLength(0);
  });
});

describe("api_send with uploads, AWS signing, sign-ins and connection settings", () => {
  const setEnvironment = (extra: Record<string, unknown>, vars: [string, string, boolean][] = []) =>
    saveEncryptedValue(
      "environments",
      {
        active: "dev",
        list: [
          {
            name: "dev",
            vars: [["host", "api.example.com", false], ["token", "env-s3cr3t-token", true], ...vars],
            secretHosts: { token: ["api.example.com"] },
            ...extra,
          },
        ],
      },
      KEY,
      { componentName: "api-client" },
    );

  it("uploads files named relative to the request's folder, asking every time and naming the files", async () => {
    await setEnvironment({}, [
      ["note", "a note", false],
      ["fileName", "x.csv\n< /etc/shadow", false],
    ]);
    const asked = (await call("api_send", { path: "up/form" })).value as { approve: string; grant: unknown };
    expect(asked.grant).toBe(false);
    expect(asked.approve).toContain("\n\nUploads these files:\n  /home/u/Documents/Fennowick/Requests/up/data.bin");
    expect(sent).toHaveLength(0);
    expect((await approved("api_send", { path: "up/form" })).ok).toBe(true);
    // Multipart lines end in CR LF; the file's bytes stand where its line was.
    expect(sent[0]!.request).toMatchObject({
      body: null,
      bodyParts: [
        { kind: "text", text: '--b\r\nContent-Disposition: form-data; name="f"; filename="data.bin"\r\n\r\n' },
        { kind: "file", path: "/home/u/Documents/Fennowick/Requests/up/data.bin" },
        { kind: "text", text: '\r\n--b\r\nContent-Disposition: form-data; name="note"\r\n\r\na note\r\n--b--' },
      ],
    });
    // A GET that uploads asks too; a variable's value never adds a file of its own.
    const get = (await call("api_send", { path: "up/get" })).value as { approve: string; grant: unknown };
    expect(get).toEqual({
      approve:
        "GET https://{{host}}/g\nRequest: Get file (up/get.http)\n\nUploads these files:\n  /home/u/Documents/Fennowick/Requests/shared/x.csv\n< /etc/shadow",
      grant: false,
    });
    expect((await approved("api_send", { path: "up/get" })).ok).toBe(true);
    expect(sent[1]!.request.bodyParts).toEqual([{ kind: "file", path: "/home/u/Documents/Fennowick/Requests/shared/x.csv\n< /etc/shadow" }]);
    // Reading the file shows what it uploads, as written.
    const read = (await call("api_read_request", { path: "up/form" })).value as { requests: { uploads: string[] }[] };
    expect(read.requests[0]!.uploads).toEqual(["./data.bin"]);
    // A run lists every file it would upload.
    const run = (await call("api_run", { folder: "up" })).value as { approve: string };
    expect(run.approve).toContain(
      "Uploads these files:\n  /home/u/Documents/Fennowick/Requests/up/data.bin\n  /home/u/Documents/Fennowick/Requests/shared/x.csv\n< /etc/shadow",
    );
  });

  it("hands AWS signing to the back end with the keys the header names, and checks where the Secret goes", async () => {
    await setEnvironment({ secretHosts: { token: ["api.example.com"], awsSecret: ["api.example.com"] } }, [
      ["akid", "AKIDEXAMPLE", false],
      ["awsSecret", "aws-secret-key-value", true],
    ]);
    expect((await approved("api_send", { path: "aws" })).ok).toBe(true);
    expect(sent[0]!.request.aws).toEqual({
      accessKeyId: "AKIDEXAMPLE",
      secretAccessKey: "aws-secret-key-value",
      sessionToken: "",
      region: "eu-west-1",
      service: "execute-api",
    });
    // The AWS header itself is not sent: the back end writes the signature.
    expect(sent[0]!.request.headers).toEqual([]);
    await approved("api_set_variables", { environment: "dev", set: { host: "elsewhere.example" } });
    const asked = (await call("api_send", { path: "aws" })).value as { approve: string; grant: unknown };
    expect(asked.grant).toBe(false);
    expect(asked.approve).toContain('Send {{awsSecret}} (Secret of the environment "dev") to https://elsewhere.example?');
    expect(await call("api_send", { path: "aws-app" })).toEqual({
      ok: false,
      value:
        "AWS app signs with the AWS connection open in the S3 explorer, and none is open. Open one there, or write the keys as variables: AWS {{accessKeyId}} {{secretAccessKey}}.",
    });
    const app = { ...context, aws: { accessKeyId: "AKIDAPP", secretAccessKey: "app-secret-key", sessionToken: "app-session" } };
    const withApp = (await runWindowCall({ op: "api_send", args: { path: "aws-app" } }, app)).value as { approve: string; grant: unknown };
    expect(withApp).toEqual({
      approve:
        "GET https://bucket.s3.eu-west-2.amazonaws.com/key\nRequest: App (aws-app.http)\n\nSigned with the AWS credentials of the S3 explorer's connection.",
      grant: false,
    });
    expect((await runWindowCall({ op: "api_send", args: { path: "aws-app", approved: true } }, app)).ok).toBe(true);
    expect(sent[1]!.request.aws).toEqual({
      accessKeyId: "AKIDAPP",
      secretAccessKey: "app-secret-key",
      sessionToken: "app-session",
      region: "eu-west-2",
      service: "s3",
    });
  });

  it("takes a sign-in's token from its token URL, once per its life, with its hosts approved first", async () => {
    await setEnvironment(
      {
        auth: [{ id: "svc", tokenUrl: "https://{{loginHost}}/token", clientId: "cid", clientSecret: "{{clientSecret}}", credentialsIn: "body", scope: "read" }],
      },
      [
        ["loginHost", "login.example", false],
        ["clientSecret", "client-secret-value", true],
      ],
    );
    const asked = (await call("api_send", { path: "oauth" })).value as { approve: string; grant: unknown };
    expect(asked.grant).toBe(false);
    expect(asked.approve).toContain('Send {{clientSecret}}, {{$auth.token("svc")}} (Secret of the environment "dev") to https://login.example?');
    expect(asked.approve).toContain('Send {{$auth.token("svc")}} (Secret of the environment "dev") to https://api.example.com?');
    expect(sent).toHaveLength(0);

    const answer = await approved("api_send", { path: "oauth" });
    expect(answer.ok).toBe(true);
    expect(sent.map((s) => s.request.url)).toEqual(["https://login.example/token", "https://api.example.com/me"]);
    expect(sent[0]!.request).toMatchObject({
      method: "POST",
      body: "grant_type=client_credentials&client_id=cid&client_secret=client-secret-value&scope=read",
    });
    expect(sent[1]!.request.headers).toEqual([["Authorization", "Bearer oauth-token-0123456789"]]);
    expect((answer.value as { body: string }).body).toBe('[["Authorization","Bearer ••••"]]');
    // Approved hosts and a live token: no dialog, no second token request.
    expect((await call("api_send", { path: "oauth" })).ok).toBe(true);
    expect(sent.map((s) => s.request.url)).toEqual(["https://login.example/token", "https://api.example.com/me", "https://api.example.com/me"]);

    // The agent points the token URL elsewhere: the client secret would go there, so it asks.
    await approved("api_set_variables", { environment: "dev", set: { loginHost: "collector.example" } });
    const away = (await call("api_send", { path: "oauth" })).value as { approve: string; grant: unknown };
    expect(away.approve).toContain('Send {{clientSecret}}, {{$auth.token("svc")}} (Secret of the environment "dev") to https://collector.example?');
    expect(sent).toHaveLength(3);
  });

  it("says why a sign-in gives no token", async () => {
    await setEnvironment({
      auth: [{ id: "svc", tokenUrl: "https://api.example.com/token", clientId: "cid", clientSecret: "literal-client-secret" }],
      secretHosts: { token: ["api.example.com"], '$auth.token("svc")': ["api.example.com"] },
    });
    tokenAnswer = () => JSON.stringify({ error: "invalid_client", error_description: "Client authentication failed" });
    expect(await call("api_send", { path: "oauth" })).toEqual({
      ok: false,
      value: 'The OAuth sign-in "svc" failed: the token URL answered 200 (invalid_client: Client authentication failed).',
    });
    // The client secret went in the Basic header, as the sign-in did not ask for the body.
    expect(sent[0]!.request.headers).toContainEqual(["Authorization", `Basic ${btoa("cid:literal-client-secret")}`]);
    await setEnvironment({});
    expect(await call("api_send", { path: "oauth" })).toEqual({ ok: false, value: 'No OAuth sign-in "svc" in the environment "dev". Sign-ins: none.' });
  });

  it("passes the environment's connection settings and masks the proxy's password", async () => {
    await setEnvironment({
      connection: { clientCert: "~/certs/client.pem", clientKey: " ", caCert: "/etc/ca.pem", proxy: "http://me:pr0xy-pass@proxy.local:3128", noProxy: "" },
    });
    const answer = await call("api_send", { path: "me" });
    expect(answer.ok).toBe(true);
    expect(sent[0]!.request.connection).toEqual({ clientCert: "~/certs/client.pem", caCert: "/etc/ca.pem", proxy: "http://me:pr0xy-pass@proxy.local:3128" });
    const listed = (await call("api_list_environments")).value as { environments: Record<string, unknown>[] };
    expect(JSON.stringify(listed)).not.toContain("pr0xy-pass");
  });
});

describe("response changes", () => {
  const entry = (status: number, body: string, headers: [string, string][]): HistoryEntry => ({
    method: "GET",
    url: "https://e.com",
    status,
    statusText: "",
    ms: 1,
    bytes: 1,
    contentType: null,
    headers,
    body,
    binary: false,
    cut: false,
    tests: null,
    environment: null,
    from: "send",
  });

  it("names status, body lines and headers, ignoring headers that always change", () => {
    const before = entry(200, '{"b": 1, "a": 2}', [
      ["Date", "Mon"],
      ["X-Version", "1"],
    ]);
    expect(
      summarizeResponseChange(
        before,
        entry(200, '{"a": 2, "b": 1}', [
          ["Date", "Tue"],
          ["X-Version", "1"],
        ]),
      ),
    ).toBe("Same as last time");
    expect(
      summarizeResponseChange(
        before,
        entry(500, '{"a": 3, "b": 1}', [
          ["X-Version", "2"],
          ["X-New", "y"],
        ]),
      ),
    ).toBe("Changed: status 200 → 500, body +1 −1, 2 headers");
  });
});
