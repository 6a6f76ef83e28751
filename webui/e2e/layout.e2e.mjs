// End-to-end: every page's controls stay apart and in view, in Chromium
// against the real back end.
//
//   [FENNOWICK_E2E_SCREENSHOTS=FOLDER] node webui/e2e/layout.e2e.mjs PATH/TO/fennowick-dev-test
//
// Opens every tool page at 900×600 and 1400×900, at every text size in both
// themes, and fails when two controls
// (buttons, fields, tabs, links) overlap, when one is cut off by a box that
// does not scroll, when one pushes the page wider than the window or the
// page is wider than its main area, when a control shows none of its label,
// when text is cut short with an ellipsis where the page does not allow it,
// when a box that does not scroll cuts text off where the page does not say
// it may (`data-may-clip`),
// when text keeps one size at every text size, or when a character of the
// page or the sidebar shows as an empty box (no font has its glyph). The checks are those of src/platform/gtk/selftest_look.js,
// which the real window runs too; a page of known faults first shows that
// each of them finds what it looks for. With a folder in
// FENNOWICK_E2E_SCREENSHOTS, it also saves there a
// screenshot of each page at each window size, text size and theme.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { runE2E } from "./harness.mjs";
import { TEXT_SIZES, THEMES, lookCheck, openPage, setAppearance, toolPages } from "./pages.mjs";

const VIEWPORTS = [
  { width: 900, height: 600 },
  { width: 1400, height: 900 },
];
// As long as a failed save's message with a path in it.
const LONG_MESSAGE = "Failed to save file: the folder /home/someone/projects/reports/2026/december could not be written; choose another folder.";
const shots = process.env.FENNOWICK_E2E_SCREENSHOTS ?? null;
if (shots) mkdirSync(shots, { recursive: true });

await runE2E(
  "layout.e2e.mjs",
  async ({ page, problems, loginUrl }) => {
    await page.goto(loginUrl);
    await page.waitForSelector("[data-testid=tool-grid]");
    const tools = await toolPages(page);
    const fixture = await lookCheck(page, "lookFixtureFindings");
    assert.ok(
      fixture.overlap.some((f) => /overlaps/.test(f)),
      `overlapping buttons: ${fixture.overlap}`,
    );
    assert.ok(
      fixture.offWindow.some((f) => /leaves the window/.test(f)),
      `a button out of the window: ${fixture.offWindow}`,
    );
    assert.ok(
      fixture.noLabel.some((f) => /shows no label/.test(f)),
      `a button whose label is squeezed out: ${fixture.noLabel}`,
    );
    assert.ok(
      fixture.wide.some((f) => /the page is 300 px wide/.test(f)),
      `content wider than its box: ${fixture.wide}`,
    );
    assert.ok(
      fixture.cut.some((f) => /"Los Angeles" is cut short/.test(f)) && fixture.cut.some((f) => /"= Sunday" runs past its box/.test(f)),
      `a text cut with an ellipsis: ${fixture.cut}`,
    );
    assert.equal(fixture.clip.length, 1, `only the line a fixed height cuts off: ${fixture.clip}`);
    assert.match(fixture.clip[0], /^"Second line" is cut off \(y\) by /);
    assert.deepEqual(fixture.faint, ["faint", "pulse"]);
    assert.deepEqual(fixture.missing, ["U+0378"]);
    const failures = [];
    let characters = 0;
    const glyphFaults = async (where, selector) => {
      const { found, measured } = await lookCheck(page, "missingGlyphs", selector);
      characters += measured;
      for (const f of found) failures.push(`${where}: ${f.code} "${f.char}" has no glyph in ${f.font} (${f.where})`);
    };
    // The font sizes of each page's texts at the smallest and largest text size.
    const sizes = new Map();
    for (const viewport of VIEWPORTS) {
      await page.setViewportSize(viewport);
      for (const [fontSize, theme] of TEXT_SIZES.flatMap((size) => THEMES.map((t) => [size, t]))) {
        await setAppearance(page, { theme, fontSize });
        const step = `${viewport.width}x${viewport.height} ${fontSize} ${theme}`;
        for (const fault of await lookCheck(page, "layoutFaults", "[data-testid=main]")) failures.push(`${step} grid: ${fault}`);
        await glyphFaults(`${step} grid`, "[data-testid=sidebar], [data-testid=main]");
        for (const tool of tools) {
          await openPage(page, tool);
          for (const fault of await lookCheck(page, "layoutFaults", "[data-testid=main]")) failures.push(`${step} ${tool}: ${fault}`);
          if ((fontSize === "small" || fontSize === "x-large") && theme === "light")
            sizes.set(`${viewport.width} ${fontSize} ${tool}`, await lookCheck(page, "textSizes", "[data-testid=main]"));
          if (fontSize === "medium" && theme === "light") await glyphFaults(`${step} ${tool}`, "[data-testid=main]");
          // One screenshot per page, window size, text size and theme.
          if (shots) await page.screenshot({ path: join(shots, `${tool}-${viewport.width}x${viewport.height}-${fontSize}-${theme}.png`) });
        }
      }
    }
    // Text that keeps its size whatever the text size setting.
    for (const viewport of VIEWPORTS) {
      for (const tool of tools) {
        const small = sizes.get(`${viewport.width} small ${tool}`) ?? {};
        const large = sizes.get(`${viewport.width} x-large ${tool}`) ?? {};
        for (const [where, at] of Object.entries(large)) {
          const before = small[where];
          if (before && before.length === at.length && at.every((px, i) => px <= before[i]))
            failures.push(`${viewport.width}px ${tool}: text in ${where} stays at ${at[0]} px at every text size`);
        }
      }
    }
    // A status line that tells of a save or a failure grows to hold a message
    // of several lines, in the smallest window at the largest text size.
    await page.setViewportSize(VIEWPORTS[0]);
    await setAppearance(page, { theme: "light", fontSize: "x-large" });
    for (const tool of ["json-formatter", "base64-image-converter", "text-diff", "text-dedup-sort"]) {
      await openPage(page, tool);
      const lines = await page.evaluate((message) => {
        const found = [...document.querySelectorAll("[data-testid=main] [data-status-line]")];
        for (const line of found) line.append(Object.assign(document.createElement("span"), { className: "long-message", textContent: message }));
        return found.length;
      }, LONG_MESSAGE);
      assert.ok(lines > 0, `${tool} shows no status line`);
      for (const fault of await lookCheck(page, "layoutFaults", "[data-testid=main]")) failures.push(`${tool} with a long message: ${fault}`);
      await page.evaluate(() => document.querySelectorAll("[data-testid=main] .long-message").forEach((s) => s.remove()));
    }
    assert.ok(characters > 0, "no character outside ASCII was drawn");
    if (failures.length) console.error(failures.join("\n"));
    assert.equal(failures.length, 0, `${failures.length} layout faults (listed above)`);
    assert.deepEqual(problems, []);
  },
  { viewport: VIEWPORTS[0] },
);
