// End-to-end: the pages that once froze on their own input answer a typed
// character after a 1 MB paste, in Chromium against the real back end. The
// token counter counts a run of one letter (whose merging was quadratic) and
// the count of the newest text is the one that stays; the pages with long
// results keep only the rows in sight in their document, and show the
// result of the typed character.
//
//   node webui/e2e/largeinput.e2e.mjs PATH/TO/fennowick-dev-test
import assert from "node:assert/strict";
import { readUntil, runE2E } from "./harness.mjs";
import { mixedText, openPage, pasteInto } from "./pages.mjs";

const MB = 1_048_576;
// Far less than the text: what a view that draws only the rows in sight holds.
const DRAWN_AT_MOST = 100_000;

/** Waits until `read()` gives what `accept` takes, and answers it. */
const waitFor = (page, read, accept, what) =>
  readUntil(page, read, accept, async (last) => new Error(`${what}: last reading ${JSON.stringify(last)?.slice(0, 400)}`));

/** The characters each matching element holds in the document. */
const heldText = (page, selector) => page.evaluate((s) => [...document.querySelectorAll(s)].map((e) => (e.textContent ?? "").length), selector);

await runE2E("largeinput.e2e.mjs", async ({ page, problems, loginUrl }) => {
  await page.goto(loginUrl);
  await page.waitForSelector("[data-testid=tool-grid]");

  // Token counter: 1 MB of one letter, then one more character.
  await openPage(page, "token-counter");
  const input = page.locator("[data-testid=main] .cm-content").first();
  await pasteInto(page, input, "a".repeat(MB));
  await input.press("Control+End");
  await page.keyboard.type("b");
  const counted = await waitFor(
    page,
    () =>
      page.evaluate(() => ({
        chars: document.querySelector("[data-testid=character-count]")?.textContent,
        busy: document.body.innerText.includes("Counting tokens..."),
      })),
    (r) => r?.chars === (MB + 1).toLocaleString("en-US") && !r.busy,
    "the count of 1 MB of a and one b",
  );
  assert.equal(counted.chars, "1,048,577");
  const tokens = Number((await page.getByTestId("token-count").innerText()).replace(/,/g, ""));
  assert.ok(tokens > 1000 && tokens < MB, `tokens: ${tokens}`);
  const chips = await page.locator("[data-testid=token-statistics] span[title^='Token ']").count();
  assert.ok(chips > 0 && chips < tokens, `chips drawn: ${chips} of ${tokens}`);

  // The pages with long results: each shows the result of the typed character
  // and holds only what is in sight of its 1 MB results.
  const text = mixedText(MB);
  // What a text area holds of it: its line ends as LF.
  const held = `${text.replace(/\r\n?/g, "\n")}x`;
  const pages = [
    [
      "regex-tester",
      "textarea[aria-label='Test text']",
      () => page.getByTestId("regex-status").innerText(),
      (s) => /^\d+\+? match/.test(s ?? ""),
      "[data-testid=regex-highlight]",
    ],
    [
      "string-utilities",
      "[data-testid=main] textarea",
      () => page.getByTestId("string-counts").innerText(),
      (s) => (s ?? "").includes(`(${held.length.toLocaleString("en-US")} UTF-16 units)`),
      "[data-value]",
    ],
    [
      "hex-ascii",
      "[data-testid=main] textarea",
      () => page.locator("[data-row=Bytes] [data-value]").innerText(),
      (s) => s?.trim() === String(Buffer.byteLength(held)),
      "[data-value], [data-testid=hex-dump]",
    ],
    ["url-tool", "[data-testid=main] textarea", () => page.getByTestId("url-status").innerText(), (s) => s !== undefined && s !== "Working…", "[data-value]"],
  ];
  for (const [tool, field, read, done, results] of pages) {
    await openPage(page, tool);
    const box = page.locator(field).first();
    await box.click();
    await pasteInto(page, box, text);
    await page.keyboard.type("x");
    await waitFor(page, read, done, `${tool}: the result of the typed x`);
    const sizes = await waitFor(
      page,
      () => heldText(page, results),
      (sizes) => sizes?.length > 0 && sizes.every((n) => n < DRAWN_AT_MOST),
      `${tool}: only what is in sight of its results in the document`,
    );
    assert.ok(sizes.length > 0, tool);
  }
  assert.deepEqual(problems, []);
});
