// What every browser test shares: the back end started with the development
// transport in a fresh HOME, Chromium (playwright-core driving
// /usr/bin/chromium), and a run wrapper that cleans up and sets the exit code.
//
//   import { runE2E } from "./harness.mjs";
//   await runE2E("my page", async ({ page, loginUrl, home, backend }) => { ... });
//
// The executable comes from argv[2] or FENNOWICK_EXE: the tests' program
// (tools/fennowick-dev-test), whose development transport takes the updater's
// settings from FENNOWICK_SELFTEST_UPDATER_*; the shipped program ignores
// them there. A test that needs the shipped program takes it from argv[3].
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const webui = resolve(here, "..");
export const { chromium } = await import(process.env.PLAYWRIGHT_CORE ?? resolve(webui, "../tests/js/node_modules/playwright-core/index.mjs"));

// The most a test waits for anything its page or the back end does: far
// longer than it ever takes, so a loaded machine or a sanitizer build
// (FENNOWICK_TIMEOUT_SCALE times slower) never reaches it; only a hang does,
// and the wait then names what never came. Every page's own waits default to
// it too (`withWaits`).
export const WAIT = 180_000 * (Number(process.env.FENNOWICK_TIMEOUT_SCALE) || 1);

/** Makes `context` (and every page in it) wait up to WAIT for its conditions. */
export function withWaits(context) {
  context.setDefaultTimeout(WAIT);
  context.setDefaultNavigationTimeout(WAIT);
  return context;
}

// In the page: counts the changes of its document (nodes, texts, attributes,
// among them the value attribute that the interface keeps in step with each
// field) and of its fields' input, and wakes whoever waits for the next one.
function watchChanges() {
  if (!window.__fennowickChanges) {
    const changes = { count: 0, waiters: [] };
    const changed = () => {
      changes.count += 1;
      const waiters = changes.waiters;
      changes.waiters = [];
      for (const wake of waiters) wake();
    };
    new MutationObserver(changed).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
    document.addEventListener("input", changed, true);
    window.__fennowickChanges = changes;
  }
  return window.__fennowickChanges.count;
}

// In the page: resolves at the first change after the `seen`-th (at once if it already came).
function nextChange(seen) {
  const changes = window.__fennowickChanges;
  if (!changes || changes.count !== seen) return undefined;
  return new Promise((wake) => changes.waiters.push(wake));
}

/**
 * Reads with `read()` until `accept(reading)` holds and answers that reading.
 * A reading of the page can only change when the page does, so between two
 * readings it waits for the page's next change instead of a fixed time. At
 * `timeout` ms it throws what `failure(lastReading)` gives (or promises).
 */
export async function readUntil(page, read, accept, failure, timeout = WAIT) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const seen = await page.evaluate(watchChanges).catch(() => -1);
    const reading = await read().catch(() => undefined);
    if (accept(reading)) return reading;
    const left = deadline - Date.now();
    if (left <= 0) throw await failure(reading);
    let timer;
    const expired = new Promise((done) => (timer = setTimeout(done, left)));
    // A navigation ends the wait too; the next round watches the new document.
    await Promise.race([page.evaluate(nextChange, seen).catch(() => undefined), expired]);
    clearTimeout(timer);
  }
}

export const CHROMIUM_FLAGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

export function executable(scriptName) {
  const exe = process.argv[2] ?? process.env.FENNOWICK_EXE;
  if (!exe) {
    console.error(`usage: node webui/e2e/${scriptName} PATH/TO/fennowick-dev-test`);
    process.exit(2);
  }
  return exe;
}

/** The shipped program (`Fennowick`), the second argument. */
export function shippedProgram(scriptName) {
  const exe = process.argv[3];
  if (!exe) {
    console.error(`usage: node webui/e2e/${scriptName} PATH/TO/fennowick-dev-test PATH/TO/Fennowick`);
    process.exit(2);
  }
  return exe;
}

/** A fresh HOME with the XDG folders the back end uses (plus any `extra` folders). */
export function freshHome(prefix = "fennowick-e2e-", extra = []) {
  const home = mkdtempSync(join(tmpdir(), prefix));
  for (const dir of [".local/share", ".cache", ".config", "run", ...extra]) {
    mkdirSync(join(home, dir), { recursive: true, mode: 0o700 });
  }
  return home;
}

/** The environment of a program of ours run in that HOME (the back end, or its terminal client). */
export function homeEnv(home) {
  return {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_RUNTIME_DIR: join(home, "run"),
    TMPDIR: home,
  };
}

/**
 * Starts the back end with --dev-transport (on `port` when given, so that a
 * program started anew serves the same origin); `login` resolves with the
 * login address it prints. `environment` sets variables of its environment
 * (undefined: removed).
 */
export function startBackend(exe, home, args = [], port = null, environment = {}) {
  const env = homeEnv(home);
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  // The interface checks for updates when it starts: keep that on this machine.
  env.FENNOWICK_SELFTEST_UPDATER_ENDPOINT ??= "https://127.0.0.1:9/no-updates.json";
  for (const [name, value] of Object.entries(environment)) {
    if (value === undefined) delete env[name];
    else env[name] = value;
  }
  const option = port === null ? "--dev-transport" : `--dev-transport=${port}`;
  const child = spawn(exe, [option, ...args], { env, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  // Waits for the line or the end of the program, however slow the start
  // (a loaded machine, a sanitizer build); the test's own limit catches a hang.
  const login = new Promise((resolveLogin, reject) => {
    child.stdout.on("data", (chunk) => {
      output += chunk;
      const match = /Development transport: (\S+)/.exec(output);
      if (match) resolveLogin(match[1]);
    });
    child.stderr.on("data", (chunk) => (output += chunk));
    child.on("exit", (code) => reject(new Error(`the back end exited with ${code}:\n${output}`)));
  });
  // UBSan writes its reports to the back end's standard error, which a passing
  // test would not show: they are passed on once the back end has ended (its
  // end, not the pipes' close, which a program it started may hold open).
  const ended = new Promise((resolveEnded) =>
    child.once("exit", () => {
      if (/^\S+:\d+:\d+: runtime error: /m.test(output)) process.stderr.write(`the back end's output:\n${output}\n`);
      resolveEnded();
    }),
  );
  return { child, login, ended, output: () => output };
}

export function launchBrowser() {
  return chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_FLAGS });
}

/**
 * Runs one browser test: starts the back end and Chromium, opens a page at the
 * login address (page errors are collected in `problems`), calls `body`, and
 * always stops both and removes HOME. Exits the process with 0 or 1.
 */
export async function runE2E(name, body, { homeFolders = [], backendArgs = [], viewport } = {}) {
  const exe = executable(name);
  const home = freshHome(`fennowick-${name.replace(/\W+/g, "-")}-`, homeFolders);
  const backend = startBackend(exe, home, backendArgs);
  let browser;
  let failed = false;
  try {
    const loginUrl = await backend.login;
    browser = await launchBrowser();
    const context = withWaits(await browser.newContext({ viewport: viewport ?? { width: 1280, height: 900 } }));
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(String(e)));
    await body({ page, context, browser, loginUrl, home, backend, problems, exe });
    console.log(`${name}: passed`);
  } catch (error) {
    failed = true;
    console.error(`${name}: FAILED\n`, error);
    console.error(backend.output());
  } finally {
    await browser?.close();
    backend.child.kill("SIGTERM");
    await backend.ended;
    rmSync(home, { recursive: true, force: true });
  }
  process.exit(failed ? 1 : 0);
}
