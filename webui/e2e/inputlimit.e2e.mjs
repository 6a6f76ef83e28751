// End-to-end: the input editors of the Base64 Text, Base64 Image, token
// counter, JSON/TOON, YAML, SQL and shell pages at their input limit, in
// Chromium against the real back end. A paste past the
// limit never enters the editor: the page says so in its sentence, the editor
// keeps its text, a key pressed at once goes into that text, and undo takes
// back the last edit that went in. A text filling the limit is taken and the
// page settles; one more character is refused. No error is logged.
//
//   node webui/e2e/inputlimit.e2e.mjs PATH/TO/fennowick-dev-test
import assert from "node:assert/strict";
import { readUntil, runE2E } from "./harness.mjs";
import { openPage, pasteInto } from "./pages.mjs";

const MB = 1_048_576;

/** Whether the output editor holds at least `n` characters and the page says `state` under it. */
const outputOf = (page, n, state) =>
  page.evaluate(
    ([least, want]) => {
      const output = document.querySelector("[data-testid=main] .cm-content[aria-label=Output]");
      return (output?.cmTile.root.view.state.doc.length ?? 0) >= least && document.body.innerText.includes(want);
    },
    [n, state],
  );

const PAGES = [
  {
    tool: "base64-converter",
    limit: 10 * MB,
    over: "Over the 10 MB limit",
    settled: (page) =>
      page
        .getByTestId("output-state")
        .innerText()
        .then((s) => s === "Encoded"),
  },
  {
    tool: "base64-image-converter",
    limit: 10 * MB,
    over: "Over the 10 MB limit",
    settled: (page) =>
      page
        .getByTestId("image-error")
        .innerText()
        .then((s) => s.startsWith("Invalid Data URL format.")),
  },
  {
    tool: "token-counter",
    limit: 5 * MB,
    over: "Input exceeds 5MB limit. Please reduce the size.",
    settled: (page) =>
      page.evaluate(
        (n) =>
          document.querySelector("[data-testid=character-count]")?.textContent === n.toLocaleString("en-US") &&
          !document.body.innerText.includes("Counting tokens..."),
        5 * MB,
      ),
  },
  {
    tool: "json-toon-converter",
    limit: 10 * MB,
    over: "Over the 10 MB limit",
    // Not JSON: the reader's message quotes the start of the text.
    settled: (page) => page.evaluate(() => document.body.innerText.includes(`Unexpected token 'a', "aaaaaaaaaa`)),
  },
  { tool: "yaml-formatter", limit: 10 * MB, over: "Over the 10 MB limit", settled: (page) => outputOf(page, 10 * MB, "Formatted") },
  { tool: "sql-formatter", limit: 10 * MB, over: "Over the 10 MB limit", settled: (page) => outputOf(page, 10 * MB, "Formatted") },
  {
    tool: "shell-formatter",
    limit: 10 * MB,
    over: "⚠ The input exceeds the 10MB limit.",
    settled: (page) => page.evaluate(() => document.body.innerText.includes("Large input: formatting runs on request.")),
  },
];

await runE2E("inputlimit.e2e.mjs", async ({ page, problems, loginUrl }) => {
  // What the page logs as an error (CodeMirror logs what its plugins throw);
  // the update check, which this test's machine cannot reach, aside.
  page.on("console", (m) => {
    if (m.type() === "error" && !m.text().startsWith("Failed to check for updates")) problems.push(`console: ${m.text()}`);
  });
  await page.goto(loginUrl);
  await page.waitForSelector("[data-testid=tool-grid]");

  for (const { tool, limit, over, settled } of PAGES) {
    await openPage(page, tool);
    const input = page.locator("[data-testid=main] .cm-content").first();
    // The editor's text and selection, from the view CodeMirror keeps on its content element.
    const editor = () =>
      input.evaluate((el) => {
        const { state } = el.cmTile.root.view;
        return { length: state.doc.length, head: state.doc.sliceString(0, 20), cursor: state.selection.main.head };
      });
    const waitFor = (accept, what) => readUntil(page, editor, accept, async (last) => new Error(`${tool}: ${what}: last reading ${JSON.stringify(last)}`));
    const sentence = page.getByText(over, { exact: true }).first();

    await input.click();
    await page.keyboard.type("kept");
    await waitFor((e) => e?.head === "kept", "the typed text");

    // 10.5 MB: refused, the text kept; a key pressed at once goes into it.
    await pasteInto(page, input, "x".repeat(Math.round(10.5 * MB)));
    await sentence.waitFor();
    assert.deepEqual(await editor(), { length: 4, head: "kept", cursor: 4 }, tool);
    await page.keyboard.press("Control+z");
    await waitFor((e) => e?.length === 0, "undo takes back the typed text, not the refused paste");
    await page.keyboard.press("Control+Shift+z");
    await waitFor((e) => e?.head === "kept", "redo");
    await pasteInto(page, input, "x".repeat(Math.round(10.5 * MB)));
    await page.keyboard.press("End");
    await page.keyboard.type("Q");
    await waitFor((e) => e?.head === "keptQ", "the key pressed after the refused paste");
    await sentence.waitFor({ state: "detached" });

    // The limit: taken, and the page settles on it; one character more is refused.
    await pasteInto(page, input, "a".repeat(limit));
    await readUntil(
      page,
      () => settled(page),
      (done) => done === true,
      () => new Error(`${tool}: the page did not settle on ${limit} bytes`),
    );
    assert.equal((await editor()).length, limit, tool);
    await input.press("Control+End");
    await page.keyboard.type("b");
    await sentence.waitFor();
    assert.equal((await editor()).length, limit, tool);
    // Within the limit again: taken, and the sentence goes.
    await page.keyboard.press("Backspace");
    await waitFor((e) => e?.length === limit - 1, "the deleted character");
    await sentence.waitFor({ state: "detached" });
  }
  assert.deepEqual(problems, []);
});
