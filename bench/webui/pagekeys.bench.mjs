// In Chromium against the real back end: for every page with a text field,
// the longest block of the page's thread when 1 MB of mixed text, then 1 MB on
// one line, is pasted into its first field, and when one more character is
// typed after it. A block is the longest of the long-task entries and the
// gaps of a 50 ms heartbeat. Prints one JSON object per page and field.
//
//   node bench/webui/pagekeys.bench.mjs PATH/TO/fennowick-dev-test [TOOL…]
//
// FENNOWICK_BENCH_CHARS sets the size (default 1048576); a measurement that
// has not settled after FENNOWICK_BENCH_CAP_MS (default 60000) is reported as
// that cap and the page is left.
import { resolve } from "node:path";
import { pathToFileURL } from "node:url";

const here = new URL(".", import.meta.url).pathname;
const e2e = (name) => import(pathToFileURL(resolve(here, "../../webui/e2e", name)).href);
const { executable, freshHome, startBackend, launchBrowser, withWaits } = await e2e("harness.mjs");
const { mixedText, oneLineText, openPage, pasteInto, toolPages } = await e2e("pages.mjs");
const { rmSync } = await import("node:fs");

const CHARS = Number(process.env.FENNOWICK_BENCH_CHARS) || 1_048_576;
const CAP_MS = Number(process.env.FENNOWICK_BENCH_CAP_MS) || 60_000;
const QUIET_MS = 1500;

// In the page: a heartbeat and the long-task entries, read by `blockSince`.
function installMeter() {
  if (window.__meter) return;
  const meter = { beats: [], tasks: [] };
  let last = performance.now();
  setInterval(() => {
    const now = performance.now();
    meter.beats.push([last, now]);
    last = now;
  }, 50);
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) meter.tasks.push([e.startTime, e.startTime + e.duration]);
  }).observe({ type: "longtask", buffered: false });
  window.__meter = meter;
}

function meterNow() {
  return performance.now();
}

// In the page: the longest block since `from`, and how long ago the last block ended.
function blockSince(from) {
  const m = window.__meter;
  let longest = 0;
  let lastEnd = from;
  for (const [s, e] of m.beats) {
    if (e < from) continue;
    const gap = e - Math.max(s, from) - 50;
    if (gap > longest) longest = gap;
    if (gap > 50) lastEnd = Math.max(lastEnd, e);
  }
  for (const [s, e] of m.tasks) {
    if (e < from) continue;
    const d = e - Math.max(s, from);
    if (d > longest) longest = d;
    lastEnd = Math.max(lastEnd, e);
  }
  return { longest, quietFor: performance.now() - lastEnd };
}

/** Waits until the page has been free for QUIET_MS (or the cap) and answers the longest block since `from`. */
async function settle(page, from, started) {
  for (;;) {
    const reading = await page.evaluate(blockSince, from).catch(() => null);
    if (reading && reading.quietFor >= QUIET_MS) return { ms: Math.round(reading.longest), settled: true };
    if (Date.now() - started > CAP_MS)
      return {
        ms: reading ? Math.round(reading.longest) : CAP_MS,
        settled: false,
      };
    await new Promise((r) => setTimeout(r, 250));
  }
}

// The first field a person types into: a code editor, a text area, or a one-line field.
const FIELD =
  "[data-testid=main] .cm-content[contenteditable=true], [data-testid=main] textarea:not([readonly]):not([disabled]), [data-testid=main] input:not([type]):not([readonly]):not([disabled]), [data-testid=main] input[type=text]:not([readonly]):not([disabled]), [data-testid=main] input[type=search]:not([readonly]):not([disabled]), [data-testid=main] input[type=url]:not([readonly]):not([disabled])";

async function measure(page, field, text) {
  await page.evaluate(installMeter);
  await field.click();
  const t0 = await page.evaluate(meterNow);
  const started = Date.now();
  const pasted = pasteInto(page, field, text);
  const pasteDone = await Promise.race([pasted.then(() => true), new Promise((r) => setTimeout(() => r(false), CAP_MS))]);
  if (!pasteDone) return { paste: { ms: CAP_MS, settled: false }, key: null };
  const paste = await settle(page, t0, started);
  if (!paste.settled) return { paste, key: null };
  const t1 = await page.evaluate(meterNow);
  const typedAt = Date.now();
  const typed = page.keyboard.type("x");
  const typeDone = await Promise.race([typed.then(() => true), new Promise((r) => setTimeout(() => r(false), CAP_MS))]);
  if (!typeDone) return { paste, key: { ms: CAP_MS, settled: false } };
  const key = await settle(page, t1, typedAt);
  return { paste, key };
}

const exe = executable("pagekeys.bench.mjs");
const only = process.argv.slice(3);
const home = freshHome("fennowick-bench-pagekeys-");
const backend = startBackend(exe, home);
let browser;
try {
  const loginUrl = await backend.login;
  browser = await launchBrowser();
  const inputs = [
    ["mixed", mixedText(CHARS)],
    ["one line", oneLineText(CHARS)],
  ];
  const context = withWaits(await browser.newContext({ viewport: { width: 1280, height: 900 } }));
  let page = await context.newPage();
  await page.goto(loginUrl);
  await page.waitForSelector("[data-testid=tool-grid]");
  const tools = only.length > 0 ? only : await toolPages(page);
  for (const tool of tools) {
    for (const [kind, text] of inputs) {
      let result;
      try {
        // A fresh page for each measurement: what one left behind never weighs on the next.
        await page.close().catch(() => undefined);
        page = await context.newPage();
        await page.goto(loginUrl);
        await page.waitForSelector("[data-testid=tool-grid]");
        await openPage(page, tool);
        // The page's main field: its largest code editor or text area, else its first one-line field.
        const fields = page.locator(FIELD);
        // A page that has fields shows them soon after it has loaded.
        await fields
          .first()
          .waitFor({ timeout: 10_000 })
          .catch(() => undefined);
        const count = await fields.count();
        if (count === 0) {
          console.log(JSON.stringify({ tool, input: kind, field: null }));
          break;
        }
        let best = 0;
        let bestArea = -1;
        for (let i = 0; i < count; i++) {
          const area = await fields.nth(i).evaluate((el) => {
            const r = el.getBoundingClientRect();
            return el.tagName === "INPUT" ? 0 : r.width * r.height;
          });
          if (area > bestArea) [best, bestArea] = [i, area];
        }
        const field = fields.nth(best);
        const what = await field.evaluate((el) => (el.classList.contains("cm-content") ? "editor" : el.tagName.toLowerCase()));
        result = {
          tool,
          field: what,
          input: kind,
          ...(await measure(page, field, text)),
        };
      } catch (error) {
        result = { tool, input: kind, error: String(error).split("\n")[0] };
      }
      console.log(JSON.stringify(result));
    }
  }
} finally {
  await browser?.close();
  backend.child.kill("SIGTERM");
  await backend.ended;
  rmSync(home, { recursive: true, force: true });
}
