// End-to-end: text contrast in both themes, in Chromium against the real back
// end.
//
//   node webui/e2e/contrast.e2e.mjs PATH/TO/Fennowick
//
// In the light and the dark theme, every text on the grid, the sidebar and
// every tool page (with its sample loaded where it has one), the values and
// placeholders of its fields, the editors' syntax tokens, their active-line
// gutter, the SQL completion list and the settings dialog must reach 4.5:1
// against what is drawn behind them. Text over an image or a gradient, in
// colours set inline (the user's own colours) and of disabled controls is not
// measured.
import assert from "node:assert/strict";
import { runE2E } from "./harness.mjs";
import { THEMES, openPage, setAppearance, toolPages } from "./pages.mjs";

const MINIMUM = 4.5;

/** Runs in the page: every text under `selector` whose contrast is below `minimum`, and how many were measured. */
function lowContrast([selector, minimum]) {
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 1;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  // Any CSS colour (rgb, oklch, color-mix results) as [r, g, b, a].
  const rgba = (css) => {
    ctx.clearRect(0, 0, 1, 1);
    ctx.fillStyle = "#000";
    ctx.fillStyle = css;
    ctx.fillRect(0, 0, 1, 1);
    const d = ctx.getImageData(0, 0, 1, 1).data;
    return [d[0], d[1], d[2], d[3] / 255];
  };
  const over = ([r, g, b, a], [R, G, B]) => [r * a + R * (1 - a), g * a + G * (1 - a), b * a + B * (1 - a)];
  const lum = (c) => {
    const [r, g, b] = c.map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => {
    const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  // The colour behind an element, its ancestors' backgrounds laid over the
  // page; null when an image or gradient is among them.
  const behind = (el) => {
    const layers = [];
    let opacity = 1;
    for (let n = el; n; n = n.parentElement) {
      const cs = getComputedStyle(n);
      opacity *= Number(cs.opacity);
      if (cs.backgroundImage !== "none") return null;
      const c = rgba(cs.backgroundColor);
      if (c[3] > 0 && layers.every((l) => l[3] < 1)) layers.push(c);
    }
    let color = [255, 255, 255];
    for (const layer of layers.reverse()) color = over(layer, color);
    return { color, opacity };
  };
  const name = (el) => {
    const parts = [];
    for (let n = el; n && parts.length < 4; n = n.parentElement) {
      const id = n.getAttribute("data-testid") ?? n.getAttribute("aria-label");
      parts.unshift(n.tagName.toLowerCase() + (id ? `[${id}]` : n.classList[0] ? `.${n.classList[0]}` : ""));
    }
    return parts.join(" > ");
  };
  const found = [];
  let measured = 0;
  const check = (el, text, colorCss) => {
    if (!el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) return;
    if (el.closest(":disabled, [aria-disabled=true], [data-tool-loading]")) return;
    // Colours set inline are the user's own (colour samples, palette swatches,
    // previews of their CSS), not the interface's.
    for (let n = el; n; n = n.parentElement) if (n.style?.color || n.style?.background || n.style?.backgroundColor) return;
    const rect = el.getBoundingClientRect();
    if (rect.width === 0 || rect.height === 0) return;
    const back = behind(el);
    if (!back) return;
    const fg = rgba(colorCss);
    fg[3] *= back.opacity;
    const value = ratio(over(fg, back.color), back.color);
    measured++;
    if (value < minimum) {
      found.push({ text: text.trim().slice(0, 40), ratio: Number(value.toFixed(2)), color: colorCss, where: name(el) });
    }
  };
  for (const root of document.querySelectorAll(selector)) {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const el = node.parentElement;
      if (!el || !node.textContent.trim() || el.closest("option, script, style, select, textarea, svg")) continue;
      check(el, node.textContent, getComputedStyle(el).color);
    }
    for (const field of root.querySelectorAll("input, textarea, select")) {
      if (/^(checkbox|radio|range|color|file|hidden)$/.test(field.type)) continue;
      if (field.tagName === "SELECT") {
        check(field, field.selectedOptions[0]?.textContent ?? "", getComputedStyle(field).color);
      } else if (field.value) {
        check(field, field.value, getComputedStyle(field).color);
      } else if (field.placeholder) {
        check(field, field.placeholder, getComputedStyle(field, "::placeholder").color);
      }
    }
  }
  return { found, measured };
}

const measure = (page, selector) => page.evaluate(lowContrast, [selector, MINIMUM]);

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
