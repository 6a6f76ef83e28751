// What the whole-interface browser tests share: the appearance choices, the
// list of tool pages, opening one page at a time, and the look checks.
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const THEMES = ["light", "dark"];
export const TEXT_SIZES = ["small", "medium", "large", "x-large"];

/** Sets the theme and text size the interface reads at start, and reloads. */
export async function setAppearance(page, { theme, fontSize }) {
  await page.evaluate(
    ([t, s]) => {
      if (t) localStorage.setItem("fennowick-theme", t);
      if (s) localStorage.setItem("fennowick-font-size", s);
    },
    [theme, fontSize],
  );
  await page.reload();
  await page.waitForSelector("[data-testid=tool-grid]");
  if (theme) await page.waitForFunction((t) => document.documentElement.classList.contains(t), theme);
  if (fontSize) await page.waitForFunction((s) => document.documentElement.dataset.fontSize === s, fontSize);
}

/** The ids of the tools that have a page, as the shell lists them. */
export const toolPages = (page) => page.evaluate(() => window.__FENNOWICK_TOOL_PAGES__);

/** Opens a tool as any page would, and waits until its page has loaded. */
export async function openPage(page, tool) {
  await page.evaluate((t) => window.dispatchEvent(new CustomEvent("fennowick:open-tool", { detail: { tool: t } })), tool);
  await page.waitForFunction((t) => {
    const holder = document.querySelector(`[data-tool-page="${t}"]`);
    return holder !== null && holder.querySelector("[data-tool-loading]") === null && holder.childElementCount > 1;
  }, tool);
  // Fonts the page asked for are in place before anything is measured.
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
}

// The checks of how a page looks (layout, contrast, glyphs), which the real
// window's self-test runs too: one file of plain functions, evaluated in the page.
const LOOK_CHECKS = readFileSync(resolve(dirname(fileURLToPath(import.meta.url)), "../../src/platform/gtk/selftest_look.js"), "utf8");

/** Runs the look check `name` (layoutFaults, lowContrast, missingGlyphs, lookFixtureFindings) in the page with `args`. */
export const lookCheck = (page, name, ...args) => page.evaluate(`(() => {\n${LOOK_CHECKS}\nreturn ${name}(...${JSON.stringify(args)});\n})()`);

/** Focuses the field (as a click does) and answers how its focus shows: a visible outline or a shadow, else null. */
export async function focusRing(locator) {
  await locator.click();
  return locator.evaluate((el) => {
    if (document.activeElement !== el) return null;
    const s = getComputedStyle(el);
    const outline = s.outlineStyle !== "none" && parseFloat(s.outlineWidth) > 0 && !/rgba\(.*, 0\)$|transparent/.test(s.outlineColor);
    if (outline) return `outline ${s.outlineStyle} ${s.outlineWidth} ${s.outlineColor}`;
    return s.boxShadow !== "none" ? `shadow ${s.boxShadow}` : null;
  });
}
