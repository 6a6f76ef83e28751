// End-to-end: text contrast in both themes, in Chromium against the real back
// end.
//
//   node webui/e2e/contrast.e2e.mjs PATH/TO/fennowick-dev-test
//
// In the light and the dark theme, every text on the grid, the sidebar and
// every tool page (with its sample loaded where it has one), the values and
// placeholders of its fields, the editors' syntax tokens, their active-line
// gutter, the SQL completion list and the settings dialog must reach 4.5:1
// against what is drawn behind them. Text over an image or a gradient, in
// colours set inline (the user's own colours) and of disabled controls is not
// measured. The measure is that of src/platform/gtk/selftest_look.js, which
// the real window runs too.
import assert from "node:assert/strict";
import { runE2E } from "./harness.mjs";
import { THEMES, lookCheck, openPage, setAppearance, toolPages } from "./pages.mjs";

const MINIMUM = 4.5;

const measure = (page, selector) => lookCheck(page, "lowContrast", selector, MINIMUM);

await runE2E(
  "contrast.e2e.mjs",
  async ({ page, problems, loginUrl }) => {
    await page.goto(loginUrl);
    await page.waitForSelector("[data-testid=tool-grid]");
    const tools = await toolPages(page);
    const failures = [];
    const note = (where, { found }) => found.forEach((f) => failures.push({ where, ...f }));

    for (const theme of THEMES) {
      await setAppearance(page, { theme });
      // Native controls (drop-down lists, number fields, scroll bars) follow the theme.
      assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), theme);
      note(`${theme} grid`, await measure(page, "[data-testid=sidebar], [data-testid=main]"));
      await page.locator("[data-testid=open-settings]").click();
      await page.getByRole("button", { name: "Close" }).waitFor();
      note(`${theme} settings`, await measure(page, "[role=dialog]"));
      await page.getByRole("button", { name: "Close" }).click();

      for (const tool of tools) {
        await openPage(page, tool);
        const sample = page.locator("[data-testid=main] button", { hasText: /^Sample$/ }).first();
        if (await sample.count()) await sample.click();
        note(`${theme} ${tool}`, await measure(page, "[data-testid=main]"));
      }

      // Editor tokens: formatted samples in three languages colour their
      // tokens, and each colour is measured.
      for (const tool of ["json-formatter", "sql-formatter", "js-formatter"]) {
        await openPage(page, tool);
        await page
          .locator("[data-testid=main] button", { hasText: /^Sample$/ })
          .first()
          .click();
        await page.waitForFunction(() => document.querySelectorAll(".cm-line span[class]").length > 5);
        const tokens = await page.$$eval(".cm-line span[class]", (spans) => new Set(spans.map((s) => getComputedStyle(s).color)).size);
        assert.ok(tokens >= 3, `${theme} ${tool}: ${tokens} token colours`);
        const { measured } = await measure(page, ".cm-content");
        assert.ok(measured > 5, `${theme} ${tool}: ${measured} editor texts measured`);
      }

      // The active line's gutter and the SQL completion list.
      await openPage(page, "sql-formatter");
      const input = page.locator("[data-testid=main] .cm-content[aria-label=Input]");
      await input.click();
      await page.keyboard.press("Control+End");
      await page.keyboard.type("\nSELECT * FROM orders WHERE st");
      await page.keyboard.press("Control+Space");
      await page.waitForSelector(".cm-tooltip-autocomplete li[aria-selected]");
      const popup = await measure(page, ".cm-tooltip-autocomplete");
      assert.ok(popup.measured > 0, "the completion list was measured");
      note(`${theme} sql completion`, popup);
      note(`${theme} active line gutter`, await measure(page, ".cm-activeLineGutter"));
      // The active line's number is measured against its own gutter colour,
      // which in the dark theme must not be a light box.
      const gutter = await page.$eval(".cm-activeLineGutter", (e) => getComputedStyle(e).backgroundColor);
      if (theme === "dark") assert.notEqual(gutter, "rgb(226, 242, 255)", "the active line's gutter in the dark theme");
      await page.keyboard.press("Escape");
    }
    if (failures.length) console.error(JSON.stringify(failures, null, 1));
    assert.equal(failures.length, 0, `${failures.length} texts below ${MINIMUM}:1 (listed above)`);
    assert.deepEqual(problems, []);
  },
  { viewport: { width: 1400, height: 900 } },
);
