// End-to-end: the development transport as a browser meets it.
//
//   node webui/e2e/transport.e2e.mjs PATH/TO/fennowick-dev-test
//
// A page served from another port of 127.0.0.1 is the same site, so the
// browser sends the login cookie with its requests: it must still get
// neither the runtime, nor a socket, nor a command run. On the application's
// own page a 100 KB answer arrives whole (how fast beside a small one is
// measured by bench/transport), and a call whose text
// holds half of a surrogate pair is answered alone while the page goes on;
// an answer of several MiB arrives whole.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { runE2E, WAIT } from "./harness.mjs";

function hostilePage(target) {
  return `<!doctype html><html><body><script>
window.outcome = { script: "pending", runtime: false, captured: [], socket: "pending", fetched: "pending" };
const RealSocket = window.WebSocket;
// A stub that records what a loaded runtime would send.
window.WebSocket = function (url) {
  const ws = new RealSocket(url);
  const send = ws.send.bind(ws);
  ws.send = (data) => { window.outcome.captured.push(String(data)); send(data); };
  return ws;
};
const script = document.createElement("script");
script.src = "${target}/__fennowick__/runtime.js";
script.onload = () => {
  window.outcome.script = "loaded";
  window.outcome.runtime = !!window.__FENNOWICK_IPC__;
  if (window.__FENNOWICK_IPC__)
    window.__FENNOWICK_IPC__.invoke("kv_set", { options: { namespace: "hostile", key: "via-runtime", value: "x" } }).catch(() => {});
};
script.onerror = () => { window.outcome.script = "refused"; };
document.head.appendChild(script);
const socket = new RealSocket("${target.replace("http", "ws")}/__fennowick__/socket");
socket.onopen = () => {
  window.outcome.socket = "open";
  socket.send(JSON.stringify({ id: 1, cmd: "kv_set", args: { options: { namespace: "hostile", key: "via-socket", value: "x" } } }));
};
socket.onclose = () => { if (window.outcome.socket === "pending") window.outcome.socket = "refused"; };
fetch("${target}/", { credentials: "include" }).then(
  (r) => r.text().then((t) => { window.outcome.fetched = t.slice(0, 200); }),
  () => { window.outcome.fetched = "refused"; });
</script></body></html>`;
}

await runE2E("transport.e2e.mjs", async ({ page, context, loginUrl, problems, home }) => {
  await page.goto(loginUrl);
  await page.waitForFunction(() => !!window.__FENNOWICK_IPC__);
  const origin = new URL(page.url()).origin;

  // The page of another port, in the same browser (so with the cookie).
  const server = createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html" });
    res.end(hostilePage(origin));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  try {
    const other = await context.newPage();
    await other.goto(`http://127.0.0.1:${server.address().port}/`);
    await other.waitForFunction(
      () => window.outcome.script !== "pending" && window.outcome.socket !== "pending" && window.outcome.fetched !== "pending",
      null,
      { timeout: WAIT },
    );
    const outcome = await other.evaluate(() => window.outcome);
    assert.equal(outcome.script, "refused", JSON.stringify(outcome));
    assert.equal(outcome.runtime, false);
    assert.equal(outcome.socket, "refused");
    assert.equal(outcome.fetched, "refused");
    assert.ok(!outcome.captured.some((frame) => /[0-9a-f]{32}/.test(frame)), "a key reached the other page");
    await other.close();
  } finally {
    server.close();
  }
  const ran = await page.evaluate(async () => {
    const get = (key) => window.__FENNOWICK_IPC__.invoke("kv_get", { options: { namespace: "hostile", key } });
    return [await get("via-runtime"), await get("via-socket")];
  });
  assert.deepEqual(ran, [null, null], "a command of the other page ran");

  // A 100 KB answer arrives whole (its latency beside a small one's is
  // measured by bench/transport).
  const large = await page.evaluate(async () => {
    const ipc = window.__FENNOWICK_IPC__;
    await ipc.invoke("kv_set", { options: { namespace: "e2e", key: "large", value: "x".repeat(100 * 1024) } });
    await ipc.invoke("kv_set", { options: { namespace: "e2e", key: "small", value: "x" } });
    return ipc.invoke("kv_get", { options: { namespace: "e2e", key: "large" } });
  });
  assert.equal(large, "x".repeat(100 * 1024), "a 100 KB answer came back changed");

  // Half of a surrogate pair: that call is answered with a sentence, the
  // next one on the same socket works.
  const surrogate = await page.evaluate(async () => {
    const ipc = window.__FENNOWICK_IPC__;
    const pending = ipc.invoke("kv_get", { options: { namespace: "e2e", key: "small" } });
    let reason = null;
    try {
      await ipc.invoke("kv_get", { options: { namespace: "e2e", key: "half \ud800 pair" } });
    } catch (error) {
      reason = error;
    }
    return { reason, pending: await pending, after: await ipc.invoke("kv_get", { options: { namespace: "e2e", key: "small" } }) };
  });
  assert.equal(surrogate.reason, "The arguments of kv_get hold text that is not valid Unicode (half of a surrogate pair).");
  assert.equal(surrogate.pending, "x");
  assert.equal(surrogate.after, "x");
  // An answer of several MiB is parked and fetched over HTTP, whole.
  mkdirSync(`${home}/.aws`, { recursive: true });
  const big = Buffer.alloc(5 * 1024 * 1024);
  for (let i = 0; i < big.length; i++) big[i] = i % 251;
  writeFileSync(`${home}/.aws/credentials`, big);
  const read = await page.evaluate(async (path) => {
    const bytes = new Uint8Array(await window.__FENNOWICK_IPC__.invoke("plugin:fs|read_file", { path }));
    return { length: bytes.length, wrong: bytes.findIndex((b, i) => b !== i % 251) };
  }, `${home}/.aws/credentials`);
  assert.deepEqual(read, { length: big.length, wrong: -1 });
  assert.deepEqual(problems, []);
});
