// End-to-end: where a secret goes and in what form, with the official MCP
// SDK client against the real back end (development transport) and the real
// window in Chromium, this test answering its dialogs like a user. One
// loopback listener speaks TLS and plain HTTP on the same port (the first
// byte of a connection tells them apart) and echoes what it received.
//
// - An environment Secret and a vault secret the user sent once to
//   https://127.0.0.1:P are not sent to http://127.0.0.1:P without asking:
//   the dialog names http://127.0.0.1:P, and declining sends nothing.
// - Secrets holding # & = + % / ? blanks, quotes, backslashes and non-ASCII,
//   placed in the user part, a path segment, a query name and a query value,
//   reach the server as exactly the value, and the agent's answer (the
//   server's echo included) shows no form of them.
//
//   node webui/e2e/mcp-secret-addresses.e2e.mjs PATH/TO/fennowick-dev-test
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { createServer as createNetServer } from "node:net";
import { join } from "node:path";
import { createServer as createTlsServer } from "node:tls";
import { runE2E, WAIT } from "./harness.mjs";
import { SEND, startSecretsAgent } from "./mcpAgent.mjs";

const TOKEN = "env-token-0123456789-abc";
const VAULT_KEY = "vault-key-9876543210-xyz";
const ENV_ODD = `Tk#frag Zz99&x=1+y%20/z?q"u\\o'Ünï€-9`;
const VAULT_ODD = `Ab1 c%d#e+f&g=h/i?"\\ Ünï€-Zz9`;

/** A self-signed certificate for 127.0.0.1, made with openssl in `dir`. */
function certificate(dir) {
  execFileSync(
    "openssl",
    [
      "req",
      "-x509",
      "-newkey",
      "ec",
      "-pkeyopt",
      "ec_paramgen_curve:prime256v1",
      "-nodes",
      "-keyout",
      "key.pem",
      "-out",
      "cert.pem",
      "-days",
      "2",
      "-subj",
      "/CN=127.0.0.1",
      "-addext",
      "subjectAltName=IP:127.0.0.1",
    ],
    { cwd: dir, stdio: "pipe" },
  );
  return { key: readFileSync(join(dir, "key.pem")), cert: readFileSync(join(dir, "cert.pem")) };
}

const decoded = (text) => {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
};

/**
 * TLS and plain HTTP on one loopback port: a connection whose first byte is
 * 0x16 (a TLS handshake record) is served over TLS. Every request is
 * recorded with its scheme and answered with a JSON echo of what arrived.
 */
function bothSchemes(tlsOptions) {
  const got = [];
  const http = createServer((request, response) => {
    const scheme = request.socket.encrypted ? "https" : "http";
    const target = request.url;
    const at = new URL(target, "http://x");
    const basic = request.headers.authorization?.startsWith("Basic ") ? Buffer.from(request.headers.authorization.slice(6), "base64").toString("utf8") : null;
    const record = {
      scheme,
      target,
      key: request.headers["x-key"] ?? null,
      vault: request.headers["x-vault"] ?? null,
      segment: decoded(at.pathname.split("/")[2] ?? ""),
      v: at.searchParams.get("v"),
      names: [...at.searchParams.keys()],
      basic,
    };
    got.push(record);
    response.setHeader("Content-Type", "application/json");
    response.end(JSON.stringify({ received: record, headers: request.headers }));
  });
  const tls = createTlsServer(tlsOptions, (secure) => http.emit("connection", secure));
  const server = createNetServer((socket) => {
    socket.once("data", (first) => {
      socket.pause();
      socket.unshift(first);
      (first[0] === 0x16 ? tls : http).emit("connection", socket);
      process.nextTick(() => socket.resume());
    });
  });
  return new Promise((done) => server.listen(0, "127.0.0.1", () => done({ server, http, got, port: server.address().port })));
}

