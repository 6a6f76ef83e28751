// End-to-end: the XML, SQL, shell, HTML, CSS and JavaScript formatters and
// the regex and grok testers in Chromium against the real back end.
//
//   node webui/e2e/formatters.e2e.mjs PATH/TO/fennowick-dev-test
//
// Each page is opened from the sidebar, loads a sample and shows its result.
import assert from "node:assert/strict";
import { readUntil, runE2E } from "./harness.mjs";
import { focusRing } from "./pages.mjs";

/** Opens a tool through the sidebar search and its tab. */
async function openTool(page, tool, search) {
  const field = page.locator("[data-testid=sidebar-search]");
  await field.fill(search);
  await page.locator(`[data-tab=${tool}]`).first().click();
  await field.fill("");
}

async function waitForOutput(page, predicate, what) {
  return readUntil(
    page,
    () =>
      page
        .locator("[aria-label=Output]")
        .first()
        .innerText()
        .catch(() => ""),
    predicate,
    async (last) => {
      const main = await page
        .locator("[data-testid=main]")
        .innerText()
        .catch(() => "");
      return new Error(`${what}: output was ${JSON.stringify(last.slice(0, 400))}; the page shows ${JSON.stringify(main.slice(0, 1500))}`);
    },
  );
}

async function loadSample(page, name) {
  await page.getByRole("button", { name: "Choose a sample" }).click();
  await page.getByRole("menuitem", { name: new RegExp(`^${name}`) }).click();
}

