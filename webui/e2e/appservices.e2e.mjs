// End-to-end: the shell's own services in Chromium against the real back end,
// through the development transport: clipboard quick access, the update
// service against a loopback HTTPS server with a test signing key, and the
// open-source notices.
//
//   node webui/e2e/appservices.e2e.mjs PATH/TO/fennowick-dev-test PATH/TO/Fennowick
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync, mkdirSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { runE2E, shippedProgram, WAIT, webui } from "./harness.mjs";

// The release tool is built beside the shipped program.
const signTool = join(dirname(resolve(shippedProgram("appservices.e2e.mjs"))), "fennowick-sign-update");
const screenshots = process.env.FENNOWICK_E2E_SCREENSHOTS;

// The update site: a certificate for 127.0.0.1, a signing key, two archives
// (the genuine one and a tampered one carrying the genuine one's signature).
const work = mkdtempSync(join(tmpdir(), "fennowick-update-site-"));
const site = join(work, "site");
mkdirSync(site);
execFileSync(
  "openssl",
  [
    "req",
    "-x509",
    "-newkey",
    "ec",
    "-pkeyopt",
    "ec_paramgen_curve:P-256",
    "-nodes",
    "-subj",
    "/CN=127.0.0.1",
    "-addext",
    "subjectAltName=IP:127.0.0.1",
    "-days",
    "1",
    "-keyout",
    join(work, "key.pem"),
    "-out",
    join(work, "cert.pem"),
  ],
  { stdio: "ignore" },
);
const pubkey = execFileSync(signTool, ["keygen", join(work, "sign.pem")], { encoding: "utf8" }).trim();
function archive(name, content) {
  const dir = join(work, name);
  mkdirSync(dir);
  writeFileSync(join(dir, "Fennowick"), content);
  execFileSync("tar", ["czf", join(site, `${name}.tar.gz`), "-C", dir, "Fennowick"]);
}
// Large enough to arrive in many chunks, so progress has steps to show.
const genuine = `#!/bin/sh\n# new program\n${randomBytes(3 << 20).toString("base64")}\n`;
archive("genuine", genuine);
archive("tampered", genuine.replace("new program", "bad program"));
const signature = execFileSync(signTool, ["sign", join(work, "sign.pem"), join(site, "genuine.tar.gz")], { encoding: "utf8" }).trim();

const server = spawn("python3", [resolve(webui, "../tests/platform/https_files.py"), site, join(work, "cert.pem"), join(work, "key.pem")], {
  stdio: ["ignore", "pipe", "inherit"],
});
const port = await new Promise((ok, fail) => {
  let out = "";
  server.stdout.on("data", (c) => {
    out += c;
    const m = /PORT (\d+)/.exec(out);
    if (m) ok(Number(m[1]));
  });
  server.on("exit", (code) => fail(new Error(`the update server exited with ${code}`)));
});
const base = `https://127.0.0.1:${port}`;
const publish = (file) =>
  writeFileSync(
    join(site, "manifest.json"),
    JSON.stringify({
      version: "99.0.0",
      notes: '## What is new\n\n- Faster start -- "much" faster...\n- Details at https://example.test/notes\n',
      pub_date: "2026-12-01T00:00:00Z",
      platforms: { "linux-x86_64": { url: `${base}/${file}`, signature } },
    }),
  );
publish("tampered.tar.gz");
const target = join(work, "installed-program");
writeFileSync(target, "old program");
Object.assign(process.env, {
  FENNOWICK_SELFTEST_UPDATER_ENDPOINT: `${base}/manifest.json`,
  FENNOWICK_SELFTEST_UPDATER_PUBKEY: pubkey,
  FENNOWICK_SELFTEST_UPDATER_CA: join(work, "cert.pem"),
  FENNOWICK_SELFTEST_UPDATER_TARGET: target,
});
process.on("exit", () => {
  server.kill("SIGTERM");
  rmSync(work, { recursive: true, force: true });
});