await runE2E("mcp-secret-addresses.e2e.mjs", async ({ page, loginUrl, home, problems }) => {
  const dir = join(home, "certs");
  mkdirSync(dir);
  const peer = await bothSchemes(certificate(dir));
  const P = peer.port;
  try {
    const { invoke, root, sdk, transport, call, dialog, withDialog, allowOnce, typeSecret } = await startSecretsAgent(page, loginUrl);
    const ok = (result, what) => {
      assert.equal(result.isError, false, `${what}: ${result.content[0].text}`);
      return result.content[0].text;
    };

    ok(
      await withDialog(
        "Allow an AI client to create an environment?",
        "api_create_environment",
        { name: "prod", variables: { baseUrl: `https://127.0.0.1:${P}` } },
        allowOnce,
      ),
      "environment",
    );
    for (const [variable, value] of [
      ["token", TOKEN],
      ["odd", ENV_ODD],
    ])
      ok(await withDialog("An AI client asks you to enter a secret", "api_ask_secret", { environment: "prod", variable }, typeSecret(value)), variable);
    for (const [path, value] of [
      ["/svc", VAULT_KEY],
      ["/gen", VAULT_ODD],
    ])
      ok(await withDialog("An AI client asks you to enter a secret", "secret_ask", { path, field: "pw" }, typeSecret(value)), path);

    for (const [path, content] of [
      ["tls.http", "### Up\n# @insecure\nGET {{baseUrl}}/up\nX-Key: {{token}}\nX-Vault: {{secret:/svc#pw}}\n"],
      ["plain/env.http", `### Down\nGET http://127.0.0.1:${P}/down-plain\nX-Key: {{token}}\n`],
      ["plain/vault.http", `### Down vault\nGET http://127.0.0.1:${P}/down-vault\nX-Vault: {{secret:/svc#pw}}\n`],
      ["odd/env.http", "### Odd env\n# @insecure\nGET https://u:{{odd}}@127.0.0.1:" + P + "/reflect/{{odd}}?v={{odd}}&{{odd}}=n\n"],
      ["odd/vault.http", "### Odd vault\n# @insecure\nGET {{baseUrl}}/reflect/{{secret:/gen#pw}}?v={{secret:/gen#pw}}&w=2\n"],
    ])
      await invoke("notes_create", { root, section: "Requests", path, content, openExisting: false });

    // Sent once over HTTPS, the user allowing it.
    ok(
      await withDialog(SEND, "api_send", { path: "tls", environment: "prod" }, async (d) => {
        await d.getByText(`to https://127.0.0.1:${P}?`).first().waitFor();
        await allowOnce(d);
      }),
      "tls",
    );
    assert.deepEqual(
      peer.got.map((g) => [g.scheme, g.target, g.key, g.vault]),
      [["https", "/up", TOKEN, VAULT_KEY]],
    );

    /** Sends, expecting the dialog before any answer; `answer(dialog)` answers it. */
    const sendAsking = async (path, answer) => {
      const pending = call("api_send", { path, environment: "prod" });
      const asked = dialog.filter({ hasText: SEND }).waitFor({ timeout: WAIT });
      const first = await Promise.race([pending.then((r) => ({ answered: r })), asked.then(() => ({ asked: true }))]);
      assert.ok(first.asked, `${path} was answered without asking: ${first.answered?.content[0].text}`);
      await answer(dialog);
      await dialog.filter({ hasText: SEND }).waitFor({ state: "detached" });
      return pending;
    };

    // The same host and port in clear text asks again, naming http://; declined, nothing goes.
    for (const path of ["plain/env", "plain/vault"]) {
      const declined = await sendAsking(path, async (d) => {
        await d.getByText(`to http://127.0.0.1:${P}?`).first().waitFor();
        await d.getByRole("button", { name: "Decline" }).click();
      });
      assert.equal(declined.isError, true, `${path}: ${declined.content[0].text}`);
    }
    assert.equal(peer.got.length, 1, JSON.stringify(peer.got));

    // Odd secrets in every part of the address arrive whole, and the answer shows no form of them.
    for (const [path, secret] of [
      ["odd/vault", VAULT_ODD],
      ["odd/env", ENV_ODD],
    ]) {
      const text = ok(await sendAsking(path, allowOnce), path);
      const got = peer.got.at(-1);
      assert.equal(got.segment, secret, `${path}: the path segment`);
      assert.equal(got.v, secret, `${path}: the query value`);
      if (path === "odd/env") {
        assert.deepEqual(got.names, ["v", secret], `${path}: the query names`);
        assert.equal(got.basic, `u:${secret}`, `${path}: the user part`);
      } else assert.deepEqual(got.names, ["v", "w"]);
      const encoded = encodeURIComponent(secret).replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
      const forms = [
        secret,
        encoded,
        encoded.replaceAll("%20", "+"),
        JSON.stringify(secret).slice(1, -1),
        Buffer.from(secret).toString("base64"),
        Buffer.from(`u:${secret}`).toString("base64"),
      ];
      // What a half-sent secret would show: its start, up to the first character an address cuts at.
      forms.push(secret.slice(0, secret.search(/[#&?]/)));
      // Every text of the answer, the server's JSON echo in its body read too.
      const answer = JSON.parse(text);
      const texts = [];
      const walk = (v) => (typeof v === "string" ? texts.push(v) : v && typeof v === "object" && Object.values(v).forEach(walk));
      walk(answer);
      walk(JSON.parse(answer.body));
      for (const form of forms.filter((f) => f.length >= 5))
        assert.ok(!texts.some((t) => t.includes(form)), `${path}: the answer shows ${JSON.stringify(form)}: ${text}`);
      assert.match(JSON.parse(text).body, /••••/);
    }

    await transport.terminateSession();
    await sdk.close();
    const log = JSON.stringify(await invoke("mcp_log"));
    for (const secret of [TOKEN, VAULT_KEY, ENV_ODD, VAULT_ODD]) assert.ok(!log.includes(secret), "no secret in the activity log");
    assert.deepEqual(problems, []);
  } finally {
    peer.server.close();
  }
});
