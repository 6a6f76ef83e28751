// End-to-end: every page's controls stay apart and in view, in Chromium
// against the real back end.
//
//   node webui/e2e/layout.e2e.mjs PATH/TO/Fennowick [SCREENSHOT_FOLDER]
//
// Opens every tool page at 900×600 and 1400×900, at every text size (half of
// them in the light theme, half in the dark one), and fails when two controls
// (buttons, fields, tabs, links) overlap, when one is cut off by a box that
// does not scroll, or when one pushes the page wider than the window. With a
// folder, it also saves there a screenshot of each page in each theme at each
// window size.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { runE2E } from "./harness.mjs";
import { TEXT_SIZES, openPage, setAppearance, toolPages } from "./pages.mjs";

const VIEWPORTS = [
  { width: 900, height: 600 },
  { width: 1400, height: 900 },
];
const shots = process.argv[3] ?? process.env.FENNOWICK_E2E_SCREENSHOTS ?? null;
if (shots) mkdirSync(shots, { recursive: true });

/** Runs in the page: the controls under `selector` that overlap, are cut off or leave the window. */
function layoutFaults(selector) {
  const CONTROLS = "button, input, select, textarea, a[href], [role=button], [role=tab], [role=switch], [role=radio], [role=checkbox]";
  const faults = [];
  const label = (el) =>
    `${el.tagName.toLowerCase()}"${(el.getAttribute("aria-label") ?? el.getAttribute("title") ?? el.textContent ?? el.getAttribute("placeholder") ?? "").trim().slice(0, 30)}"`;
  const main = document.querySelector(selector);
  const controls = [...main.querySelectorAll(CONTROLS)].filter((el) => {
    if (!el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true }) || el.closest("[aria-hidden=true]")) return false;
    const r = el.getBoundingClientRect();
    return r.width >= 2 && r.height >= 2;
  });
  const visible = new Map();
  for (const el of controls) {
    const r = el.getBoundingClientRect();
    let clip = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
    let scrolled = false;
    for (let a = el.parentElement; a && !scrolled; a = a.parentElement) {
      const cs = getComputedStyle(a);
      if (cs.overflowX === "visible" && cs.overflowY === "visible") continue;
      const box = a.getBoundingClientRect();
      for (const [axis, lo, hi, overflow] of [
        ["x", "left", "right", cs.overflowX],
        ["y", "top", "bottom", cs.overflowY],
      ]) {
        if (overflow === "visible") continue;
        const out = r[lo] < box[lo] - 1 || r[hi] > box[hi] + 1;
        if (!out) continue;
        if (overflow === "hidden" || overflow === "clip") {
          faults.push(`${label(el)} is cut off (${axis}) by ${a.tagName.toLowerCase()}.${a.classList[0] ?? ""}`);
        } else if (a === main && axis === "x") {
          faults.push(`${label(el)} makes the page wider than the window`);
        }
        // Content of a box that scrolls is reached by scrolling it.
        if (overflow === "auto" || overflow === "scroll") scrolled = true;
      }
      clip = {
        left: Math.max(clip.left, box.left),
        top: Math.max(clip.top, box.top),
        right: Math.min(clip.right, box.right),
        bottom: Math.min(clip.bottom, box.bottom),
      };
    }
    if (!scrolled && (r.right > innerWidth + 1 || r.left < -1)) faults.push(`${label(el)} leaves the window`);
    const shown = {
      left: Math.max(r.left, clip.left),
      top: Math.max(r.top, clip.top),
      right: Math.min(r.right, clip.right),
      bottom: Math.min(r.bottom, clip.bottom),
    };
    if (shown.right - shown.left > 1 && shown.bottom - shown.top > 1) visible.set(el, shown);
  }
  const list = [...visible];
  for (let i = 0; i < list.length; i++) {
    const [a, ra] = list[i];
    for (let j = i + 1; j < list.length; j++) {
      const [b, rb] = list[j];
      if (a.contains(b) || b.contains(a)) continue;
      const w = Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left);
      const h = Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top);
      if (w <= 1 || h <= 1) continue;
      // One drawn inside the other (a clear button in a field) is by design.
      const inside = (p, q) => p.left >= q.left - 1 && p.right <= q.right + 1 && p.top >= q.top - 1 && p.bottom <= q.bottom + 1;
      if (inside(ra, rb) || inside(rb, ra)) continue;
      faults.push(`${label(a)} overlaps ${label(b)} by ${Math.round(w)}×${Math.round(h)} px`);
    }
  }
  return faults;
}

await runE2E(
  "layout.e2e.mjs",
  async ({ page, problems, loginUrl }) => {
    await page.goto(loginUrl);
    await page.waitForSelector("[data-testid=tool-grid]");
    const tools = await toolPages(page);
    const failures = [];
    for (const viewport of VIEWPORTS) {
      await page.setViewportSize(viewport);
      for (const [i, fontSize] of TEXT_SIZES.entries()) {
        const theme = i % 2 === 0 ? "light" : "dark";
        await setAppearance(page, { theme, fontSize });
        const step = `${viewport.width}x${viewport.height} ${fontSize} ${theme}`;
        for (const fault of await page.evaluate(layoutFaults, "[data-testid=main]")) failures.push(`${step} grid: ${fault}`);
        for (const tool of tools) {
          await openPage(page, tool);
          for (const fault of await page.evaluate(layoutFaults, "[data-testid=main]")) failures.push(`${step} ${tool}: ${fault}`);
          // One screenshot per page, window size and theme.
          if (shots && (fontSize === "medium" || fontSize === "large"))
            await page.screenshot({ path: join(shots, `${tool}-${viewport.width}x${viewport.height}-${fontSize}-${theme}.png`) });
        }
      }
    }
    if (failures.length) console.error(failures.join("\n"));
    assert.equal(failures.length, 0, `${failures.length} layout faults (listed above)`);
    assert.deepEqual(problems, []);
  },
  { viewport: VIEWPORTS[0] },
);
