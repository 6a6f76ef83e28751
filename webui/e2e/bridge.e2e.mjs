// End-to-end: the interface's bridge in Chromium against the real back end,
// through the development transport.
//
//   node webui/e2e/bridge.e2e.mjs PATH/TO/fennowick-dev-test
//
// Starts the program with --dev-transport in a fresh HOME, opens the login
// address in Chromium (playwright-core driving /usr/bin/chromium), loads the
// bridge into the page and checks that: a real command answers; a streaming
// command's channel messages reach the page's handler in order even though
// the socket between page and back end delivers them out of order; a global
// event emitted from a second page reaches the first page's listener; and the
// interface runs under its content security policy.
import assert from "node:assert/strict";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { executable, freshHome, launchBrowser, startBackend, WAIT, webui, withWaits } from "./harness.mjs";

const { build } = await import("vite");
const exe = executable("bridge.e2e.mjs");

// The bridge as one script that defines window.FennowickBridge.
async function bridgeBundle() {
  const result = await build({
    configFile: false,
    logLevel: "silent",
    root: webui,
    build: {
      write: false,
      minify: false,
      lib: { entry: join(webui, "src/bridge/index.ts"), formats: ["iife"], name: "FennowickBridge" },
    },
  });
  const outputs = (Array.isArray(result) ? result : [result]).flatMap((r) => r.output);
  return outputs.find((o) => o.type === "chunk").code;
}

// Holds back a page's channel frames and lets them through in reversed
// batches (of up to eight, or whatever came within 200 ms), so the page
// receives each channel's messages out of order.
function reorderChannelFrames(route, counters) {
  const server = route.connectToServer();
  const held = new Map();
  const flush = (callback) => {
    const batch = held.get(callback);
    if (!batch) return;
    held.delete(callback);
    clearTimeout(batch.timer);
    if (batch.frames.length > 1) counters.reordered += batch.frames.length;
    for (const frame of batch.frames.reverse()) route.send(frame);
  };
  server.onMessage((message) => {
    if (typeof message === "string") {
      const frame = JSON.parse(message);
      if (frame.callback !== undefined && frame.payload && "message" in frame.payload) {
        let batch = held.get(frame.callback);
        if (!batch) {
          batch = { frames: [], timer: setTimeout(() => flush(frame.callback), 200) };
          held.set(frame.callback, batch);
        }
        batch.frames.push(message);
        if (batch.frames.length === 8) flush(frame.callback);
        return;
      }
    }
    route.send(message);
  });
  route.onMessage((message) => server.send(message));
}

const home = freshHome("fennowick-e2e-", [".aws"]);
const backend = startBackend(exe, home);
let browser;
let failed = false;
try {
  const [code, loginUrl] = await Promise.all([bridgeBundle(), backend.login]);
  browser = await launchBrowser();
  const context = withWaits(await browser.newContext());
  const counters = { reordered: 0 };
  const problems = [];

  const page = await context.newPage();
  page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.routeWebSocket(/\/__fennowick__\/socket$/, (route) => reorderChannelFrames(route, counters));
  const response = await page.goto(loginUrl);
  assert.equal(response.status(), 200);
  assert.equal(new URL(page.url()).pathname, "/", "the login address leads to the interface");
  assert.match(response.headers()["content-security-policy"], /script-src 'self'/);
  await page.waitForFunction(() => !!window.__FENNOWICK_IPC__);
  await page.evaluate(code);

  // A real command of the back end.
  const store = await page.evaluate(() => window.FennowickBridge.invoke("is_store_package"));
  assert.equal(store, false);
  const refused = await page.evaluate(() => window.FennowickBridge.invoke("plugin:window|close").then(() => "resolved", window.FennowickBridge.errorText));
  assert.equal(refused, "Command plugin:window|close not allowed by ACL");

  // A streaming command: watch a folder, make files one after another, and
  // receive their creation in the order they happened.
  const folder = join(home, ".aws");
  await page.evaluate(async (path) => {
    window.watched = [];
    window.stopWatching = await window.FennowickBridge.fs.watch(path, (event) => window.watched.push(event));
  }, folder);
  const names = Array.from({ length: 12 }, (_, i) => `file-${String(i).padStart(2, "0")}`);
  for (const name of names) writeFileSync(join(folder, name), name);
  await page.waitForFunction((n) => window.watched.filter((e) => e.kind === "create").length >= n, names.length, {
    timeout: WAIT,
  });
  const created = await page.evaluate(() => window.watched.filter((e) => e.kind === "create").map((e) => e.paths[0].split("/").pop()));
  assert.deepEqual(created, names, "channel messages reach the handler in index order");
  assert.ok(counters.reordered > 0, "the socket delivered channel messages out of order");
  await page.evaluate(() => window.stopWatching());

  // A global event from another page reaches this page's listener, which
  // reacts by showing it.
  await page.evaluate(async () => {
    window.unlistenKv = await window.FennowickBridge.listen("kv-changed", (e) => {
      const marker = document.createElement("output");
      marker.id = "kv-changed";
      marker.textContent = `${e.payload.namespace}/${e.payload.key}`;
      document.body.appendChild(marker);
    });
  });
  const other = await context.newPage();
  await other.goto(new URL("/", loginUrl).href);
  await other.waitForFunction(() => !!window.__FENNOWICK_IPC__);
  await other.evaluate(code);
  await other.evaluate(() => window.FennowickBridge.emit("kv-changed", { namespace: "year-calendar", key: "events", accountId: "", region: "" }));
  await page.waitForSelector("#kv-changed", { timeout: WAIT });
  assert.equal(await page.textContent("#kv-changed"), "year-calendar/events");
  await page.evaluate(() => window.unlistenKv());

  // The interface itself rendered and ran under its policy.
  assert.ok((await page.locator("#root > *").count()) > 0, "the interface rendered");
  assert.deepEqual(
    problems.filter((p) => /Content Security Policy|Refused to/.test(p)),
    [],
    "policy violations",
  );
  console.log(`bridge end-to-end test passed (${counters.reordered} channel frames delivered out of order)`);
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  await browser?.close();
  backend.child.kill("SIGTERM");
  await new Promise((r) => (backend.child.exitCode !== null ? r() : backend.child.on("exit", r)));
  rmSync(home, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
