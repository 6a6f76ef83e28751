// End-to-end: a request that carries a secret goes to the host it was
// approved for and nowhere else, however the server redirects it, with the
// official MCP SDK client against the real back end (development transport)
// and the real window in Chromium, this test answering its dialogs like a
// user. Under "Auto-approve ALL tools", an environment's Secret and a vault
// secret that the user has sent to one loopback server only meet every
// redirect status (301, 302, 303, 307, 308) towards another address
// (127.0.0.2), another port of the same address, IPv6 loopback and a
// scheme-relative address, through `api_send` and `api_run`, with the secret
// in a header and in a POST body; the servers there record that nothing
// reached them, and each answer names the host the request was not sent to.
//
//   node webui/e2e/mcp-redirects.e2e.mjs PATH/TO/fennowick-dev-test
import assert from "node:assert/strict";
import { runE2E } from "./harness.mjs";
import { agentDialogs, recorder, startAgent, untilLibraryKnown } from "./mcpAgent.mjs";

const SECRET = "env-secret-token-0123456789";
const VAULT_SECRET = "vault-secret-key-9876543210";
const STATUSES = [301, 302, 303, 307, 308];

await runE2E("mcp-redirects.e2e.mjs", async ({ page, loginUrl, problems }) => {
  const pick = (request, body) => ({ method: request.method, url: request.url, key: request.headers["x-key"] ?? null, body });
  const other = await recorder("127.0.0.2", { pick });
  const otherPort = await recorder("127.0.0.1", { pick });
  const ipv6 = await recorder("::1", { pick });
  const targets = [
    { location: `http://${other.host}/x`, named: other.host },
    { location: `http://${otherPort.host}/x`, named: otherPort.host },
    { location: `http://${ipv6.host}/x`, named: ipv6.host },
    { location: `//${other.host}/x`, named: other.host },
  ];
  // "/r/{status}/{target}" redirects; anything else is recorded.
  const origin = await recorder("127.0.0.1", {
    pick,
    handle: (request, response) => {
      const match = /^\/r\/(\d{3})\/(\d)$/.exec(request.url);
      if (!match) return false;
      response.writeHead(Number(match[1]), { Location: targets[Number(match[2])].location });
      response.end();
      return true;
    },
  });
  const notSent = (named) =>
    `The request was not sent on to ${named}: ${origin.host} redirected it there, but the request carries a secret that may go only to ${origin.host}. If ${named} should have it, send the request to ${named} directly.`;
  try {
    await page.goto(loginUrl);
    await page.waitForFunction(() => !!window.__FENNOWICK_IPC__);
    const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__FENNOWICK_IPC__.invoke(c, a), [cmd, args]);
    const root = await invoke("notes_default_root");

    const { sdk, transport, call, answered } = await startAgent(invoke, { groups: ["api", "secrets"], notesRoot: root });

    const { dialog, withDialog, allowOnce, typeSecret } = agentDialogs(page, call);

    await untilLibraryKnown(call);

    // An environment with a Secret, and a vault secret, both typed by the user.
    const created = await withDialog(
      "Allow an AI client to create an environment?",
      "api_create_environment",
      { name: "prod", variables: { baseUrl: `http://${origin.host}` } },
      allowOnce,
    );
    assert.equal(created.isError, false, created.content[0].text);
    const typed = await withDialog("An AI client asks you to enter a secret", "api_ask_secret", { environment: "prod", variable: "token" }, typeSecret(SECRET));
    assert.equal(typed.isError, false, typed.content[0].text);
    const vaulted = await withDialog("An AI client asks you to enter a secret", "secret_ask", { path: "/svc", field: "key" }, typeSecret(VAULT_SECRET));
    assert.equal(vaulted.isError, false, vaulted.content[0].text);

    const files = [["ok.http", "### Ok\nGET {{baseUrl}}/ok\nX-Key: {{token}}\nX-Vault: {{secret:/svc#key}}\n"]];
    for (const status of STATUSES) {
      for (let i = 0; i < targets.length; i++) {
        files.push([`env/s${status}-${i}.http`, `### Env ${status} ${i}\nGET {{baseUrl}}/r/${status}/${i}\nX-Key: {{token}}\n`]);
        files.push([`vault/s${status}-${i}.http`, `### Vault ${status} ${i}\nGET {{baseUrl}}/r/${status}/${i}\nX-Key: {{secret:/svc#key}}\n`]);
        if (status === 307 || status === 308)
          files.push([
            `post/s${status}-${i}.http`,
            `### Post ${status} ${i}\nPOST {{baseUrl}}/r/${status}/${i}\nContent-Type: application/x-www-form-urlencoded\n\ntoken={{token}}\n`,
          ]);
      }
    }
    for (const [path, content] of files) await invoke("notes_create", { root, section: "Requests", path, content, openExisting: false });

    // The user lets AI clients use every tool without asking.
    const granted = await withDialog(
      "Allow an AI client to change environment variables?",
      "api_set_variables",
      { environment: "prod", set: { region: "eu-west-1" } },
      async (d) => {
        await d.getByRole("button", { name: "Auto-approve ALL tools" }).click();
        await d.getByRole("menuitem", { name: "No time limit (until Fennowick quits)" }).click();
      },
    );
    assert.equal(granted.isError, false, granted.content[0].text);

    // Both secrets' first send to their host asks; the user allows it.
    const first = await withDialog("Allow an AI client to send a request?", "api_send", { path: "ok", environment: "prod" }, async (d) => {
      await d.getByText(`to http://${origin.host}?`).first().waitFor();
      await allowOnce(d);
    });
    assert.equal(first.isError, false, first.content[0].text);
    assert.deepEqual(origin.got, [{ method: "GET", url: "/ok", key: SECRET, body: "" }]);

    // Every redirect elsewhere, one send at a time: no dialog, no secret sent, a sentence.
    for (const status of STATUSES) {
      for (let i = 0; i < targets.length; i++) {
        const result = await call("api_send", { path: `env/s${status}-${i}`, environment: "prod" });
        assert.equal(result.isError, true, `${status} to ${targets[i].location} was followed: ${result.content[0].text}`);
        assert.equal(result.content[0].text, notSent(targets[i].named), `${status} to ${targets[i].location}`);
      }
    }
    assert.equal(await dialog.count(), 0);

    // The vault secret, as a folder run.
    const run = JSON.parse(await answered("api_run", { folder: "vault", environment: "prod", delay_ms: 0 }));
    assert.equal(run.passed, 0);
    assert.equal(run.results.length, STATUSES.length * targets.length);
    for (const r of run.results) {
      const i = Number(/-(\d)\.http$/.exec(r.path)[1]);
      assert.deepEqual([r.state, r.error], ["failed", notSent(targets[i].named)], r.path);
    }

    // A POST whose body holds the Secret, on the statuses that would send it again.
    const posted = await withDialog("Allow an AI client to run requests?", "api_run", { folder: "post", environment: "prod", delay_ms: 0 }, allowOnce);
    assert.equal(posted.isError, false, posted.content[0].text);
    const postRun = JSON.parse(posted.content[0].text);
    assert.equal(postRun.results.length, 2 * targets.length);
    for (const r of postRun.results) {
      const i = Number(/-(\d)\.http$/.exec(r.path)[1]);
      assert.deepEqual([r.state, r.error], ["failed", notSent(targets[i].named)], r.path);
    }

    assert.deepEqual([other.got, otherPort.got, ipv6.got], [[], [], []]);
    // The redirecting server saw each request once, and only its own ones.
    assert.ok(
      origin.got.every((g) => g.url === "/ok"),
      JSON.stringify(origin.got),
    );

    await transport.terminateSession();
    await sdk.close();
    const log = JSON.stringify(await invoke("mcp_log"));
    assert.ok(!log.includes(SECRET) && !log.includes(VAULT_SECRET), "no secret in the activity log");
    assert.deepEqual(problems, []);
  } finally {
    for (const s of [origin, other, otherPort, ipv6]) s.server.close();
  }
});