await runE2E("formatters.e2e.mjs", async ({ page, problems, loginUrl }) => {
  await page.goto(loginUrl);
  await page.waitForSelector("[data-testid=sidebar]");

  // XML: the catalogue sample, laid out; XPath counts and scalar results.
  await openTool(page, "xml-formatter", "xml");
  await loadSample(page, "Book catalogue");
  await waitForOutput(page, (t) => t.includes('<book id="bk101" category="fiction">') && t.split("\n").length > 20, "XML formatted");
  await page.getByRole("button", { name: "Query the document with XPath, under the output" }).click();
  const query = page.getByLabel("XPath query");
  for (const [q, status, text] of [
    ["//book", "5 matches", '<book id="bk101"'],
    ["count(//book)", "1 match", "5"],
    ["count(//nothing)", "1 match", "0"],
    ["boolean(//nothing)", "1 match", "false"],
  ]) {
    await query.fill(q);
    await query.press("Enter");
    await page.getByText(status, { exact: true }).waitFor();
    assert.ok((await page.locator("[aria-label='XPath results']").innerText()).includes(text), q);
  }
  await query.fill("//nothing");
  await query.press("Enter");
  await page.getByText("Nothing matches //nothing").waitFor();
  await page.getByRole("button", { name: "Hints" }).click();
  await page.getByRole("menuitem", { name: "//book[@id='bk103']" }).click();
  assert.equal(await query.inputValue(), "//book[@id='bk103']");
  await query.fill("//[");
  await query.press("Enter");
  await page.getByText(/^Invalid XPath: /).waitFor();
  // An edit of the document empties the query.
  await page.locator(".cm-content[aria-label=Input]").click();
  await page.keyboard.press("Control+End");
  await page.keyboard.type(" ");
  await page.waitForFunction(() => document.querySelector("[aria-label='XPath query']").value === "");

  // Over the limit: a pasted text one byte over 10 MB is refused and the
  // editor keeps the document.
  const before = await page.locator(".cm-content[aria-label=Input]").innerText();
  await page.evaluate(() => {
    const data = new DataTransfer();
    data.setData("text/plain", "<a>" + "x".repeat(10_485_761 - 7) + "</a>");
    const input = document.querySelector(".cm-content[aria-label=Input]");
    input.focus();
    input.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  });
  await page.getByText("Over the 10 MB limit").waitFor();
  await page.waitForFunction((text) => document.querySelector(".cm-content[aria-label=Input]").innerText === text, before);

  // SQL: a T-SQL sample, upper-cased.
  await openTool(page, "sql-formatter", "sql");
  await page.getByLabel("SQL Dialect").selectOption("tsql");
  await loadSample(page, "With CTE");
  await page.getByTitle("Keyword case").selectOption("upper");
  await waitForOutput(page, (t) => t.includes("WITH") && t.includes("ISNULL"), "SQL formatted");

  // Shell: the WebAssembly parser prints a script, finds a syntax error and
  // checks a Dockerfile's RUN; .env tidied without it.
  await openTool(page, "shell-formatter", "shell");
  await loadSample(page, "Messy script");
  await waitForOutput(page, (t) => t.includes("greet() {\n\tname=$1") || t.includes("greet() {\n  name=$1"), "script printed");
  await page.getByText("Valid Bash (from #!/bin/bash)").waitFor();
  await loadSample(page, "Missing fi");
  await page.getByRole("alert").getByText("Not valid: Shell script").waitFor();
  await page.getByRole("button", { name: "Go to the error" }).click();
  await loadSample(page, "Simple Dockerfile");
  await page.getByText("1 RUN instruction valid").waitFor();
  await waitForOutput(page, (t) => t.startsWith("FROM node:18-alpine"), "Dockerfile tidied");
  await loadSample(page, "Inline Comments");
  await waitForOutput(page, (t) => t.includes("TIMEOUT=30 # seconds") && t.includes("GREETING='Hello # not a comment'"), ".env tidied");

  // HTML: the one-line page laid out with its style; minified with blanks
  // between tags.
  await openTool(page, "html-formatter", "html");
  await loadSample(page, "Minified page");
  await waitForOutput(page, (t) => t.includes("\n      .hero {"), "HTML formatted");
  await page.getByTitle("Format with this indent, or minify").selectOption("min");
  await page.getByText(/^Minified, \d+% smaller$/).waitFor();

  // CSS: the Less sample switches the language and formats.
  await openTool(page, "css-formatter", "css");
  await loadSample(page, "Less");
  assert.equal(await page.getByRole("radio", { name: "Less" }).getAttribute("aria-checked"), "true");
  await waitForOutput(page, (t) => t.includes(".rounded(6px);"), "Less formatted");

  // JavaScript: a syntax error with its position and the way to it.
  await openTool(page, "js-formatter", "js");
  const jsInput = page.locator(".cm-content[aria-label=Input]");
  await jsInput.click();
  await page.keyboard.press("Control+a");
  await page.keyboard.type("const a = (;");
  await page.getByText("Not valid JavaScript (line 1, column 12)").waitFor();
  await page.getByRole("button", { name: "Go to the error" }).click();

  // Regex: the default log sample; a catastrophic pattern is stopped by the
  // watchdog and the page recovers; look-behind and the v flag.
  await openTool(page, "regex-tester", "regex");
  const status = page.getByTestId("regex-status");
  await page.getByText("3 matches · 2 groups").waitFor();
  const patternField = page.getByLabel("Pattern", { exact: true });
  const testText = page.getByLabel("Test text");
  await testText.fill("a".repeat(40) + "b");
  assert.ok(await focusRing(testText), "the regex test text shows no focus ring");
  await patternField.fill("(a+)+$");
  await page.getByText("Stopped after 2 s").waitFor();
  assert.equal(await status.innerText(), "No result");
  await patternField.fill("a+b$");
  await page.getByText("1 match", { exact: true }).waitFor();
  assert.equal(await page.getByText("Stopped after 2 s").count(), 0);
  await testText.fill("$12 and 7 aBc");
  await patternField.fill("(?<=\\$)\\d+|[\\p{Lu}--[A]]");
  await page.getByRole("button", { name: "v", exact: true }).click();
  await page.getByText("2 matches", { exact: true }).waitFor();
  // The marks come into the text's view just after the count.
  await page.waitForFunction(() => [...document.querySelectorAll("[data-testid=regex-highlight] mark")].map((m) => m.textContent).join("|") === "12|B");
  // The result tabs: Replace shows the replaced text, Matches the marks again.
  await page.getByRole("tab", { name: "Replace", exact: true }).click();
  await page.getByLabel("Replacement").fill("<$&>");
  await page.getByTestId("regex-replaced").getByText("$<12> and 7 a<B>c", { exact: true }).waitFor();
  assert.equal(await page.getByRole("tab", { name: "Replace", exact: true }).getAttribute("aria-selected"), "true");
  await page.getByRole("tab", { name: "Matches", exact: true }).click();
  await page.locator("[data-testid=regex-highlight] mark").first().waitFor();

  // Grok: the typed sample as JSON events; an unknown pattern; a runaway
  // pattern stopped.
  await openTool(page, "grok-tester", "grok");
  await page.getByText("3 of 4 lines matched").waitFor();
  await page.getByRole("button", { name: "Samples" }).click();
  await page.getByRole("menuitem", { name: /^Types and a custom pattern/ }).click();
  await page.getByText("2 of 2 lines matched").waitFor();
  await page.getByRole("tab", { name: "JSON" }).click();
  const events = JSON.parse(await page.getByTestId("grok-json").innerText());
  assert.equal(events[0].status, 200);
  assert.equal(events[0].duration_ms, 183.5);
  await page.getByLabel("Custom patterns").fill("");
  await page.getByText("Unknown pattern %{ORDER_ID}.", { exact: false }).waitFor();
  await page.getByLabel("Log lines").fill("a".repeat(40) + "b");
  assert.ok(await focusRing(page.getByLabel("Log lines")), "the grok log lines show no focus ring");
  await page.getByLabel("Grok pattern").fill("(a+)+$");
  await page.getByText("Stopped after 2 s").waitFor();
  await page.getByLabel("Grok pattern").fill("%{WORD:w}");
  await page.getByText("1 of 1 line matched").waitFor();

  assert.deepEqual(problems, []);
});
