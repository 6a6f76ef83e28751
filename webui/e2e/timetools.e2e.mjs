// End-to-end: the cron parser, the date and time converter and the world
// clock in Chromium against the real back end, in the zone America/New_York
// with the clock started at a fixed moment.
//
//   node webui/e2e/timetools.e2e.mjs PATH/TO/fennowick-dev-test
import assert from "node:assert/strict";
import { readUntil, runE2E, withWaits } from "./harness.mjs";
import { focusRing } from "./pages.mjs";

const START = new Date("2026-01-15T12:00:00Z"); // Thursday, 07:00 in New York

async function openTool(page, tool) {
  await page.evaluate((t) => window.dispatchEvent(new CustomEvent("fennowick:open-tool", { detail: { tool: t } })), tool);
}

async function textOf(page, selector) {
  return (await page.locator(selector).first().innerText()).trim();
}

async function waitForText(page, selector, predicate, what) {
  return readUntil(
    page,
    () => textOf(page, selector).catch(() => ""),
    predicate,
    (last) => new Error(`${what}: ${selector} shows ${JSON.stringify(last.slice(0, 800))}`),
    30000,
  );
}

/** Waits until `read()` gives `expected` (the page updates after each action). */
async function eventually(page, read, expected, what) {
  const same = (reading) => JSON.stringify(reading) === JSON.stringify(expected);
  await readUntil(
    page,
    () => read().catch(() => undefined),
    same,
    (last) => {
      try {
        assert.deepEqual(last, expected, what);
      } catch (error) {
        return error;
      }
      return new Error(what ?? "eventually");
    },
    30000,
  );
}

async function formValue(page, label) {
  return (await page.locator(`[data-testid=dt-forms] [data-label="${label}"]`).innerText()).trim();
}

