// The JSON inspector page in Chromium through the development transport:
// time from handing the page a large file to its first lines shown, and from
// a jump to a far line to that line shown.
//
//   node bench/jsonexplorer/bench_jsonexplorer.mjs PATH/TO/Fennowick FILE
import { statSync } from "node:fs";
import { runE2E } from "../../webui/e2e/harness.mjs";

const file = process.argv[3];
const LONG = Number(process.env.BENCH_LONG ?? 1_800_000);

await runE2E("bench_jsonexplorer", async ({ page, loginUrl }) => {
  // The native open dialog answers with the file.
  await page.routeWebSocket(/__fennowick__\/socket/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((message) => {
      if (typeof message === "string") {
        const frame = JSON.parse(message);
        if (frame.cmd === "plugin:dialog|open") return ws.send(JSON.stringify({ reply: frame.id, ok: true, value: file }));
      }
      server.send(message);
    });
  });
  await page.goto(loginUrl);
  await page.waitForSelector("[data-testid=sidebar]");
  const lineShown = (n) =>
    page.waitForFunction((line) => {
      const el = document.querySelector(`[data-line="${line}"]`);
      return el && !el.textContent.endsWith("…");
    }, n, { timeout: LONG, polling: "raf" }).catch(async (error) => {
      throw new Error(`${error}\nThe page shows: ${(await page.locator("main").first().innerText()).slice(0, 600)}`);
    });

  await page.evaluate(() => window.dispatchEvent(new CustomEvent("fennowick:open-tool", { detail: { tool: "json-explorer" } })));
  const choose = page.getByRole("button", { name: "Local file…" });
  await choose.waitFor({ timeout: LONG });
  const start = performance.now();
  await choose.click();
  await lineShown(0);
  const firstLines = performance.now() - start;
  const summary = await page.locator("[data-testid=output-summary]").textContent();
  const lines = Number(/^(\d+) lines/.exec(summary)[1]);

  const jumps = [];
  for (const fraction of [0.5, 0.9, 0.1, 0.75]) {
    const target = Math.floor(lines * fraction);
    const at = performance.now();
    await page.getByLabel("Go to line").fill(String(target));
    await page.getByLabel("Go to line").press("Enter");
    await lineShown(target - 1);
    jumps.push(performance.now() - at);
  }
  jumps.sort((a, b) => a - b);
  const gib = statSync(file).size / 1024 ** 3;
  console.log(`document: ${gib.toFixed(2)} GiB, ${lines} formatted lines`);
  console.log(`choose file → first lines shown: ${(firstLines / 1000).toFixed(1)} s (open, validate, format, index)`);
  console.log(`jump to a far line → its lines shown: median ${jumps[Math.floor(jumps.length / 2)].toFixed(0)} ms, worst ${jumps[jumps.length - 1].toFixed(0)} ms`);
});
