// End-to-end: the interface shell in Chromium against the real back end,
// through the development transport.
//
//   node webui/e2e/shell.e2e.mjs PATH/TO/fennowick-dev-test
//
// Navigates by the sidebar, searches, pins and reorders an entry by drag,
// changes the theme and the text size, reloads and finds the choices kept.
import assert from "node:assert/strict";
import { runE2E } from "./harness.mjs";

const pinnedOrder = (page) => page.$$eval("[data-testid=pinned] [data-entry]", (els) => els.map((e) => e.getAttribute("data-entry")));

await runE2E(
  "shell.e2e.mjs",
  async ({ page, problems, loginUrl }) => {
    await page.goto(loginUrl);
    await page.waitForSelector("[data-testid=sidebar]");

    // The first start shows the grid and the default pins.
    await page.waitForSelector("[data-testid=tool-grid]");
    assert.deepEqual(await pinnedOrder(page), ["json-formatter", "api-client", "s3-compatible"]);

    // The grid's own search says so when nothing matches.
    const gridSearch = page.locator("[data-testid=grid-search]");
    await gridSearch.fill("zzzz-nothing");
    await page.locator("[data-testid=tool-grid]").getByText("No tools match.").waitFor();
    await gridSearch.fill("");
    await page.locator("[data-testid=tool-grid] [data-card]").first().waitFor();

    // Search: k8s lists the eight builder tabs under Kubernetes YAML; the
    // fixed entries stay; a search with no match says so.
    const search = page.locator("[data-testid=sidebar-search]");
    await search.fill("k8s");
    const tabs = await page.$$eval("[data-entry=kubernetes-yaml] [data-tab]", (els) => els.map((e) => e.getAttribute("data-tab")));
    assert.equal(tabs.length, 8);
    assert.ok(!tabs.includes("kubectl-cheat-sheet"));
    assert.ok(await page.locator("[data-entry=my-notes]").isVisible());
    // A match among the fixed entries is a match: no "No tools match." under it.
    for (const [text, entry] of [
      ["clock", "calendar-clock"],
      ["time zones", "calendar-clock"],
      ["monitor", "system"],
    ]) {
      await search.fill(text);
      assert.ok(await page.locator(`[data-entry=${entry}]`).isVisible(), text);
      assert.equal(await page.getByText("No tools match.").count(), 0, `"${text}" says nothing matches`);
    }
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

    // Icons: one per sidebar entry, none repeated, and they grow with the text.
    const icons = await page.$$eval("[data-testid=sidebar] [data-entry] > [role=button] [data-icon]", (els) =>
      els.map((e) => ({ name: e.getAttribute("data-icon"), width: e.getBoundingClientRect().width })),
    );
    assert.ok(icons.length > 20);
    assert.equal(new Set(icons.map((i) => i.name)).size, icons.length, JSON.stringify(icons.map((i) => i.name)));
    await page.locator("[data-testid=open-settings]").click();
    await page.getByRole("radio", { name: /Extra large$/ }).click();
    await page.getByRole("button", { name: "Close" }).click();
    const larger = await page.$eval("[data-testid=sidebar] [data-entry] > [role=button] [data-icon]", (e) => e.getBoundingClientRect().width);
    // Large is 1.15 times the normal size, extra large 1.3 times.
    assert.ok(Math.abs(larger / icons[0].width - 1.3 / 1.15) < 0.03, `icons ${icons[0].width} px at large text, ${larger} px at extra large`);

    // At the largest text size the pin star keeps clear of every card's title,
    // and a sidebar entry's hidden pin button takes no room from its label.
    const overlaps = await page.$$eval("[data-card]", (cards) =>
      cards.flatMap((card) => {
        const star = card.querySelector("button[aria-label$='side menu']");
        const title = card.querySelector(".font-medium");
        if (!star || !title) return [];
        const a = star.getBoundingClientRect();
        const range = document.createRange();
        range.selectNodeContents(title);
        const b = range.getBoundingClientRect();
        return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom ? [card.getAttribute("data-card")] : [];
      }),
    );
    assert.deepEqual(overlaps, []);
    const pinWidth = await page.$eval("[data-entry=cron-parser] [data-pin]", (e) => e.getBoundingClientRect().width);
    assert.equal(pinWidth, 0);

    // Reload: choices and pins are kept.
    await page.reload();
    await page.waitForSelector("[data-testid=sidebar]");
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), !wasDark);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.fontSize), "x-large");
    assert.deepEqual(await pinnedOrder(page), ["cron-parser", "json-formatter", "api-client", "s3-compatible"]);
    assert.deepEqual(problems, []);
    console.log("shell end-to-end test passed");
  },
  { viewport: { width: 1200, height: 900 } },
);
