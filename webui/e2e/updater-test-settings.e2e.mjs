// End-to-end: the updater's test settings (FENNOWICK_SELFTEST_UPDATER_*) act
// only in the program built for the tests, never in the shipped program.
//
//   node webui/e2e/updater-test-settings.e2e.mjs PATH/TO/fennowick-dev-test PATH/TO/Fennowick
//
// Each program is started with the development transport and with
// FENNOWICK_SELFTEST_UPDATER_ENDPOINT naming a loopback server of this test
// that counts the connections it is offered. HTTPS goes through a loopback
// proxy of this test (https_proxy, with 127.0.0.1 left out of it), which
// records where each tunnel was asked to go and refuses it, so that nothing
// leaves this machine. The page asks the updater to check; once it has its
// answer, the shipped program must have asked the proxy for the configured
// update server and never contacted the loopback server, while the test
// program must have contacted the loopback server.
import assert from "node:assert/strict";
import { readFileSync, rmSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { createServer as createTcpServer } from "node:net";
import { join } from "node:path";
import { executable, freshHome, launchBrowser, shippedProgram, startBackend, webui, withWaits } from "./harness.mjs";

const testProgram = executable("updater-test-settings.e2e.mjs");
const shipped = shippedProgram("updater-test-settings.e2e.mjs");

const configured = new URL(JSON.parse(readFileSync(join(webui, "app.config.json"), "utf8")).plugins.updater.endpoints[0]);

const listen = (server) => new Promise((ready) => server.listen(0, "127.0.0.1", () => ready(server.address().port)));

// The test's own update server: any connection to it counts.
const offered = { connections: 0 };
const updateServer = createTcpServer((socket) => {
  offered.connections += 1;
  socket.destroy();
});
const updatePort = await listen(updateServer);

// The proxy: records each tunnel's destination and refuses it.
const tunnels = [];
const proxy = createHttpServer((request, response) => {
  tunnels.push(request.url);
  response.writeHead(403).end();
});
proxy.on("connect", (request, socket) => {
  tunnels.push(request.url);
  socket.end("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
});
const proxyPort = await listen(proxy);

// Starts `program` with the test settings, asks its updater to check, and
// answers what the check answered and what each server saw meanwhile.
async function checkWith(browser, program) {
  const home = freshHome("fennowick-updater-settings-");
  const backend = startBackend(program, home, [], null, {
    // The window's self-test is asked for too: the development transport is
    // not that mode, whatever the environment says.
    FENNOWICK_SELFTEST: join(home, "selftest.json"),
    FENNOWICK_SELFTEST_UPDATER_ENDPOINT: `https://127.0.0.1:${updatePort}/manifest.json`,
    https_proxy: `http://127.0.0.1:${proxyPort}`,
    HTTPS_PROXY: undefined,
    all_proxy: undefined,
    ALL_PROXY: undefined,
    no_proxy: "127.0.0.1",
    NO_PROXY: undefined,
  });
  offered.connections = 0;
  tunnels.length = 0;
  const context = withWaits(await browser.newContext());
  try {
    const page = await context.newPage();
    await page.goto(await backend.login);
    await page.waitForFunction(() => !!window.__FENNOWICK_IPC__);
    const answer = await page.evaluate(() =>
      window.__FENNOWICK_IPC__.invoke("plugin:updater|check", {}).then(
        (value) => ({ value }),
        (error) => ({ rejected: String(error?.message ?? error) }),
      ),
    );
    return { answer, connections: offered.connections, tunnels: [...tunnels] };
  } catch (error) {
    console.error(backend.output());
    throw error;
  } finally {
    await context.close();
    backend.child.kill("SIGTERM");
    await backend.ended;
    rmSync(home, { recursive: true, force: true });
  }
}

let browser;
let failed = false;
try {
  browser = await launchBrowser();

  const fromShipped = await checkWith(browser, shipped);
  assert.equal(fromShipped.connections, 0, `the shipped program contacted the test's update server: ${JSON.stringify(fromShipped)}`);
  assert.ok(
    fromShipped.tunnels.includes(`${configured.hostname}:443`),
    `the shipped program did not ask for its configured update server ${configured.hostname}: ${JSON.stringify(fromShipped)}`,
  );
  assert.ok(
    fromShipped.answer.rejected?.includes(configured.hostname),
    `the check's answer names the configured update server: ${JSON.stringify(fromShipped)}`,
  );

  const fromTestProgram = await checkWith(browser, testProgram);
  assert.ok(fromTestProgram.connections > 0, `the test program did not contact the test's update server: ${JSON.stringify(fromTestProgram)}`);
  assert.deepEqual(fromTestProgram.tunnels, [], "the test program asked the proxy for nothing");
  console.log("updater-test-settings.e2e.mjs: passed");
} catch (error) {
  failed = true;
  console.error("updater-test-settings.e2e.mjs: FAILED\n", error);
} finally {
  await browser?.close();
  updateServer.close();
  proxy.close();
}
process.exit(failed ? 1 : 0);