await runE2E("timetools.e2e.mjs", async ({ browser, loginUrl }) => {
  const context = withWaits(
    await browser.newContext({
      viewport: { width: 1400, height: 950 },
      timezoneId: "America/New_York",
    }),
  );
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
  await eventually(page, () => textOf(page, "[data-testid=cron-next-status]"), "Next 12, local time");
  await page.getByRole("radio", { name: "UTC" }).click();
  await waitForText(page, "[data-testid=cron-runs]", (t) => t.startsWith("15 Jan 2026 at 14:00 UTC"), "runs shown in UTC");
  await page.getByRole("radio", { name: "Local" }).click();

  // Switching dialects converts the expression and back.
  await page.getByRole("radio", { name: "Quartz" }).click();
  await eventually(page, () => cron.inputValue(), "0 0 9 ? * 2-6");
  await page.getByRole("radio", { name: "Unix" }).click();
  await eventually(page, () => cron.inputValue(), "0 9 * * 1-5");

  await cron.fill("0 12 1 1 1");
  await page.getByText("Not a valid Unix cron expression").waitFor();
  await page.getByText("Not a valid expression.", { exact: true }).waitFor();

  // AWS: the cron(…) wrapper, runs in UTC.
  await page.getByRole("radio", { name: "AWS" }).click();
  await cron.fill("cron( 0 10 * * ? * )");
  await waitForText(page, "[data-testid=cron-runs]", (t) => t.startsWith("16 Jan 2026 at 10:00 UTC"), "AWS runs");
  await eventually(page, () => textOf(page, "[data-testid=cron-next-status]"), "Next 12, UTC");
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

  // ── Date and time converter ──
  await openTool(page, "datetime-converter");
  const input = page.getByLabel("Date and time input");
  await input.waitFor();
  // A blank input is filled with the current moment.
  await page.waitForFunction(() => document.querySelector("[aria-label='Date and time input']").value.startsWith("2026-01-15T12:0"));
  await page.getByRole("button", { name: "Choose a sample" }).click();
  await page.getByRole("menuitem", { name: /^With a time zone offset/ }).click();
  await eventually(page, () => input.inputValue(), "2026-03-08T01:59:59-05:00");
  await eventually(page, () => formValue(page, "Daylight saving"), "No");
  await eventually(page, () => formValue(page, "Offset"), "-05:00");
  await eventually(page, () => formValue(page, "Abbreviation"), "EST (Eastern Standard Time)");
  await eventually(page, () => formValue(page, "Local date time"), "Sun, 08 Mar 2026 01:59:59 -05:00");

  await page.getByRole("radiogroup", { name: "Input format" }).getByRole("radio", { name: "Unix" }).click();
  await eventually(page, () => input.inputValue(), "1772953199");
  await input.fill("1680355845123");
  await eventually(page, () => formValue(page, "ISO 8601 (UTC)"), "2023-04-01T13:30:45.123Z");
  await eventually(page, () => textOf(page, "[data-testid=dt-input-status]"), "Unix timestamp · with milliseconds");
  await input.fill("2023-04-01");
  await eventually(page, () => textOf(page, "[data-testid=dt-input-status]"), "Unix timestamp should be a number, not a date string");
  await eventually(page, () => formValue(page, "Offset"), "—");
  // In a narrow window a message of several lines is shown whole, not cut by the status line.
  await page.getByRole("radiogroup", { name: "Input format" }).getByRole("radio", { name: "ISO 8601" }).click();
  await input.fill("-1");
  await waitForText(page, "[data-testid=dt-input-status]", (t) => t.startsWith("A number alone is not an ISO 8601 date"), "a number in ISO mode");
  await page.setViewportSize({ width: 900, height: 600 });
  const status = page.locator("[data-testid=dt-input-status]");
  const fits = () => status.evaluate((el) => el.scrollHeight <= el.clientHeight && el.getBoundingClientRect().height > 40);
  assert.ok(await fits(), "the status line cuts its message of several lines");
  await page.setViewportSize({ width: 1400, height: 950 });

  await page.getByRole("button", { name: "Choose a sample" }).click();
  await page.getByRole("menuitem", { name: /^Leap day/ }).click();
  await eventually(page, () => formValue(page, "Leap year"), "Yes");
  await eventually(page, () => formValue(page, "Day of year"), "60");
  const comparison = page.getByLabel("Comparison input");
  await comparison.fill("2028-03-01T12:00:00Z");
  await waitForText(page, "[data-testid=dt-difference-status]", (t) => t === "The input is earlier", "difference");
  assert.match(await textOf(page, "[data-testid=dt-difference-rows]"), /Days \(approx\.\)\s+1\b/);
  // A local time the clock skips moves forward by the gap, as the window's own date parser reads it.
  await input.fill("2026-03-08T02:30:00");
  await eventually(page, () => formValue(page, "Local date time"), "Sun, 08 Mar 2026 03:30:00 -04:00");
  await eventually(page, () => formValue(page, "ISO 8601 (UTC)"), "2026-03-08T07:30:00Z");

  // ── World clock ──
  await openTool(page, "daylight-saving-time");
  await page.locator("[data-testid=wc-row-name]").first().waitFor();
  const names = async () => await page.locator("[role=row]").evaluateAll((rows) => rows.map((r) => r.getAttribute("data-row")));
  await eventually(page, () => names(), [
    "New York",
    "UTC",
    "Los Angeles",
    "Dallas",
    "London",
    "Paris",
    "Dubai",
    "Mumbai",
    "Ho Chi Minh",
    "Shanghai",
    "Tokyo",
    "Seoul",
    "Sydney",
  ]);
  await eventually(page, () => textOf(page, "[data-testid=wc-next-change]"), "Clocks go forward 1 h in 52 days (Sun, 8 Mar)");
  assert.match(await textOf(page, "[data-testid=wc-dst]"), /Daylight saving: off/);
  assert.match(await textOf(page, "[data-testid=wc-dst]"), /Sun, 1 Nov 2026/);
  const reset = page.getByTitle("Default cities and order, today, and the Preview hour back to 23:00");
  await eventually(page, () => reset.isDisabled(), true);
  // Tokyo at 23:00 in New York is 13:00 the next day.
  const tokyo = page.locator("[role=row][data-row=Tokyo]");
  assert.equal((await tokyo.locator("[data-hour='23']").innerText()).replace(/\s+/g, " "), "13 +1d");
  await page.locator("[role=row][data-row='New York'] [data-hour='9']").click();
  await eventually(page, () => textOf(page, "[data-testid=preview-label]"), "Preview 09:00");
  await eventually(page, () => reset.isDisabled(), false);
  assert.match(await tokyo.locator("[data-testid=wc-preview-cell]").innerText(), /23:00 \(\+09:00\)/);

  // The zone picker.
  await page.getByTitle("Add a country, city or time zone").click();
  const search = page.getByLabel("Search places");
  await search.fill("kolkata");
  assert.ok(await focusRing(search), "the place search shows no focus ring");
  await page
    .getByRole("option", { name: /^Kolkata/ })
    .getByText("same time as Mumbai")
    .waitFor();
  await search.fill("mumbai");
  await page
    .getByRole("option", { name: /^Mumbai/ })
    .getByText("already listed")
    .waitFor();
  await search.fill("bangkok");
  await search.press("Enter");
  await page.locator("[role=row][data-row=Bangkok]").waitFor();

  // Reordering: Tokyo dragged onto London takes its place.
  await tokyo.getByTitle("Drag to reorder").dragTo(page.locator("[role=row][data-row=London] [data-hour='5']"));
  await eventually(page, async () => (await names()).slice(0, 6), ["New York", "UTC", "Los Angeles", "Dallas", "Tokyo", "London"]);

  // Details and a preview date.
  await tokyo.getByTestId("wc-row-name").click();
  const details = page.getByRole("dialog", { name: "Details of Tokyo" });
  await details.getByText("Uses daylight saving").waitFor();
  assert.match(await details.innerText(), /Japan Standard Time \(\+09:00\)/);
  await details.getByRole("button", { name: "Close" }).click();
  await page.getByTitle("Choose a date to preview").click();
  await page.locator("[data-date='2026-01-16']").click();
  await page.getByText("Preview date", { exact: true }).waitFor();
  await eventually(page, () => textOf(page, "[data-testid=wc-date]"), "Fri, 16 Jan 2026");
  await page.getByRole("button", { name: "Back to today" }).click();
  await page.getByText("Today", { exact: true }).waitFor();
  await reset.click();
  await eventually(page, () => reset.isDisabled(), true);
  assert.equal((await names()).includes("Bangkok"), false);

  assert.deepEqual(problems, []);
});