async function waitFor(what, check) {
  const end = Date.now() + WAIT;
  let last;
  while (Date.now() < end) {
    last = await check();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${what}: ${JSON.stringify(last)}`);
}

const shot = async (page, name) => {
  if (screenshots) await page.screenshot({ path: join(screenshots, `${name}.png`) });
};

await runE2E("appservices.e2e.mjs", async ({ page, problems, loginUrl }) => {
  await page.addInitScript(() => {
    // An in-page system clipboard: the development transport has no display.
    let board = "";
    window.__testClipboard = { write: (t) => void (board = t) };
    const define = Object.defineProperty;
    Object.defineProperty = function (target, key, descriptor) {
      if (target === window && key === "__FENNOWICK_IPC__" && descriptor?.value) {
        const ipc = descriptor.value;
        const invoke = (cmd, args, options) => (cmd === "plugin:clipboard-manager|read_text" ? Promise.resolve(board) : ipc.invoke(cmd, args, options));
        descriptor = { ...descriptor, value: Object.freeze({ ...ipc, invoke }) };
      }
      return define.call(this, target, key, descriptor);
    };
    // The open-tool requests the shell hands to pages.
    window.__openRequests = [];
    window.addEventListener("fennowick:open-tool", (e) => window.__openRequests.push(e.detail));
    // The highest download progress the update dialog showed.
    window.__maxProgress = 0;
    new MutationObserver(() => {
      const bar = document.querySelector("[data-testid=update-progress]");
      if (bar) window.__maxProgress = Math.max(window.__maxProgress, Number.parseInt(bar.textContent, 10) || 0);
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
  await page.goto(loginUrl);
  await page.waitForSelector("[data-testid=sidebar]");

  // The check at start found the published version.
  await page.getByText("99.0.0").waitFor();
  assert.match(await page.locator("[data-testid=check-update]").innerText(), /\(99\.0\.0 Available\)/);

  // Clipboard: a copied Bearer JWT is offered to the JWT decoder with the bare token.
  const jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.c2lnbmF0dXJlLWJ5dGVz";
  await page.evaluate((t) => window.__testClipboard.write(`Bearer ${t}`), jwt);
  await page.keyboard.press("Control+Shift+V");
  const bar = page.locator("[data-testid=clipboard-bar]");
  await bar.waitFor();
  assert.equal(await bar.locator("[data-testid=clipboard-kind]").innerText(), "JWT");
  await shot(page, "clipboard-bar");
  // The menu: its filter and the tools for any text.
  await bar.getByRole("button", { name: "Open with another tool" }).click();
  await bar.getByText("Any text").waitFor();
  await bar.getByPlaceholder("Filter tools…").fill("zzz");
  await bar.getByText("No tool matches.").waitFor();
  await bar.getByPlaceholder("Filter tools…").fill("");
  await page.keyboard.press("Escape");
  await bar.locator("[data-testid=clipboard-open]").click();
  await page.waitForSelector("[data-tool-page=jwt-debugger]");
  await waitFor("the token reaches the decoder", () =>
    page.evaluate(
      (t) =>
        [...document.querySelectorAll("textarea, .cm-content")].some(
          (e) => (e.value ?? e.textContent).includes(t) && !(e.value ?? e.textContent).includes("Bearer"),
        ),
      jwt,
    ),
  );
  assert.equal(await bar.count(), 0);
  assert.equal(await page.evaluate(() => localStorage.getItem("fennowick-clipboard-detect-lastTool")), JSON.stringify({ jwt: "jwt-debugger" }));
  // The same text is not offered again when the window comes to the front, but the key offers it.
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await page.keyboard.press("Control+Shift+V");
  await bar.waitFor();
  await bar.getByTitle("Skip this text (Esc)").click();
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  assert.equal(await bar.count(), 0);
  // Unrecognised short text: only a manual check shows the bar.
  await page.evaluate(() => window.__testClipboard.write("hello there"));
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await page.keyboard.press("Control+Shift+V");
  await bar.getByText("Not recognised").waitFor();
  await page.keyboard.press("Escape");
  await waitFor("Escape closes the bar", async () => (await bar.count()) === 0);
  // A drawn table copied from a terminal becomes a Markdown note.
  await page.evaluate(() => window.__testClipboard.write("┌────┬─────┐\n│ id │ cpu │\n├────┼─────┤\n│ 7  │ 93% │\n└────┴─────┘"));
  await page.keyboard.press("Control+Shift+V");
  await bar.getByRole("button", { name: "Open with" }).click();
  await bar.getByRole("menuitem", { name: /New note/ }).click();
  await waitFor("the note is requested", () => page.evaluate(() => window.__openRequests.some((r) => r.tool === "my-notes")));
  const note = await page.evaluate(() => window.__openRequests.find((r) => r.tool === "my-notes"));
  assert.equal(note.text, "| id | cpu |\n| --- | --- |\n| 7 | 93% |");
  assert.match(note.label, /^Clipboard\/Clipboard-\d{8}-\d{6}\.md$/);
  // Turning suggestions off from the bar, and the notice's Undo.
  const detect = () => page.evaluate(() => JSON.parse(localStorage.getItem("fennowick-settings") ?? "{}").clipboardDetect);
  await page.keyboard.press("Control+Shift+V");
  await bar.getByRole("button", { name: "Clipboard suggestions" }).click();
  await bar.getByText("Turn off clipboard suggestions").click();
  const notice = page.locator("[data-testid=clipboard-off-notice]");
  await notice.getByText("Clipboard suggestions are off.", { exact: false }).waitFor();
  assert.equal(await detect(), false);
  await notice.getByRole("button", { name: "Undo" }).click();
  assert.equal(await detect(), true);
  assert.equal(await notice.count(), 0);

  // Usage ping: nothing until turned on with an address; then only the install id, version and platform.
  const pings = [];
  const usage = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      pings.push({ method: req.method, url: req.url, type: req.headers["content-type"], body: JSON.parse(body) });
      res.end("ok");
    });
  });
  await new Promise((ok) => usage.listen(0, "127.0.0.1", ok));
  try {
    assert.equal(await page.evaluate(() => localStorage.getItem("fennowick-install-id")), null);
    await page.evaluate((port) => {
      const settings = JSON.parse(localStorage.getItem("fennowick-settings") ?? "{}");
      localStorage.setItem("fennowick-settings", JSON.stringify({ ...settings, usageStats: true, usageEndpoint: `http://127.0.0.1:${port}` }));
    }, usage.address().port);
    await page.reload();
    await page.waitForSelector("[data-testid=sidebar]");
    await waitFor("a usage ping arrives", () => pings.length > 0);
    const [ping] = pings;
    assert.equal(ping.method, "POST");
    assert.equal(ping.url, "/v1/ping");
    assert.equal(ping.type, "application/json");
    assert.deepEqual(Object.keys(ping.body).sort(), ["appVersion", "installId", "platform"]);
    assert.match(ping.body.installId, /^[0-9a-f]{32}$/);
    await waitFor("the accepted ping is remembered", () => page.evaluate(() => localStorage.getItem("fennowick-usage-last-ping")));
  } finally {
    usage.close();
  }

  // Notices: an Alt-click on the footer line opens the licence listing.
  await page.locator("[data-testid=notices-line]").click({ modifiers: ["Alt"] });
  const notices = page.locator("[data-testid=notices-dialog]");
  await notices.getByText("Open-source licenses").first().waitFor();
  const heading = notices.locator("[data-testid=packages-heading]");
  const count = (text) => Number(/\((\d+)\)/.exec(text)[1]);
  await waitFor("the packages are listed", async () => count(await heading.innerText()) > 50);
  const all = count(await heading.innerText());
  await notices.getByPlaceholder("Search by name or license…").fill("MIT");
  const mit = count(await heading.innerText());
  assert.ok(mit > 0 && mit < all, `${mit} of ${all}`);
  await notices
    .getByRole("button", { name: /^react\s/ })
    .first()
    .click();
  await notices.getByText("Permission is hereby granted").first().waitFor();
  // The back end's libraries, as the build linked them, and the catalogue's models.
  for (const name of ["openssl", "curl", "sqlite3", "simdjson", "re2", "croaring", "hunspell", "boost", "@duckdb/node-bindings", "llama.cpp", "webkit2gtk"]) {
    await notices.getByPlaceholder("Search by name or license…").fill(name);
    await notices
      .getByRole("button", { name: new RegExp(`^${name.replace(/[.+]/g, "\\$&")}`) })
      .first()
      .waitFor();
  }
  await notices.getByPlaceholder("Search by name or license…").fill("openssl");
  await notices.getByRole("button", { name: /^openssl\s/ }).click();
  await notices.getByText("Apache License", { exact: false }).first().waitFor();
  await notices.getByText("Qwen2.5 1.5B", { exact: true }).waitFor();
  await notices.getByText("Gemma is provided under and subject to the Gemma Terms of Use", { exact: false }).first().waitFor();
  await shot(page, "notices");
  await notices.getByRole("button", { name: "Close" }).click();

  // Updates: a tampered archive is refused and nothing is installed.
  await page.locator("[data-testid=check-update]").click();
  const dialog = page.locator("[data-testid=update-dialog]");
  await dialog.getByText("Fennowick 99.0.0 is available").waitFor();
  await dialog.getByText("What is new").waitFor();
  // The notes are laid out: a heading, a bulleted list, typeset prose, a link.
  const notes = dialog.locator("[data-testid=release-notes]");
  assert.equal(await notes.locator("h2").innerText(), "What is new");
  assert.equal(await notes.locator("li").first().innerText(), "Faster start – “much” faster…");
  assert.equal(await notes.locator("ul").evaluate((e) => getComputedStyle(e).listStyleType), "disc");
  assert.equal(await notes.locator("a").getAttribute("href"), "https://example.test/notes");
  await dialog.getByRole("button", { name: "Install Update" }).click();
  await page.getByText("Update installation failed").waitFor();
  assert.ok(await dialog.isVisible(), "the dialog stays open after a failure");
  assert.equal(readFileSync(target, "utf8"), "old program");
  await dialog.getByRole("button", { name: "Later" }).click();

  // The genuine archive downloads with progress, installs and restarts.
  publish("genuine.tar.gz");
  await page.locator("[data-testid=check-update]").click();
  const beforeInstall = problems.length;
  await dialog.getByRole("button", { name: "Install Update" }).click();
  await waitFor("the update is installed", () => existsSync(target) && readFileSync(target, "utf8") === genuine);
  // The back end restarts into the installed program: once it has gone, the
  // page may only say that its connection was lost.
  const progress = await page.evaluate(() => window.__maxProgress);
  assert.ok(progress > 0, `download progress shown: ${progress}`);
  assert.deepEqual(problems.slice(0, beforeInstall), []);
  assert.deepEqual(
    problems.slice(beforeInstall).filter((p) => p !== "The connection to the back end was lost; reload the page."),
    [],
  );
});
