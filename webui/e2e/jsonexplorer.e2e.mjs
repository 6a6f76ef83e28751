// End-to-end: the JSON inspector page in Chromium against the real back end.
// A generated 200 MB document is handed over by the JSON formatter, opened
// by the back end, browsed deep (only the pages in view are read), inspected,
// searched, a section saved and the whole converted to JSON Lines; the saved
// files are compared with jq.
//
//   node webui/e2e/jsonexplorer.e2e.mjs PATH/TO/fennowick-dev-test
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { closeSync, openSync, readFileSync, statSync, writeSync } from "node:fs";
import { join } from "node:path";
import { runE2E } from "./harness.mjs";

const LONG = Number(process.env.JSONEXPLORER_LONG ?? 300_000);
const COUNT = Number(process.env.JSONEXPLORER_COUNT ?? 2_000_000);

/** Element k of the generated top-level array. */
const element = (k) => ({ id: k, name: `item-${k}`, tags: ["alpha", "beta"], score: k / 2, ok: k % 2 === 0, nested: { a: [1, 2, 3], b: null } });

function generate(path) {
  const fd = openSync(path, "w");
  writeSync(fd, "[");
  let chunk = [];
  for (let k = 0; k < COUNT; k++) {
    chunk.push(JSON.stringify(element(k)));
    if (chunk.length === 20_000) {
      writeSync(fd, (k + 1 > chunk.length ? "," : "") + chunk.join(","));
      chunk = [];
    }
  }
  if (chunk.length) writeSync(fd, "," + chunk.join(","));
  writeSync(fd, "]\n");
  closeSync(fd);
}

const canonical = (text) => execFileSync("jq", ["-S", "-c", "."], { input: text }).toString().trim();

