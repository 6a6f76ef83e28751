// End-to-end: the interface shell in Chromium against the real back end,
// through the development transport.
//
//   node webui/e2e/shell.e2e.mjs PATH/TO/Fennowick
//
// Navigates by the sidebar, searches, pins and reorders an entry by drag,
// changes the theme and the text size, reloads and finds the choices kept.
import assert from "node:assert/strict";
import { runE2E } from "./harness.mjs";

const pinnedOrder = (page) =>
  page.$$eval("[data-testid=pinned] [data-entry]", (els) => els.map((e) => e.getAttribute("data-entry")));

await runE2E(
  "shell.e2e.mjs",
  async ({ page, problems, loginUrl }) => {
  await page.goto(loginUrl);
  await page.waitForSelector("[data-testid=sidebar]");

  // The first start shows the grid and the default pins.
  await page.waitForSelector("[data-testid=tool-grid]");
  assert.deepEqual(await pinnedOrder(page), ["json-formatter", "api-client", "s3-compatible"]);

  // Search: k8s lists the eight builder tabs under Kubernetes YAML; the
  // fixed entries stay; a search with no match says so.
  const search = page.locator("[data-testid=sidebar-search]");
  await search.fill("k8s");
  const tabs = await page.$$eval("[data-entry=kubernetes-yaml] [data-tab]", (els) => els.map((e) => e.getAttribute("data-tab")));
  assert.equal(tabs.length, 8);
  assert.ok(!tabs.includes("kubectl-cheat-sheet"));
  assert.ok(await page.locator("[data-entry=my-notes]").isVisible());
  await search.fill("zzzz-nothing");
  await page.getByText("No tools match.").waitFor();
  await search.press("Escape");
  assert.equal(await search.inputValue(), "");

  // Navigation: choosing an entry marks it as the active one.
  await page.locator("[data-entry=cron-parser] [role=button]").click();
  assert.equal(await page.locator("[data-entry=cron-parser] [role=button]").getAttribute("aria-current"), "page");
  await page.locator("[data-testid=all-tools]").click();
  await page.waitForSelector("[data-testid=tool-grid]");

  // Pin an entry and drag it above the first pinned one.
  await page.locator("[data-entry=cron-parser]").hover();
  await page.locator("[data-pin=cron-parser]").click();
  assert.deepEqual(await pinnedOrder(page), ["json-formatter", "api-client", "s3-compatible", "cron-parser"]);
  const target = page.locator("[data-testid=pinned] [data-entry=json-formatter]");
  await page.locator("[data-testid=pinned] [data-entry=cron-parser]").dragTo(target, { targetPosition: { x: 20, y: 2 } });
  assert.deepEqual(await pinnedOrder(page), ["cron-parser", "json-formatter", "api-client", "s3-compatible"]);

  // Theme and text size.
  const wasDark = await page.evaluate(() => document.documentElement.classList.contains("dark"));
  await page.locator("[data-testid=theme-toggle]").click();
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), !wasDark);
  await page.locator("[data-testid=open-settings]").click();
  await page.getByRole("radio", { name: /Large$/ }).click();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.fontSize), "large");
  await page.getByRole("button", { name: "Close" }).click();

  // Reload: choices and pins are kept.
  await page.reload();
  await page.waitForSelector("[data-testid=sidebar]");
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), !wasDark);
  assert.equal(await page.evaluate(() => document.documentElement.dataset.fontSize), "large");
  assert.deepEqual(await pinnedOrder(page), ["cron-parser", "json-formatter", "api-client", "s3-compatible"]);
  assert.deepEqual(problems, []);
  console.log("shell end-to-end test passed");
  },
  { viewport: { width: 1200, height: 900 } },
);
