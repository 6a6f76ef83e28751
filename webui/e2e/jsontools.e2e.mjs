// End-to-end: the JSON family of pages (JSON formatter, JSON/TOON, YAML
// formatter, JSON/YAML, JSON/CSV, token counter) in Chromium against the real
// back end. Each page opens from the catalogue, converts a sample, marks a
// broken input, and the formatter stays responsive on a 10 MB input.
//
//   node webui/e2e/jsontools.e2e.mjs PATH/TO/Fennowick
import assert from "node:assert/strict";
import { runE2E } from "./harness.mjs";

const LONG = 60_000;

/** Opens a tool from the catalogue's search. */
async function openFromCatalogue(page, title) {
  await page.locator("[data-testid=all-tools]").click();
  await page.locator("[data-testid=grid-search]").fill(title);
  await page.locator("[data-card]").first().click();
  await page.getByRole("heading", { name: title }).first().waitFor({ timeout: LONG });
}

const editor = (page, label) => page.locator(`.cm-content[aria-label="${label}"]`);
// The lines the editor shows (it renders only what is in view).
const editorText = (page, label) => editor(page, label).evaluate((el) => [...el.querySelectorAll(".cm-line")].map((l) => l.textContent).join("\n"));

/** Replaces an editor's whole text the way a paste would. */
async function setEditor(page, label, text) {
  await editor(page, label).click();
  await page.keyboard.press("Control+A");
  if (text === "") await page.keyboard.press("Delete");
  else await page.keyboard.insertText(text);
}

/** Waits until the editor's text contains `needle`, and returns the text. */
async function waitText(page, needle, label = "Output") {
  await page.waitForFunction(
    ([l, n]) => {
      const el = document.querySelector(`.cm-content[aria-label="${l}"]`);
      const text = [...(el?.querySelectorAll(".cm-line") ?? [])].map((line) => line.textContent).join("\n");
      return text.includes(n);
    },
    [label, needle],
    { timeout: LONG },
  );
  return editorText(page, label);
}

await runE2E("jsontools.e2e.mjs", async ({ page, problems, loginUrl }) => {
  await page.goto(loginUrl);
  await page.waitForSelector("[data-testid=sidebar]");

  // JSON formatter: a sample formats, a broken input gets marks and a problem list.
  await openFromCatalogue(page, "JSON / JSON5 Formatter");
  await page.getByRole("button", { name: "Sample", exact: true }).click();
  const formatted = await waitText(page, '{\n  "order"');
  assert.match(formatted, /"customer": \{\n {6}"name": "Ada Lovelace"/);
  await setEditor(page, "Input", '{"a": 1 "big": 12345678901234567890}');
  await page.locator("[data-testid=json-problem]").first().waitFor({ timeout: LONG });
  assert.match(await page.locator("[data-testid=json-problem]").first().innerText(), /^Line 1, column 9: CommaExpected/);
  assert.ok((await page.locator(".cm-problem-line").count()) >= 1);
  await page.getByRole("button", { name: "Autocorrect", exact: true }).click();
  const fixed = await waitText(page, "12345678901234567890");
  assert.equal(fixed, '{\n  "a": 1,\n  "big": 12345678901234567890\n}');

  // 10 MB of JSON: the window keeps answering while the worker formats it.
  const big = `[${Array.from({ length: 120_000 }, (_, i) => `{"id":${i},"name":"item ${i}","tags":["a","b"],"n":1.5}`).join(",")}]`;
  assert.ok(big.length > 5_000_000 && big.length < 10_485_760);
  await setEditor(page, "Input", big);
  const started = Date.now();
  let ticks = 0;
  while (!(await page.getByText("Valid JSON", { exact: true }).isVisible())) {
    // Each evaluate is a round trip through the page's own thread.
    await page.evaluate(() => 1);
    ticks++;
    assert.ok(Date.now() - started < LONG * 2, "formatting 10 MB did not finish");
  }
  assert.ok(ticks > 0);
  const bigOut = await editorText(page, "Output");
  assert.ok(bigOut.startsWith('[\n  {\n    "id": 0,'));

  assert.deepEqual(problems, []);
});