await runE2E("jsonexplorer.e2e.mjs", async ({ page, problems, loginUrl, home }) => {
  const big = join(home, "big.json");
  generate(big);

  // Native dialogs are answered from `picks`; every read of lines is logged.
  const picks = [];
  const reads = [];
  await page.routeWebSocket(/__fennowick__\/socket/, (ws) => {
    const server = ws.connectToServer();
    if (process.env.JSONEXPLORER_DEBUG)
      server.onMessage((m) => {
        if (typeof m === "string") console.log("<<", m.slice(0, 300));
        ws.send(m);
      });
    ws.onMessage((message) => {
      if (typeof message === "string") {
        const frame = JSON.parse(message);
        if (frame.cmd === "plugin:dialog|open" || frame.cmd === "plugin:dialog|save") {
          ws.send(JSON.stringify({ reply: frame.id, ok: true, value: picks.shift() ?? null }));
          return;
        }
        if (frame.cmd === "json_large_read_lines") reads.push(frame.args.start);
        if (process.env.JSONEXPLORER_DEBUG) console.log(">>", message.slice(0, 300));
      }
      server.send(message);
    });
  });

  await page.goto(loginUrl);
  await page.waitForSelector("[data-testid=sidebar]");

  // The formatter refuses the file and hands it over.
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("fennowick:open-tool", { detail: { tool: "json-formatter" } })));
  picks.push(big);
  await page.getByTitle("Open a JSON, JSONC or JSON5 file").click();
  await page.getByRole("button", { name: "Open in DOVA Deraveziz Uzo" }).click();
  await page.locator('[data-tool-page="json-explorer"]').waitFor({ timeout: LONG });

  const summary = page.locator("[data-testid=output-summary]");
  await summary.waitFor({ timeout: LONG }).catch(async (error) => {
    throw new Error(`${error}\nThe page shows: ${await page.locator("main").first().innerText()}\nProblems: ${problems.join("\n")}`);
  });
  const lines = Number(/^(\d+) lines/.exec(await summary.textContent())[1]);
  assert.ok(lines > COUNT * 10, `the formatted copy has ${lines} lines`);
  await page.getByText("Valid JSON").waitFor();
  await page.getByText("Large file, read-only").waitFor();

  const row = (n) => page.locator(`[data-line="${n}"]`);
  const rowText = (n) => row(n).locator("span").nth(1).textContent();
  await page.waitForFunction(() => document.querySelector('[data-line="1"]')?.textContent.includes("{"), null, { timeout: LONG });
  assert.equal((await rowText(0)).trim(), "[");
  assert.ok(reads.length <= 2 && reads.every((start) => start === 0), `first reads: ${reads}`);

  // Deep: go to the middle line; only the pages around it are read.
  const target = Math.floor(lines / 2);
  reads.length = 0;
  await page.getByLabel("Go to line").fill(String(target));
  await page.getByLabel("Go to line").press("Enter");
  await page.waitForFunction(
    (n) => {
      const el = document.querySelector(`[data-line="${n}"]`);
      return el && !el.textContent.endsWith("…");
    },
    target - 1,
    { timeout: LONG },
  );
  assert.ok(reads.length > 0 && reads.length <= 3, `reads after the jump: ${reads}`);
  for (const start of reads) assert.ok(Math.abs(start - target) < 1200, `read at ${start} for line ${target}`);

  // Dragging the bar near the end shows lines near the end.
  reads.length = 0;
  await page.locator("[data-testid=line-view]").evaluate((el) => {
    el.scrollTop = el.scrollHeight;
  });
  await page.waitForFunction((n) => document.querySelector(`[data-line="${n}"]`)?.textContent.trim().endsWith("]"), lines - 1, { timeout: LONG });
  assert.ok(reads.length <= 3, `reads at the end: ${reads}`);

  // Inspect an element: click the line that opens it, save it, compare.
  await page.getByLabel("Go to line").fill(String(target));
  await page.getByLabel("Go to line").press("Enter");
  const opener = await page.waitForFunction(
    (n) =>
      document.querySelector(`[data-line="${n}"]`) &&
      [...document.querySelectorAll("[data-line]")].find((el) => Number(el.dataset.line) >= n && /^\s{2}\{$/.test(el.children[1]?.textContent ?? ""))?.dataset
        .line,
    target - 1,
    { timeout: LONG },
  );
  const openLine = Number(await opener.jsonValue());
  await row(openLine).click();
  const node = page.locator("[data-testid=node-summary]");
  await node.waitFor({ timeout: LONG });
  assert.match(await node.textContent(), new RegExp(`^lines ${openLine + 1}–\\d+ · \\d+ B$`));
  await page.locator("[data-testid=inspector-tree]").waitFor();
  const section = join(home, "section.json");
  picks.push(section);
  await page.getByRole("button", { name: "Save section…" }).click();
  await page
    .getByTestId("notice")
    .filter({ hasText: `to ${section}` })
    .waitFor({ timeout: LONG });
  const saved = JSON.parse(readFileSync(section, "utf8"));
  assert.equal(canonical(readFileSync(section, "utf8")), canonical(JSON.stringify(element(saved.id))));
  await page.getByRole("button", { name: "Dismiss" }).first().click();

  // The section opens in the editor as a copy; Back returns to the document.
  await page.getByRole("button", { name: "Open in editor" }).click();
  await page
    .getByTestId("section-label")
    .filter({ hasText: `big › $[${saved.id}]` })
    .waitFor({ timeout: LONG });
  // There it is queried as the tooltip says: Gron lists its paths, JSONPath finds its id.
  await page.getByRole("button", { name: "Gron", exact: true }).click();
  await page.locator(".cm-content[aria-label=Gron]").getByText(`$.id = ${saved.id};`).waitFor({ timeout: LONG });
  await page.getByRole("button", { name: "JSONPath", exact: true }).click();
  await page.getByLabel("JSONPath query").fill("$.id");
  await page.getByLabel("JSONPath query").press("Enter");
  await page.locator(".cm-content[aria-label='JSONPath result']").getByText(String(saved.id)).waitFor({ timeout: LONG });
  await page.getByRole("button", { name: "Back", exact: true }).click();
  await row(openLine).waitFor({ timeout: LONG });

  // Search: a unique name is found, shown and inspected.
  const wanted = Math.floor(COUNT * 0.6) + 7;
  await page.getByLabel("Find in JSON").fill(`"item-${wanted}"`);
  await page.getByTestId("hit-count").filter({ hasText: "1 / 1" }).waitFor({ timeout: LONG });
  await page.waitForFunction((w) => [...document.querySelectorAll("[data-line]")].some((el) => el.textContent.includes(`"item-${w}"`)), wanted, {
    timeout: LONG,
  });
  await page.locator("[data-testid=inspector-tree]", { hasText: `item-${wanted}` }).waitFor({ timeout: LONG });

  // Save As writes the formatted copy.
  const copy = join(home, "copy.json");
  picks.push(copy);
  await page.getByRole("button", { name: "Save As…" }).click();
  await page
    .getByTestId("notice")
    .filter({ hasText: `to ${copy}` })
    .waitFor({ timeout: LONG });
  assert.ok(statSync(copy).size > statSync(big).size, "the copy is formatted");
  const head = readFileSync(copy, "utf8").slice(0, 1000);
  assert.equal(head.slice(0, 5), "[\n  {");
  assert.equal(canonical(head.slice(head.indexOf("{"), head.indexOf("\n  },") + 4)), canonical(JSON.stringify(element(0))));
  await page.getByRole("button", { name: "Dismiss" }).first().click();

  // Convert to JSON Lines and compare with jq.
  const jsonl = join(home, "big.jsonl");
  picks.push(jsonl);
  await page.getByRole("button", { name: "Convert to JSONL…" }).click();
  await page
    .getByTestId("notice")
    .filter({ hasText: `Wrote ${COUNT} lines to ${jsonl}` })
    .waitFor({ timeout: LONG });
  await page.getByRole("button", { name: `Open ${COUNT} rows in JSONL Editor` }).waitFor();
  const out = readFileSync(jsonl, "utf8").split("\n").filter(Boolean);
  assert.equal(out.length, COUNT);
  for (const k of [0, wanted, COUNT - 1]) assert.equal(canonical(out[k]), canonical(JSON.stringify(element(k))));

  assert.deepEqual(problems, []);
});
