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

/** `chars` characters of text a user might paste: runs, blanks, every kind of line end, emoji, right-to-left, lone surrogates, URLs, tokens. */
export function mixedText(chars) {
  const bits = [
    "a".repeat(3000),
    " ".repeat(500),
    "short line\n",
    "windows line\r\n",
    "old mac line\r",
    "👩‍👩‍👧‍👦 🇫🇷 🙂🙃 ",
    "שלום עולם مرحبا بالعالم ",
    "lone \ud800 and \udfff ",
    "https://example.com/a/b?q=x%20y&r=1&s=%E2%9C%93#frag ",
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c ",
    "aGVsbG8gd29ybGQgaGVsbG8gd29ybGQ= ",
    '{"key": [1, 2.5, true, null], "x": "y"}\n',
    "SELECT * FROM t WHERE a = 1;\n",
    "0x1f 255 1010 ",
    "\n\n\t\t",
  ];
  let out = "";
  for (let i = 0; out.length < chars; i++) out += bits[(i * 7) % bits.length];
  return out.slice(0, chars);
}

/** The same amount on one line: no line end at all. */
export function oneLineText(chars) {
  return mixedText(chars).replace(/[\r\n]/g, " ");
}

/**
 * Puts `text` into the field at once, as a paste does: a code editor takes a
 * paste event's text in place of all it holds; a text area or one-line field
 * gets it as its value with one input event (the browser's own editing of an
 * inserted text of many lines takes seconds in a bare text area, which is not
 * the page's work).
 */
export async function pasteInto(page, field, text) {
  if (await field.evaluate((el) => el.classList.contains("cm-content"))) {
    await field.click();
    await page.keyboard.press("Control+A");
  }
  await field.evaluate((el, t) => {
    if (el.classList.contains("cm-content")) {
      const data = new DataTransfer();
      data.setData("text/plain", t);
      el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
      return;
    }
    const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), "value").set;
    setter.call(el, t);
    el.setSelectionRange?.(t.length, t.length);
    el.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "insertFromPaste" }));
  }, text);
}
