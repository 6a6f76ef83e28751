// End-to-end: no text that leaves a call which filled in secrets shows one,
// with the official MCP SDK client against the real back end (development
// transport) and the real window in Chromium, this test answering its
// dialogs like a user.
//
// - A send that times out, one whose connection is refused, and api_run's
//   results of both: the back end's sentence names the URL it was sending,
//   and neither the agent nor the activity log sees the vault value or the
//   environment Secret in it.
// - An echo server on Python's standard library writes the secret back in
//   the forms its encoders make (JSON \u escapes, HTML entities, percent-
//   encoding with lower-case hex or "/" left as is, unpadded Base64,
//   base64url, hex), in its body and headers: api_send and api_history mask
//   every one.
// - A secret in the host of an address is refused with a sentence, at save
//   and at send, before any dialog; no origin stored holds its value.
//
//   node webui/e2e/mcp-secret-exits.e2e.mjs PATH/TO/fennowick-dev-test
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createServer } from "node:net";
import { createInterface } from "node:readline";
import { join } from "node:path";
import { runE2E, webui } from "./harness.mjs";
import { SEND, startSecretsAgent } from "./mcpAgent.mjs";

const VAULT_VALUE = "Tk-Ünï€/<x>&q=1 Zz9";
const ENV_VALUE = "env-Sécret/9<&>-token";

/** A loopback port that accepts connections and never answers them. */
function silentPeer() {
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });
  const close = () => {
    for (const socket of sockets) socket.destroy();
    server.close();
  };
  return new Promise((done) => server.listen(0, "127.0.0.1", () => done({ port: server.address().port, close })));
}

/** A loopback port nothing listens on. */
function refusedPort() {
  const server = createServer();
  return new Promise((done) =>
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => done(port));
    }),
  );
}

