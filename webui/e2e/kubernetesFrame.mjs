// What the browser tests of the Kubernetes builders share: a loopback fake
// Kubernetes API (tests/nettools/fake_kube_api.py) that the real kubectl
// talks to, and the checks every page on the builder frame passes.
//
//   const api = await startFakeKubeApi();   // before runE2E: the back end inherits KUBECONFIG
//   await runE2E(name, async ({ page }) => { /* open the ConfigMap page */ await checkFrameWithConfigMap(page); });
//   api.stop();
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer, connect } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { readUntil, webui, WAIT } from "./harness.mjs";

function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

async function waitForPort(port, ms) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    const open = await new Promise((done) => {
      const socket = connect(port, "127.0.0.1");
      socket.once("connect", () => (socket.destroy(), done(true)));
      socket.once("error", () => done(false));
    });
    if (open) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`the fake Kubernetes API did not listen on ${port}`);
}

/** Starts the fake API and points KUBECONFIG (context "test-ctx") at it. */
export async function startFakeKubeApi() {
  const port = await freePort();
  const dir = mkdtempSync(join(tmpdir(), "fennowick-kube-"));
  const child = spawn("/usr/bin/python3", [resolve(webui, "../tests/nettools/fake_kube_api.py"), String(port)], { stdio: "ignore" });
  await waitForPort(port, 20000);
  writeFileSync(
    join(dir, "config"),
    `apiVersion: v1\nkind: Config\nclusters: [{name: c, cluster: {server: "http://127.0.0.1:${port}"}}]\n` +
      `contexts: [{name: test-ctx, context: {cluster: c, user: u}}]\ncurrent-context: test-ctx\nusers: [{name: u, user: {token: t}}]\n`,
  );
  process.env.KUBECONFIG = join(dir, "config");
  let stopped = false;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    child.kill("SIGTERM");
    rmSync(dir, { recursive: true, force: true });
  };
  // runE2E ends the process itself, before a caller's own stop() runs: the
  // server is stopped on the way out too, so no test leaves it running.
  process.once("exit", stop);
  return { stop };
}

const COMMENTED = `# settings of the shop
apiVersion: v1
kind: ConfigMap
metadata:
  name: shop # the front end
  namespace: default
data:
  LOG_LEVEL: info # quieter in production
`;

/** Replaces the YAML editor's text as if typed. */
export async function typeYaml(page, text) {
  const editor = page.locator(".cm-content[aria-label=YAML]");
  await editor.click();
  await page.keyboard.press("Control+A");
  await page.keyboard.press("Delete");
  await page.evaluate((t) => {
    const data = new DataTransfer();
    data.setData("text/plain", t);
    document.querySelector(".cm-content[aria-label=YAML]").dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}

export async function waitForYaml(page, predicate, what) {
  return readUntil(
    page,
    () => page.locator(".cm-content[aria-label=YAML]").innerText(),
    (text) => text !== undefined && predicate(text),
    (last) => new Error(`${what}: the YAML was ${JSON.stringify(last)}`),
    20000,
  );
}

export async function validate(page, expected) {
  await page.getByRole("button", { name: "Validate", exact: true }).click();
  await page.getByTestId("validation-result").filter({ hasText: expected }).waitFor({ timeout: WAIT });
}

/**
 * The frame's checks on an open ConfigMap page: a form edit keeps the
 * comments; the server dry run accepts a good ConfigMap and shows kubectl's
 * refusal of a bad one; the commands pane holds the manifest's commands.
 * `addLabel` names the data editor's add button.
 */
export async function checkFrameWithConfigMap(page, addLabel = "Entry") {
  await typeYaml(page, COMMENTED);
  await waitForYaml(page, (t) => t.includes("quieter in production"), "pasted");
  await page.locator("#k8s-metadata-name").fill("store");
  const edited = await waitForYaml(page, (t) => t.includes("name: store"), "renamed");
  assert.ok(
    edited.includes("# settings of the shop") && edited.includes("name: store # the front end") && edited.includes("LOG_LEVEL: info # quieter in production"),
    edited,
  );

  await validate(page, "Valid · offline, Kubernetes 1.36 schema");
  await page.getByRole("button", { name: "How to validate" }).click();
  await page.getByRole("menuitem", { name: /^Server dry-run on test-ctx/ }).click();
  await page.getByTestId("validation-result").filter({ hasText: "Accepted by test-ctx · server dry-run" }).waitFor({ timeout: WAIT });
  await page.getByTestId("validation-result").click();
  await page.getByRole("dialog", { name: "kubectl's output" }).getByText("configmap/store created (server dry run)").waitFor();

  await page.getByRole("button", { name: `+ ${addLabel}` }).click();
  const keys = page.getByLabel("Key", { exact: true });
  await keys.last().fill("bad");
  await waitForYaml(page, (t) => /\bbad: ""/.test(t), "key renamed");
  await validate(page, "Rejected by test-ctx · server dry-run");
  await page.getByTestId("validation-result").click();
  await page
    .getByRole("dialog", { name: "kubectl's output" })
    .getByText(/data\.bad: Invalid value/)
    .waitFor();

  await page.getByRole("radio", { name: "Commands" }).click();
  const pane = page.getByTestId("commands-pane");
  await pane.getByText("kubectl get configmap store -n default -o wide").waitFor();
  assert.ok((await pane.innerText()).includes("lines of YAML"));
  await page.getByRole("radio", { name: "YAML" }).click();
}
