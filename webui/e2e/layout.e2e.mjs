// End-to-end: every page's controls stay apart and in view, in Chromium
// against the real back end.
//
//   node webui/e2e/layout.e2e.mjs PATH/TO/Fennowick [SCREENSHOT_FOLDER]
//
// Opens every tool page at 900×600 and 1400×900, at every text size (half of
// them in the light theme, half in the dark one), and fails when two controls
// (buttons, fields, tabs, links) overlap, when one is cut off by a box that
// does not scroll, when one pushes the page wider than the window, or when a
// character of the page or the sidebar shows as an empty box (no font has
// its glyph). The checks are those of src/platform/gtk/selftest_look.js,
// which the real window runs too; a page of known faults first shows that
// each of them finds what it looks for. With a folder, it also saves there a
// screenshot of each page in each theme at each window size.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { runE2E } from "./harness.mjs";
import { TEXT_SIZES, lookCheck, openPage, setAppearance, toolPages } from "./pages.mjs";

const VIEWPORTS = [
  { width: 900, height: 600 },
  { width: 1400, height: 900 },
];
const shots = process.argv[3] ?? process.env.FENNOWICK_E2E_SCREENSHOTS ?? null;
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
    assert.deepEqual(fixture.faint, ["faint", "pulse"]);
    assert.deepEqual(fixture.missing, ["U+0378"]);
    const failures = [];
    let characters = 0;
    const glyphFaults = async (where, selector) => {
      const { found, measured } = await lookCheck(page, "missingGlyphs", selector);
      characters += measured;
      for (const f of found) failures.push(`${where}: ${f.code} "${f.char}" has no glyph in ${f.font} (${f.where})`);
    };
    for (const viewport of VIEWPORTS) {
      await page.setViewportSize(viewport);
      for (const [i, fontSize] of TEXT_SIZES.entries()) {
        const theme = i % 2 === 0 ? "light" : "dark";
        await setAppearance(page, { theme, fontSize });
        const step = `${viewport.width}x${viewport.height} ${fontSize} ${theme}`;
        for (const fault of await lookCheck(page, "layoutFaults", "[data-testid=main]")) failures.push(`${step} grid: ${fault}`);
        await glyphFaults(`${step} grid`, "[data-testid=sidebar], [data-testid=main]");
        for (const tool of tools) {
          await openPage(page, tool);
          for (const fault of await lookCheck(page, "layoutFaults", "[data-testid=main]")) failures.push(`${step} ${tool}: ${fault}`);
          if (fontSize === "medium") await glyphFaults(`${step} ${tool}`, "[data-testid=main]");
          // One screenshot per page, window size and theme.
          if (shots && (fontSize === "medium" || fontSize === "large"))
            await page.screenshot({ path: join(shots, `${tool}-${viewport.width}x${viewport.height}-${fontSize}-${theme}.png`) });
        }
      }
    }
    assert.ok(characters > 0, "no character outside ASCII was drawn");
    if (failures.length) console.error(failures.join("\n"));
    assert.equal(failures.length, 0, `${failures.length} layout faults (listed above)`);
    assert.deepEqual(problems, []);
  },
  { viewport: VIEWPORTS[0] },
);