/** The Python echo server: its port, the forms it wrote per request, and `stop()`. */
async function pythonEcho() {
  const child = spawn("python3", [join(webui, "e2e", "secret_echo.py")], { stdio: ["ignore", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const written = [];
  const port = await new Promise((done, fail) => {
    child.once("exit", (code) => fail(new Error(`the echo server ended with ${code}`)));
    lines.once("line", (line) => done(Number(line)));
  });
  lines.on("line", (line) => written.push(JSON.parse(line)));
  return { port, written, stop: () => child.kill() };
}

/** The forms of a value any answer must not show (each of at least 5 characters). */
function plainForms(value) {
  const encoded = encodeURIComponent(value);
  return [
    value,
    encoded,
    encoded.replace(/%[0-9A-F]{2}/g, (e) => e.toLowerCase()),
    JSON.stringify(value).slice(1, -1),
    Buffer.from(value).toString("base64"),
    Buffer.from(value).toString("base64url"),
    Buffer.from(value).toString("hex"),
  ].filter((f) => f.length >= 5);
}

/** Every text in a value, JSON held in texts read too. */
function textsOf(value) {
  const out = [];
  const walk = (v) => {
    if (typeof v === "string") {
      out.push(v);
      try {
        const inner = JSON.parse(v);
        if (inner && typeof inner === "object") walk(inner);
      } catch {
        /* not JSON */
      }
    } else if (v && typeof v === "object") Object.values(v).forEach(walk);
  };
  walk(value);
  return out;
}

function assertHidden(what, value, forms) {
  const texts = textsOf(value);
  for (const form of forms) assert.ok(!texts.some((t) => t.includes(form)), `${what} shows ${JSON.stringify(form)}: ${JSON.stringify(value).slice(0, 2000)}`);
}

await runE2E("mcp-secret-exits.e2e.mjs", async ({ page, loginUrl, problems }) => {
  const silent = await silentPeer();
  const refused = await refusedPort();
  const echo = await pythonEcho();
  try {
    const { invoke, root, sdk, transport, call, dialog, withDialog, allowOnce, typeSecret } = await startSecretsAgent(page, loginUrl);
    const secretForms = [...plainForms(VAULT_VALUE), ...plainForms(ENV_VALUE)];

    await withDialog("Allow an AI client to create an environment?", "api_create_environment", { name: "e" }, allowOnce);
    await withDialog("An AI client asks you to enter a secret", "api_ask_secret", { environment: "e", variable: "token" }, typeSecret(ENV_VALUE));
    await withDialog("An AI client asks you to enter a secret", "secret_ask", { path: "/tok", field: "v" }, typeSecret(VAULT_VALUE));

    const S = silent.port;
    const R = refused;
    const E = echo.port;
    for (const [path, content] of [
      ["down/1-timeout.http", `### Timeout\n# @timeout 1\nGET http://127.0.0.1:${S}/items/{{secret:/tok#v}}?q={{secret:/tok#v}}&k={{token}}\n`],
      ["down/2-refused.http", `### Refused\nGET http://127.0.0.1:${R}/items/{{secret:/tok#v}}?q={{token}}\n`],
      ["echo.http", `### Echo\nGET http://127.0.0.1:${E}/e?v={{secret:/tok#v}}\n`],
      ["host.http", `### Host\nGET http://{{secret:/tok#v}}.localhost:${E}/ping\n`],
    ])
      await invoke("notes_create", { root, section: "Requests", path, content, openExisting: false });

    // A timeout and a refused connection: each first send asks (a new
    // origin), the user allows it once, and the failure names no secret.
    for (const [path, cause] of [
      ["down/1-timeout", /^Timed out waiting for 127\.0\.0\.1/],
      ["down/2-refused", /^Could not connect to 127\.0\.0\.1/],
    ]) {
      const failed = await withDialog(SEND, "api_send", { path, environment: "e" }, allowOnce);
      assert.equal(failed.isError, true, `${path}: ${failed.content[0].text}`);
      assert.match(failed.content[0].text, cause);
      assert.match(failed.content[0].text, /••••/);
      assertHidden(path, failed, secretForms);
    }
    // api_run of both, their origins now approved: no dialog, and results[].error masked.
    const run = await call("api_run", { folder: "down", environment: "e", delay_ms: 0 });
    assert.equal(run.isError, false, run.content[0].text);
    const ran = JSON.parse(run.content[0].text);
    assert.deepEqual(
      ran.results.map((r) => [r.request, r.state]),
      [
        ["Timeout", "failed"],
        ["Refused", "failed"],
      ],
    );
    for (const r of ran.results) assert.match(r.error, /\/items\/••••\?q=••••/);
    assertHidden("api_run", ran, secretForms);

    // The echo: every form the Python encoders wrote is masked, in api_send and api_history.
    const sent = await withDialog(SEND, "api_send", { path: "echo", environment: "e" }, allowOnce);
    assert.equal(sent.isError, false, sent.content[0].text);
    assert.equal(echo.written.length, 1);
    const echoed = Object.values(echo.written[0]);
    assert.ok(echoed.length >= 10);
    const answer = JSON.parse(sent.content[0].text);
    assertHidden("api_send", answer, [...echoed, ...secretForms]);
    assert.ok(
      answer.headers.some(([n, v]) => n.toLowerCase() === "x-echo-quote" && v === "••••"),
      JSON.stringify(answer.headers),
    );
    const history = await call("api_history", { path: "echo" });
    assert.equal(history.isError, false, history.content[0].text);
    assertHidden("api_history", JSON.parse(history.content[0].text), [...echoed, ...secretForms]);

    // A secret in the host: refused at save and at send, before any dialog.
    const HOST_REFUSAL = /^A secret cannot be part of where a request goes \(\{\{secret:\/tok#v\}\} in the scheme, host or port/;
    const shown = () => dialog.count();
    const before = await shown();
    const saved = await call("api_create_request", { path: "host2", url: `http://{{secret:/tok#v}}.localhost:${E}/ping` });
    assert.equal(saved.isError, true, saved.content[0].text);
    assert.match(saved.content[0].text, HOST_REFUSAL);
    const hostSend = await call("api_send", { path: "host", environment: "e" });
    assert.equal(hostSend.isError, true, hostSend.content[0].text);
    assert.match(hostSend.content[0].text, HOST_REFUSAL);
    assert.equal(await shown(), before, "no dialog was shown");
    assert.equal(echo.written.length, 1, "nothing more reached the echo server");
    const item = JSON.parse((await call("secret_read", { path: "/tok" })).content[0].text);
    assert.deepEqual([...item.allowed_hosts].sort(), [`http://127.0.0.1:${E}`, `http://127.0.0.1:${R}`, `http://127.0.0.1:${S}`].sort());

    await transport.terminateSession();
    await sdk.close();
    // The activity log (the stored history the window reads) holds no form of either secret.
    assertHidden("the activity log", await invoke("mcp_log"), secretForms);
    assert.deepEqual(problems, []);
  } finally {
    silent.close();
    echo.stop();
  }
});
