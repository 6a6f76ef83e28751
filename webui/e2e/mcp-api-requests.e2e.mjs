// End-to-end: an AI agent's API requests with the official MCP SDK client
// against the real back end (development transport) and the real window in
// Chromium, this test answering its dialogs like a user. Real peers check
// what arrives: botocore recomputes the AWS signature of an upload whose file
// is named relative to the request's folder, an HTTPS server asks for the
// client certificate the environment names and is trusted through its CA
// certificate, a forward proxy takes the requests that are not exempt, and
// an OAuth token server hands out the token a request then carries.
//
//   node webui/e2e/mcp-api-requests.e2e.mjs PATH/TO/fennowick-dev-test
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { createServer as createTlsServer } from "node:https";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { runE2E, webui } from "./harness.mjs";
import { startAgent, untilLibraryKnown } from "./mcpAgent.mjs";

const KEY_ID = "AKIDFENNOWICKE2E";
const AWS_SECRET = "aws-secret-key-e2e-0123456789";
const CLIENT_SECRET = "oauth-client-secret-e2e-42";
const PROXY_PASSWORD = "proxy-pass-e2e-77";
const TOKEN = "issued-token-e2e-0123456789";

const listen = (server) => new Promise((done) => server.listen(0, "127.0.0.1", () => done(server.address().port)));

