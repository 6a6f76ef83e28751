// End-to-end: the print page (/print.html) in Chromium, served by the real
// back end through the development transport: the note it shows, its title
// taken literally, the back end refusing a save from a page that is no print
// window, and the bar left out of print.
//
//   node webui/e2e/print.e2e.mjs PATH/TO/fennowick-dev-test
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { runE2E } from "./harness.mjs";

// A loopback listener that records every request; the print page must send
// it none, and must not leave for it.
const requests = [];
const listener = createServer((req, res) => {
  requests.push(req.url);
  res.writeHead(404, { Connection: "close" }).end();
});
await new Promise((resolve) => listener.listen(0, "127.0.0.1", resolve));
const outside = `http://127.0.0.1:${listener.address().port}`;

await runE2E("print.e2e.mjs", async ({ page, loginUrl }) => {
  await page.goto(loginUrl);
  await page.waitForSelector("[data-testid=sidebar]");
  const origin = new URL(page.url()).origin;

  // Without print data: the stand-in note.
  await page.goto(`${origin}/print.html`);
  await page.waitForFunction(() => document.getElementById("page").textContent !== "");
  assert.equal(await page.title(), "Note");
  assert.equal(await page.textContent("#title"), "Note");
  assert.equal(await page.textContent("#page"), "Nothing to print.");

  // With print data: the title as text, the HTML as given.
  await page.addInitScript(() => {
    window.__FENNOWICK_PRINT__ = {
      title: "<b>Plan</b> & co",
      html: "<h1>Plan</h1><table><thead><tr><th>a</th></tr></thead><tbody><tr><td>1</td></tr></tbody></table>",
    };
  });
  await page.goto(`${origin}/print.html`);
  await page.waitForSelector("#page h1");
  assert.equal(await page.title(), "<b>Plan</b> & co");
  assert.equal(await page.textContent("#title"), "<b>Plan</b> & co");
  assert.equal(await page.locator("#title b").count(), 0);

  // This page is no print window: the back end refuses, the page says so
  // and the button is usable again.
  await page.click("#save");
  await page.waitForFunction(() => document.getElementById("status").textContent !== "");
  assert.equal(await page.textContent("#status"), "Only a print window can save a PDF.");
  assert.equal(await page.getAttribute("#status", "title"), "Only a print window can save a PDF.");
  assert.equal(await page.evaluate(() => document.getElementById("status").classList.contains("error")), true);
  assert.equal(await page.isEnabled("#save"), true);
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("status")).color), "rgb(176, 0, 32)");

  // On paper: no bar, the sheet without its screen margins.
  await page.emulateMedia({ media: "print" });
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector(".bar")).display), "none");
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("page")).paddingLeft), "0px");
  await page.emulateMedia({ media: "screen" });

  // Close: refused by the back end here, so the page closes itself (which a
  // browser ignores for a page it did not open by script); nothing breaks.
  await page.click("#close");
  assert.equal(await page.evaluate(() => document.getElementById("title").textContent), "<b>Plan</b> & co");
  assert.equal(page.isClosed(), false);

  // A note whose every kind of outside load (and a refresh) points at the
  // listener: the page stays, the note's text shows, nothing is requested.
  const at = (name) => `${outside}/${name}`;
  const note = [
    "<p id=words>Outside</p>",
    `<img src="${at("img")}">`,
    `<img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" srcset="${at("srcset")} 2x">`,
    `<picture><source srcset="${at("picture")}"><img src="${at("picture-img")}"></picture>`,
    `<video poster="${at("poster")}" src="${at("video")}"></video><audio src="${at("audio")}"></audio>`,
    `<div style="background-image: url(${at("css-background")})">x</div>`,
    `<style>p { background: url(${at("style-element")}) }</style>`,
    `<link rel="stylesheet" href="${at("link")}"><link rel="prefetch" href="${at("prefetch")}">`,
    `<svg width="4" height="4"><image href="${at("svg-image")}" width="4" height="4"/></svg>`,
    `<iframe src="${at("iframe")}"></iframe><object data="${at("object")}"></object><input type="image" src="${at("input")}">`,
    `<meta http-equiv="refresh" content="0;url=${at("refresh")}">`,
  ].join("");
  const printPage = await page.context().newPage();
  await printPage.addInitScript((html) => {
    window.__FENNOWICK_PRINT__ = { title: "Outside", html };
  }, note);
  await printPage.goto(`${origin}/print.html`, { waitUntil: "load" });
  await printPage.waitForSelector("#page #words");
  // A refresh would leave at once; a reload of the page answers when none did.
  await printPage.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  assert.equal(new URL(printPage.url()).pathname, "/print.html");
  assert.equal(await printPage.locator("#page meta, #page link, #page iframe, #page object, #page style").count(), 0);
  assert.deepEqual(requests, [], "the print page reached the network");
  await printPage.close();
});
listener.close();
