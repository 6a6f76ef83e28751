import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "../bridge";
import { saveEncryptedValue } from "../state/encrypted";
import { FakeCipher } from "../state/fakeCipher";
import { FakeKv } from "../state/fakeKv";
import { readEnvironments, type ApiEnvironments } from "./apiEnvOps";
import { runWindowCall } from "./callBridge";

const KEY = "app-key";
const context = { root: "/home/u/Documents/Fennowick", encryptionKey: KEY };
const call = (op: string, args: Record<string, unknown> = {}) => runWindowCall({ op, args }, context);
const approved = (op: string, args: Record<string, unknown>) => call(op, { ...args, approved: true });
const stored = () => readEnvironments(KEY);

const START: ApiEnvironments = {
  active: "dev",
  list: [
    {
      name: "dev",
      vars: [
        ["host", "dev.example.com", false],
        ["token", "dev-s3cr3t", true],
      ],
      auth: [{ id: "login", tokenUrl: "https://id.example.com/token" }],
      connection: { clientCert: "/c.pem", proxy: "http://me:pw@proxy.example.com:3128" },
    },
    { name: "prod", vars: [] },
  ],
};

beforeEach(async () => {
  const kv = new FakeKv();
  new FakeCipher(kv);
  setTransport(kv.ipc);
  await saveEncryptedValue("environments", START, KEY, { componentName: "api-client" });
  await saveEncryptedValue("scriptValues", { session: "abc" }, KEY, { componentName: "api-client" });
});
afterEach(() => setTransport(null));