/** The signing peer (tests/apiclient/sigv4_peer.py), once it says its port. */
async function sigv4Peer() {
  const child = spawn("/usr/bin/python3", [resolve(webui, "../tests/apiclient/sigv4_peer.py"), KEY_ID, AWS_SECRET], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const lines = createInterface({ input: child.stdout });
  for await (const line of lines) {
    const match = /^PORT (\d+)$/.exec(line);
    if (match) return { child, port: Number(match[1]) };
  }
  throw new Error("the signing peer ended before listening");
}

/** A CA, a server certificate for localhost and a client certificate, made with openssl in `dir`. */
function certificates(dir) {
  const ssl = (...args) => execFileSync("openssl", args, { cwd: dir, stdio: "pipe" });
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  ssl(
    "req",
    "-x509",
    ...ec,
    "-keyout",
    "ca-key.pem",
    "-out",
    "ca.pem",
    "-days",
    "2",
    "-subj",
    "/CN=Fennowick E2E CA",
    "-addext",
    "basicConstraints=critical,CA:TRUE",
    "-addext",
    "keyUsage=critical,keyCertSign,cRLSign",
  );
  for (const [name, cn, ext] of [
    ["server", "localhost", "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n"],
    ["client", "fennowick-e2e-client", "extendedKeyUsage=clientAuth\n"],
  ]) {
    writeFileSync(join(dir, `${name}.ext`), ext);
    ssl("req", ...ec, "-keyout", `${name}-key.pem`, "-out", `${name}.csr`, "-subj", `/CN=${cn}`);
    ssl(
      "x509",
      "-req",
      "-in",
      `${name}.csr`,
      "-CA",
      "ca.pem",
      "-CAkey",
      "ca-key.pem",
      "-CAcreateserial",
      "-out",
      `${name}.pem`,
      "-days",
      "2",
      "-extfile",
      `${name}.ext`,
    );
  }
  return Object.fromEntries(["ca", "server", "server-key", "client", "client-key"].map((n) => [n, join(dir, `${n}.pem`)]));
}

await runE2E("mcp-api-requests.e2e.mjs", async ({ page, loginUrl, home, problems }) => {
  const peer = await sigv4Peer();
  const certDir = join(home, "certs");
  mkdirSync(certDir);
  const pem = certificates(certDir);

  // An HTTPS server that wants a client certificate signed by the CA.
  const tls = createTlsServer(
    { key: readFileSync(pem["server-key"]), cert: readFileSync(pem.server), ca: readFileSync(pem.ca), requestCert: true, rejectUnauthorized: true },
    (request, response) => response.end(`client ${request.socket.getPeerCertificate().subject.CN}`),
  );
  // A forward proxy that answers itself, recording what it was asked.
  const proxied = [];
  const proxy = createServer((request, response) => {
    proxied.push({ url: request.url, authorization: request.headers["proxy-authorization"] ?? null });
    response.end(`via proxy ${request.url}`);
  });
  // A token server and the API it guards.
  const tokenRequests = [];
  const oauth = createServer((request, response) => {
    let body = "";
    request.on("data", (c) => (body += c));
    request.on("end", () => {
      if (request.url === "/token") {
        tokenRequests.push(Object.fromEntries(new URLSearchParams(body)));
        const form = tokenRequests.at(-1);
        const ok = form.grant_type === "client_credentials" && form.client_id === "e2e-client" && form.client_secret === CLIENT_SECRET;
        response.setHeader("Content-Type", "application/json");
        response.statusCode = ok ? 200 : 401;
        response.end(JSON.stringify(ok ? { access_token: TOKEN, expires_in: 3600 } : { error: "invalid_client" }));
      } else {
        const ok = request.headers.authorization === `Bearer ${TOKEN}`;
        response.statusCode = ok ? 200 : 401;
        response.end(ok ? `hello, your token was ${TOKEN}` : "who are you?");
      }
    });
  });
  const [tlsPort, proxyPort, oauthPort] = [await listen(tls), await listen(proxy), await listen(oauth)];
  // Every wait is for a condition; the run's own limit catches a hang.
  page.setDefaultTimeout(0);
  try {
    await page.goto(loginUrl);
    await page.waitForFunction(() => !!window.__FENNOWICK_IPC__);
    const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__FENNOWICK_IPC__.invoke(c, a), [cmd, args]);
    const root = await invoke("notes_default_root");

    // What the user set up in the API Client: an environment with Secrets,
    // a sign-in and connection settings, stored encrypted as the window keeps it.
    const environment = {
      name: "prod",
      vars: [
        ["peer", `127.0.0.1:${peer.port}`, false],
        ["tlsPort", String(tlsPort), false],
        ["api", `127.0.0.1:${oauthPort}`, false],
        ["akid", KEY_ID, false],
        ["awsSecret", AWS_SECRET, true],
        ["clientSecret", CLIENT_SECRET, true],
      ],
      auth: [{ id: "svc", tokenUrl: "http://{{api}}/token", clientId: "e2e-client", clientSecret: "{{clientSecret}}", scope: "read", credentialsIn: "body" }],
      connection: {
        clientCert: pem.client,
        clientKey: pem["client-key"],
        caCert: pem.ca,
        proxy: `http://e2e:${PROXY_PASSWORD}@127.0.0.1:${proxyPort}`,
        noProxy: "127.0.0.1,localhost",
      },
      secretHosts: { awsSecret: [`127.0.0.1:${peer.port}`] },
    };
    await page.evaluate(async (env) => {
      const ipc = window.__FENNOWICK_IPC__;
      const key = await ipc.invoke("app_encryption_key", { legacyKey: null });
      const sealed = await ipc.invoke("encrypt_text", { plaintext: JSON.stringify({ active: env.name, list: [env] }), keyBase64: key });
      const value = JSON.stringify(sealed.data);
      await ipc.invoke("kv_set", { options: { namespace: "encrypted:api-client", key: "environments", account_id: null, region: null, value } });
    }, environment);

    const report = Buffer.from("report bytes \u0000\u00ff end", "latin1");
    mkdirSync(join(root, "Requests", "files"), { recursive: true });
    writeFileSync(join(root, "Requests", "files", "report.bin"), report);
    for (const [path, content] of [
      [
        "aws/upload.http",
        "### Upload\nPUT http://{{peer}}/bucket/report.bin\nAuthorization: AWS {{akid}} {{awsSecret}} region:eu-west-1 service:s3\n\n< ../files/report.bin\n",
      ],
      ["tls.http", "### Who am I\nGET https://localhost:{{tlsPort}}/whoami\n"],
      ["proxied.http", "### Through the proxy\nGET http://upstream.invalid/through\n"],
      ["oauth.http", '### Me\nGET http://{{api}}/me\nAuthorization: Bearer {{$auth.token("svc")}}\n'],
    ]) {
      await invoke("notes_create", { root, section: "Requests", path, content, openExisting: false });
    }

    const { sdk, transport, call } = await startAgent(invoke, { groups: ["api"], notesRoot: root });
    const sent = (result, name) => {
      assert.equal(result.isError, false, `${name}: ${result.content[0].text}`);
      return JSON.parse(result.content[0].text);
    };
    const dialog = page.getByRole("dialog");
    const TITLE = "Allow an AI client to send a request?";
    /** Sends with the dialog answered "Allow only once" once it shows `expected`. */
    const allowedOnce = async (args, expected) => {
      const result = call("api_send", args);
      await dialog.filter({ hasText: TITLE }).waitFor();
      for (const text of expected) await dialog.getByText(text, { exact: false }).first().waitFor();
      await dialog.getByRole("button", { name: "Allow only once" }).click();
      await dialog.filter({ hasText: TITLE }).waitFor({ state: "detached" });
      return result;
    };

    await untilLibraryKnown(call);

    // An AWS-signed upload: the dialog names the file, botocore agrees with the signature.
    const file = join(root, "Requests", "files", "report.bin");
    const upload = sent(await allowedOnce({ path: "aws/upload" }, ["Uploads these files:", file]), "upload");
    const checked = JSON.parse(upload.body);
    assert.equal(upload.status, 200, upload.body);
    assert.equal(checked.verdict, "signature matches");
    assert.deepEqual([checked.method, checked.path, checked.service, checked.region], ["PUT", "/bucket/report.bin", "s3", "eu-west-1"]);
    assert.equal(checked.bodySha256, createHash("sha256").update(report).digest("hex"));

    // The client certificate and the CA certificate of the environment.
    const whoami = sent(await call("api_send", { path: "tls" }), "tls");
    assert.equal(whoami.status, 200);
    assert.equal(whoami.body, "client fennowick-e2e-client");

    // The proxy takes what is not exempt; its password never reaches the agent.
    const through = sent(await call("api_send", { path: "proxied" }), "proxied");
    assert.equal(through.body, "via proxy http://upstream.invalid/through");
    assert.deepEqual(proxied, [{ url: "http://upstream.invalid/through", authorization: `Basic ${Buffer.from(`e2e:${PROXY_PASSWORD}`).toString("base64")}` }]);

    // The sign-in's first use asks, naming the hosts; the token is fetched once and masked.
    const api = `127.0.0.1:${oauthPort}`;
    const me = sent(await allowedOnce({ path: "oauth" }, [`to http://${api}?`]), "oauth");
    assert.equal(me.status, 200);
    assert.equal(me.body, "hello, your token was ••••");
    const again = sent(await call("api_send", { path: "oauth" }), "oauth again");
    assert.equal(again.status, 200);
    assert.equal(tokenRequests.length, 1);
    assert.deepEqual(tokenRequests[0], { grant_type: "client_credentials", client_id: "e2e-client", client_secret: CLIENT_SECRET, scope: "read" });

    await transport.terminateSession();
    await sdk.close();
    const log = JSON.stringify(await invoke("mcp_log"));
    for (const secret of [AWS_SECRET, CLIENT_SECRET, PROXY_PASSWORD, TOKEN]) {
      assert.ok(!log.includes(secret), "no secret in the activity log");
      assert.ok(![upload, whoami, through, me, again].some((a) => JSON.stringify(a).includes(secret)), "no secret in an answer");
    }
    assert.deepEqual(problems, []);
  } finally {
    peer.child.kill("SIGTERM");
    for (const server of [tls, proxy, oauth]) server.close();
  }
});
