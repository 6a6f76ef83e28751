// End-to-end: the cron parser, the date and time converter and the world
// clock in Chromium against the real back end, in the zone America/New_York
// with the clock started at a fixed moment.
//
//   node webui/e2e/timetools.e2e.mjs PATH/TO/Fennowick
import assert from "node:assert/strict";
import { runE2E } from "./harness.mjs";

const START = new Date("2026-01-15T12:00:00Z"); // Thursday, 07:00 in New York

async function openTool(page, tool, text) {
  await page.evaluate(([t, x]) => window.dispatchEvent(new CustomEvent("fennowick:open-tool", { detail: x === undefined ? { tool: t } : { tool: t, text: x } })), [tool, text]);
}

async function textOf(page, selector) {
  return (await page.locator(selector).first().innerText()).trim();
}

async function waitForText(page, selector, predicate, what) {
  const deadline = Date.now() + 30000;
  let last = "";
  while (Date.now() < deadline) {
    last = await textOf(page, selector).catch(() => "");
    if (predicate(last)) return last;
    await page.waitForTimeout(100);
  }
  throw new Error(`${what}: ${selector} shows ${JSON.stringify(last.slice(0, 800))}`);
}

async function formValue(page, label) {
  return (await page.locator(`[data-testid=dt-forms] [data-label="${label}"]`).innerText()).trim();
}

await runE2E("timetools.e2e.mjs", async ({ browser, loginUrl }) => {
  const context = await browser.newContext({ viewport: { width: 1400, height: 950 }, timezoneId: "America/New_York" });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.clock.install({ time: START });
  await page.goto(loginUrl);
  await page.waitForSelector("[data-testid=sidebar]");

  // ── Cron parser ──
  await openTool(page, "cron-parser");
  const cron = page.getByLabel("Cron expression", { exact: true });
  await cron.waitFor();
  await page.getByRole("radio", { name: "Unix" }).click();
  await cron.fill("0 9 * * 1-5");
  await waitForText(page, "[data-testid=cron-description]", (t) => /Monday through Friday/.test(t), "Unix description");
  const runs = await page.locator("[data-testid=cron-runs] li").allInnerTexts();
  assert.equal(runs.length, 12);
  assert.equal(runs[0].trim(), "15 Jan 2026 at 09:00");
  assert.equal(await textOf(page, "[data-testid=cron-next-status]"), "Next 12, local time");
  await page.getByRole("radio", { name: "UTC" }).click();
  await waitForText(page, "[data-testid=cron-runs]", (t) => t.startsWith("15 Jan 2026 at 14:00 UTC"), "runs shown in UTC");
  await page.getByRole("radio", { name: "Local" }).click();

  // Switching dialects converts the expression and back.
  await page.getByRole("radio", { name: "Quartz" }).click();
  assert.equal(await cron.inputValue(), "0 0 9 ? * 2-6");
  await page.getByRole("radio", { name: "Unix" }).click();
  assert.equal(await cron.inputValue(), "0 9 * * 1-5");

  await cron.fill("0 12 1 1 1");
  await page.getByText("Not a valid Unix cron expression").waitFor();
  await page.getByText("Not a valid expression.", { exact: true }).waitFor();

  // AWS: the cron(…) wrapper, runs in UTC.
  await page.getByRole("radio", { name: "AWS" }).click();
  await cron.fill("cron( 0 10 * * ? * )");
  await waitForText(page, "[data-testid=cron-runs]", (t) => t.startsWith("16 Jan 2026 at 10:00 UTC"), "AWS runs");
  assert.equal(await textOf(page, "[data-testid=cron-next-status]"), "Next 12, UTC");
  assert.match(await textOf(page, "[data-testid=cron-format]"), /CRON Format Explanation \(Amazon EventBridge\)/);

  // Quartz with the year field.
  await page.getByRole("radio", { name: "Quartz" }).click();
  await page.getByRole("button", { name: "Year" }).click();
  await cron.fill("0 0 0 1 1 ? 2027");
  await waitForText(page, "[data-testid=cron-runs]", (t) => t === "01 Jan 2027 at 00:00:00", "one run in 2027");
  await cron.fill("0 0 0 1 1 ? 2020");
  await page.getByText("No upcoming runs in the year range.").waitFor();
  await page.getByRole("button", { name: "Year" }).click();
  await cron.fill("0 0 12 15W * ?");
  await page.getByText("Next run times are not calculated for W (nearest weekday).").waitFor();
  await page.getByTitle("Compare Unix, Quartz, and Amazon cron formats").click();
  await page.getByRole("dialog", { name: "Format comparison" }).getByText("Always UTC").waitFor();
  await page.getByRole("button", { name: "Close" }).click();

  // A text handed over by another tool becomes the expression.
  await openTool(page, "cron-parser", "  0 0 12 * * ?  ");
  await waitForText(page, "[data-testid=cron-description]", (t) => /12:00/.test(t), "handed-over expression");
  assert.equal(await cron.inputValue(), "0 0 12 * * ?");

  // ── Date and time converter ──
  await openTool(page, "datetime-converter");
  const input = page.getByLabel("Date and time input");
  await input.waitFor();
  // A blank input is filled with the current moment.
  await page.waitForFunction(() => document.querySelector("[aria-label='Date and time input']").value.startsWith("2026-01-15T12:0"));
  await page.getByRole("button", { name: "Choose a sample" }).click();
  await page.getByRole("menuitem", { name: /^With a time zone offset/ }).click();
  assert.equal(await input.inputValue(), "2026-03-08T01:59:59-05:00");
  assert.equal(await formValue(page, "Daylight saving"), "No");
  assert.equal(await formValue(page, "Offset"), "-05:00");
  assert.equal(await formValue(page, "Abbreviation"), "EST (Eastern Standard Time)");
  assert.equal(await formValue(page, "Local date time"), "Sun, 08 Mar 2026 01:59:59 -05:00");

  await page.getByRole("radiogroup", { name: "Input format" }).getByRole("radio", { name: "Unix" }).click();
  assert.equal(await input.inputValue(), "1772953199");
  await input.fill("1680355845123");
  assert.equal(await formValue(page, "ISO 8601 (UTC)"), "2023-04-01T13:30:45.123Z");
  assert.equal(await textOf(page, "[data-testid=dt-input-status]"), "Unix timestamp · with milliseconds");
  await input.fill("2023-04-01");
  assert.equal(await textOf(page, "[data-testid=dt-input-status]"), "Unix timestamp should be a number, not a date string");
  assert.equal(await formValue(page, "Offset"), "—");

  await page.getByRole("button", { name: "Choose a sample" }).click();
  await page.getByRole("menuitem", { name: /^Leap day/ }).click();
  assert.equal(await formValue(page, "Leap year"), "Yes");
  assert.equal(await formValue(page, "Day of year"), "60");
  const comparison = page.getByLabel("Comparison input");
  await comparison.fill("2028-03-01T12:00:00Z");
  await waitForText(page, "[data-testid=dt-difference-status]", (t) => t === "The input is earlier", "difference");
  assert.match(await textOf(page, "[data-testid=dt-difference-rows]"), /Days \(approx\.\)\s+1\b/);

  assert.deepEqual(problems, []);
});