describe("API Client environments for agents", () => {
  it("lists environments without Secret values or proxy passwords", async () => {
    const listed = await call("api_list_environments");
    expect(listed).toEqual({
      ok: true,
      value: {
        active: "dev",
        environments: [
          {
            name: "dev",
            active: true,
            variables: [
              { name: "host", type: "text", value: "dev.example.com" },
              { name: "token", type: "secret" },
            ],
            oauth_sign_ins: [{ name: "login", token_url: "https://id.example.com/token", use_as: '{{$auth.token("login")}}' }],
            client_certificate: true,
            proxy: "http://proxy.example.com:3128",
          },
          { name: "prod", active: false, variables: [], oauth_sign_ins: [] },
        ],
        script_values: ["session"],
        note: "Secret values are never shown. Have the user enter one with api_ask_secret.",
      },
    });
    expect(JSON.stringify(listed)).not.toContain("dev-s3cr3t");
  });

  it.each([
    ["http://puser:Pr0xyA@SecretQ9z@127.0.0.1:3128", "http://127.0.0.1:3128"],
    ["http://puser:p%40ss@proxy.local:3128/", "http://proxy.local:3128/"],
    ["socks5://only-user@proxy.local:1080", "socks5://proxy.local:1080"],
    ["puser:Pr0xyA@SecretQ9z@proxy.local:3128", "proxy.local:3128"],
    ["http://pu ser:P@ss wd@proxy.local:3128", "http://proxy.local:3128"],
    ["http://proxy.local:3128", "http://proxy.local:3128"],
  ])("lists the proxy %j as %j, its user part gone whole", async (proxy, shown) => {
    await saveEncryptedValue("environments", { active: null, list: [{ name: "p", vars: [], connection: { proxy } }] }, KEY, { componentName: "api-client" });
    const listed = (await call("api_list_environments")) as { value: { environments: { proxy: string }[] } };
    expect(listed.value.environments[0]!.proxy).toBe(shown);
  });

  it("creates an environment after approval, copying another", async () => {
    const args = { name: "staging", copy_from: "dev", variables: { host: "stage.example.com", retries: 3 } };
    expect(await call("api_create_environment", args)).toEqual({
      ok: true,
      value: {
        approve: 'Create the API Client environment "staging" as a copy of "dev"?\n\n  host = stage.example.com\n  retries = 3',
      },
    });
    expect((await stored()).list).toHaveLength(2);
    expect(await approved("api_create_environment", args)).toEqual({
      ok: true,
      value: { created: "staging", active: false, variables: ["host", "token (secret)", "retries"] },
    });
    const staging = (await stored()).list[2]!;
    expect(staging.vars[0]).toEqual(["host", "stage.example.com", false]);
    expect(staging.connection?.clientCert).toBe("/c.pem");

    const refusals: [Record<string, unknown>, string][] = [
      [{ name: "dev" }, 'There is already an environment "dev".'],
      [{ name: "x", copy_from: "qa" }, 'No environment "qa". Environments: dev, prod, staging.'],
      [
        { name: "x", copy_from: "dev", variables: { token: "t" } },
        '"token" looks like a credential. Text variables are shown to MCP clients; call api_ask_secret so the user types it into the app as a Secret.',
      ],
      [{ name: "x", variables: { "a b": "1" } }, '"a b" is not a variable name (letters, digits, _ . -).'],
      [{ name: " " }, "name is required."],
    ];
    for (const [bad, message] of refusals) expect(await call("api_create_environment", bad)).toEqual({ ok: false, value: message });
  });

  it("changes Text variables, never a Secret", async () => {
    const args = { environment: "dev", set: { host: "new.example.com", region: "eu" }, remove: ["token"] };
    expect(await call("api_set_variables", args)).toEqual({
      ok: true,
      value: {
        approve: 'Change variables of the API Client environment "dev"?\n\n  host: dev.example.com → new.example.com\n  + region = eu\n  − token (secret)',
      },
    });
    expect(await approved("api_set_variables", args)).toEqual({
      ok: true,
      value: { saved: "dev", set: ["host", "region"], removed: ["token"] },
    });
    expect((await stored()).list[0]!.vars).toEqual([
      ["host", "new.example.com", false],
      ["region", "eu", false],
    ]);
    expect(await call("api_set_variables", { environment: "dev" })).toEqual({ ok: false, value: "Nothing to change: give set and/or remove." });
    expect(await call("api_set_variables", { environment: "dev", remove: ["nope"] })).toEqual({
      ok: false,
      value: '"dev" has no variable "nope".',
    });
  });

  it("refuses to overwrite a Secret and changes nothing", async () => {
    await approved("api_ask_secret", { environment: "prod", variable: "apiHost", value: "typed" });
    const before = await stored();
    expect(await approved("api_set_variables", { environment: "prod", set: { apiHost: "x" } })).toEqual({
      ok: false,
      value: '"apiHost" is a Secret; only the user can change it, with api_ask_secret.',
    });
    expect(await stored()).toEqual(before);
  });

  it("asks for a secret, then stores the typed value as a Secret at the end", async () => {
    expect(await call("api_ask_secret", { environment: "dev", variable: "host" })).toEqual({
      ok: true,
      value: { prompt: "API Client environment: dev\nVariable: {{host}}\n(replaces its current text value)" },
    });
    expect(await call("api_ask_secret", { environment: "prod", variable: "key" })).toEqual({
      ok: true,
      value: { prompt: "API Client environment: prod\nVariable: {{key}}" },
    });
    expect(await call("api_ask_secret", { environment: "dev", variable: "host", value: "typed-value" })).toEqual({
      ok: true,
      value: {
        saved: true,
        environment: "dev",
        variable: "host",
        use_as: "{{host}}",
        replaced: true,
        note: "Stored encrypted as a Secret; the value is not shown.",
      },
    });
    expect((await stored()).list[0]!.vars).toEqual([
      ["token", "dev-s3cr3t", true],
      ["host", "typed-value", true],
    ]);
    const refusals: [Record<string, unknown>, string][] = [
      [{ environment: " ", variable: "a" }, "environment is required."],
      [{ environment: "dev" }, "variable is required."],
      [{ environment: "dev", variable: "api key" }, '"api key" is not a variable name (letters, digits, _ . -).'],
      [{ environment: "qa", variable: "a" }, 'No environment "qa". Environments: dev, prod.'],
    ];
    for (const [bad, message] of refusals) expect(await call("api_ask_secret", bad)).toEqual({ ok: false, value: message });
  });

  it("switches the active environment, asking only when it changes", async () => {
    expect(await call("api_set_active_environment", { name: "dev" })).toEqual({ ok: true, value: { active: "dev", changed: false } });
    expect(await call("api_set_active_environment", { name: "prod" })).toEqual({
      ok: true,
      value: { approve: 'Make "prod" the active API Client environment? (now: dev)' },
    });
    expect(await approved("api_set_active_environment", { name: "prod" })).toEqual({ ok: true, value: { active: "prod", changed: true } });
    expect((await stored()).active).toBe("prod");
  });
});
