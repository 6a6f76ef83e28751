// End-to-end: the sidebar's groups in Chromium against the real back end.
//
//   node webui/e2e/groups.e2e.mjs PATH/TO/fennowick-dev-test
//
// Opens every sidebar entry, then every tab of its group: a group opens on a
// tool that has a page, its tab row stays while any of its tools is chosen,
// a tool without a page shows the grid under one line naming it, and the
// tabs together reach every tool page of their groups.
import assert from "node:assert/strict";
import { runE2E } from "./harness.mjs";

await runE2E("groups.e2e.mjs", async ({ page, problems, loginUrl }) => {
  await page.goto(loginUrl);
  await page.waitForSelector("[data-testid=tool-grid]");
  const pages = new Set(await page.evaluate(() => window.__FENNOWICK_TOOL_PAGES__));
  const entries = await page.$$eval("[data-testid=sidebar] [data-entry]", (els) => [...new Set(els.map((e) => e.getAttribute("data-entry")))]);
  assert.ok(entries.length > 20, entries.join(" "));

  const entry = (id) => page.locator(`[data-testid=sidebar] [data-entry="${id}"] > [role=button]`).first();
  const tabTools = () => page.$$eval("[data-testid=main] [role=tablist] [data-tab-tool]", (els) => els.map((e) => e.getAttribute("data-tab-tool")));
  // Waits for the tool's page, or for the grid with the line naming it.
  const shown = async (tool) => {
    if (pages.has(tool)) {
      await page.locator(`[data-tool-page="${tool}"]`).waitFor();
    } else {
      await page.locator(`[data-tool-without-page="${tool}"] [data-testid=tool-grid]`).waitFor();
      const line = await page.locator("[data-testid=no-page]").textContent();
      assert.match(line, / has no page in this build\.$/, tool);
    }
  };

  const reachedByTabs = new Set();
  const tabbedTools = new Set();
  for (const id of entries) {
    await entry(id).click();
    const opened = await page.waitForFunction(() => {
      const main = document.querySelector("[data-testid=main]");
      const holder = main?.querySelector("[data-tool-page], [data-tool-without-page]");
      return holder?.getAttribute("data-tool-page") ?? holder?.getAttribute("data-tool-without-page") ?? null;
    });
    const first = await opened.jsonValue();
    await shown(first);
    const tools = await tabTools();
    if (tools.length === 0) continue;
    if (tools.some((t) => pages.has(t))) assert.ok(pages.has(first), `${id} opens on ${first}, which has no page`);
    for (const tool of tools) {
      tabbedTools.add(tool);
      await page.locator(`[data-testid=main] [data-tab-tool="${tool}"]`).click();
      await shown(tool);
      assert.deepEqual(await tabTools(), tools, `the tab row of ${id} after choosing ${tool}`);
      assert.equal(await page.locator(`[data-tab-tool="${tool}"]`).getAttribute("aria-selected"), "true", tool);
      if (pages.has(tool)) reachedByTabs.add(tool);
    }
    // The last tab chosen is remembered only while it has a page: opening the
    // group again never lands on a tab without one when another has one.
    const withoutPage = tools.find((t) => !pages.has(t));
    if (withoutPage && tools.some((t) => pages.has(t))) {
      await page.locator(`[data-testid=main] [data-tab-tool="${withoutPage}"]`).click();
      await shown(withoutPage);
      await page.locator("[data-testid=all-tools]").click();
      await page.waitForSelector("[data-testid=main] > [data-testid=tool-grid]");
      await entry(id).click();
      await page.waitForSelector("[data-testid=main] [data-tool-page]");
    }
  }
  const unreached = [...tabbedTools].filter((t) => pages.has(t) && !reachedByTabs.has(t));
  assert.deepEqual(unreached, []);
  for (const tool of ["url-tool", "og-checker", "jwt-debugger", "jwt-encoder", "id-generator", "number-base-converter", "hex-ascii", "daylight-saving-time"]) {
    assert.ok(reachedByTabs.has(tool), `${tool} is reached by a tab`);
  }
  assert.deepEqual(problems, []);
});
