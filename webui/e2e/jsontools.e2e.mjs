// End-to-end: the JSON family of pages (JSON formatter, JSON/TOON, YAML
// formatter, JSON/YAML, JSON/CSV, token counter) in Chromium against the real
// back end. Each page opens from the catalogue, converts a sample, marks a
// broken input, and the formatter stays responsive on a 10 MB input.
//
//   node webui/e2e/jsontools.e2e.mjs PATH/TO/fennowick-dev-test
import assert from "node:assert/strict";
import { runE2E, WAIT } from "./harness.mjs";

const LONG = WAIT;

/** Opens a tool from the catalogue's search; a tool in a tabbed group is then chosen by its tab. */
async function openFromCatalogue(page, title, tab) {
  await page.locator("[data-testid=all-tools]").click();
  await page.locator("[data-testid=grid-search]").fill(title);
  await page.locator("[data-card]").first().click();
  if (tab) {
    await page.getByRole("tab", { name: tab, exact: true }).click();
    await page.locator("[role=tab][aria-selected=true]", { hasText: tab }).waitFor({ timeout: LONG });
  } else {
    await page.getByRole("heading", { name: title }).first().waitFor({ timeout: LONG });
  }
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
  const warnings = [];
  page.on("console", (m) => m.type() === "warning" && warnings.push(m.text()));
  await page.goto(loginUrl);
  await page.waitForSelector("[data-testid=sidebar]");

  // JSON formatter: a sample formats, a broken input gets marks and a problem list.
  await openFromCatalogue(page, "JSON / JSON5 Formatter");
  await page.getByRole("button", { name: "Sample", exact: true }).click();
  const formatted = await waitText(page, '{\n  "order"');
  assert.match(formatted, /"customer": \{\n {6}"name": "Ada Lovelace"/);
  // Gron lists every path; JSONPath counts its matches.
  await page.getByRole("button", { name: "Every path as one assignment per line (Gron), under the input" }).click();
  await waitText(page, '$.order.items[1].sku = "MS-02";', "Gron");
  await page.getByRole("button", { name: "Query the document with JSONPath, under the output" }).click();
  await page.getByLabel("JSONPath query").fill("$..sku");
  await page.getByLabel("JSONPath query").press("Enter");
  await page.getByText("2 matches", { exact: true }).waitFor({ timeout: LONG });
  assert.equal(await editorText(page, "JSONPath result"), '[\n  "KB-01",\n  "MS-02"\n]');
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
  // The formatting ran in the worker, not on the page's thread.
  assert.ok(!warnings.some((w) => w.includes("worker unavailable")), warnings.join("\n"));
  const bigOut = await editorText(page, "Output");
  assert.ok(bigOut.startsWith('[\n  {\n    "id": 0,'));

  // JSON/Toon Converter: the sample converts to a table with fewer tokens;
  // broken TOON gets the decoder's sentence; Swap converts back.
  await openFromCatalogue(page, "JSON/Toon Converter", "JSON↔TOON");
  await page.getByRole("button", { name: "Sample", exact: true }).click();
  const toon = await waitText(page, "users[3]{id,name,role,active}:");
  assert.match(toon, /^team: platform\nusers\[3\]\{id,name,role,active\}:\n {2}1,Ada,admin,true/);
  await page.getByText(/% fewer tokens$/).waitFor({ timeout: LONG });
  await page.getByRole("button", { name: "Use the output as the input and convert back" }).click();
  await waitText(page, '"team": "platform"');
  await setEditor(page, "Input", "items[3]: a,b");
  await page.getByText("Expected 3 inline array items, but got 2").waitFor({ timeout: LONG });
  await page.getByText("Can't convert", { exact: true }).first().waitFor();

  // YAML Formatter: the CloudFormation sample formats with long-form tags;
  // a query matches; broken YAML shows the reader's message.
  await openFromCatalogue(page, "YAML Formatter", "YAML");
  await page.getByRole("button", { name: "Choose a sample" }).click();
  await page.getByRole("menuitem", { name: /CloudFormation template/ }).click();
  await waitText(page, "Fn::GetAtt:\n");
  await page.getByText("Formatted", { exact: true }).waitFor({ timeout: LONG });
  await page.getByRole("button", { name: "Query the document with JSONPath, under the output" }).click();
  await page.getByLabel("JSONPath query").fill("$.Resources[?(@.Type=='AWS::Lambda::Function')].Type");
  await page.getByLabel("JSONPath query").press("Enter");
  await page.getByText("1 match", { exact: true }).waitFor({ timeout: LONG });
  // A float in exponent form stays one for YAML 1.1 readers.
  await setEditor(page, "Input", "lr: 1.0e-7\nbig: 1e21");
  assert.equal(await waitText(page, "big: 1.0e+21"), "lr: 1.0e-07\nbig: 1.0e+21\n");
  await setEditor(page, "Input", "a: [1, 2\nb: 3");
  await page.getByText("Not valid YAML").waitFor({ timeout: LONG });
  // The storage badge names the store the input really goes to: 3,000 ASCII
  // characters count 6 KB in the store, over its web-storage limit. The badge
  // shows for a few seconds only, so an observer records it as it appears.
  await page.evaluate(() => {
    window.__badges = [];
    new MutationObserver(() => {
      const badge = document.querySelector("[data-testid=storage-badge]");
      // The small input before it showed a size in bytes.
      if (badge?.title.endsWith(" KB)")) window.__badges.push(badge.title);
    }).observe(document.body, { subtree: true, childList: true, attributes: true });
  });
  await setEditor(page, "Input", `note: ${"x".repeat(3000)}`);
  await page.waitForFunction(() => window.__badges.length > 0, null, { timeout: LONG });
  assert.match(await page.evaluate(() => window.__badges.at(-1)), /^Large Data Storage\nSaved to IndexedDB \(5\.9 KB\)$/);

  // JSON/YAML Converter: JSON to YAML, then YAML with a tag back to JSON.
  await openFromCatalogue(page, "JSON/YAML Converter", "JSON↔YAML");
  await page.getByRole("button", { name: "Sample", exact: true }).click();
  await waitText(page, "name: fennowick-docs");
  // Floats a YAML 1.1 reader takes as floats; characters it would not read raw escaped.
  await setEditor(page, "Input", String.raw`{"lr":0.0000001,"big":1e21,"ls":"a\u2028b","nel":"x\u0085y","tab":"a\tb"}`);
  assert.equal(await waitText(page, "tab: "), 'lr: 1.0e-07\nbig: 1.0e+21\nls: "a\\Lb"\nnel: "x\\Ny"\ntab: "a\\tb"\n');
  await page.getByLabel("Direction").selectOption("yaml_to_json");
  await setEditor(page, "Input", "Bucket: !Ref Uploads\nDay: 2024-06-13");
  const converted = await waitText(page, '"Ref": "Uploads"');
  assert.match(converted, /"Day": "2024-06-13"/);
  await setEditor(page, "Input", "a: 1\n---\nb: 2");
  await page.getByText("Can't convert", { exact: true }).first().waitFor({ timeout: LONG });

  // JSON/CSV Converter: quoting of names with commas in header and cells.
  await openFromCatalogue(page, "JSON/CSV Converter", "JSON↔CSV");
  await setEditor(page, "Input", '[{"id":1,"name, full":"Doe, Jane"},{"id":2,"name, full":"b"}]');
  const csv = await waitText(page, "2,b");
  assert.equal(csv, 'id,"name, full"\n1,"Doe, Jane"\n2,b');
  // A lone CR in a value is quoted: the record is not split there.
  await setEditor(page, "Input", String.raw`[{"id":3,"note":"a\rb"}]`);
  assert.equal(await waitText(page, "id,note\n3,"), 'id,note\n3,"a\nb"');
  await setEditor(page, "Input", "[1,");
  await page.getByText("Can't convert", { exact: true }).first().waitFor({ timeout: LONG });
  // An 11 MB paste is refused: the previous input stays.
  await setEditor(page, "Input", `[${"1,".repeat(5_800_000)}1]`);
  await page.getByText("Over the 10 MB limit", { exact: true }).waitFor({ timeout: LONG });
  assert.equal(await editorText(page, "Input"), "[1,");
  await page.getByText("The input is over the 10 MB limit.", { exact: true }).waitFor();

  // AI Token Counter (in no sidebar group; opened by its id through the
  // shell's open-tool request): a sample is counted; a special token is refused.
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("fennowick:open-tool", { detail: { tool: "token-counter" } })));
  await page.getByRole("heading", { name: "Token Counter", exact: true }).waitFor({ timeout: LONG });
  await page.getByRole("button", { name: "Simple Text" }).click();
  await page.waitForFunction(() => document.querySelector("[data-testid=token-count]")?.textContent === "13", null, { timeout: LONG });
  await page.getByText("Counting tokens...").waitFor({ state: "hidden", timeout: LONG });
  await setEditor(page, "Input", "stop <|endoftext|> here");
  await page
    .getByText("Failed to count tokens for model gpt-4: The text contains a special token that is not allowed: <|endoftext|>")
    .waitFor({ timeout: LONG });

  assert.deepEqual(problems, []);
});
