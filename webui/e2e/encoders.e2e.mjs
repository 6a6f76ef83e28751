// End-to-end: the random password, identifier, Base64, URL, number base,
// hex-text, string utility and placeholder text pages in Chromium against
// the real back end.
//
//   node webui/e2e/encoders.e2e.mjs PATH/TO/fennowick-dev-test
//
// The development transport has no display, so no system clipboard: the
// page's clipboard plugin calls are answered by an in-page clipboard the test
// can read and write. The page's clock is Playwright's, so the 30-second
// clean-up runs without waiting.
import assert from "node:assert/strict";
import { runE2E, WAIT } from "./harness.mjs";
import { focusRing } from "./pages.mjs";

const LONG = WAIT;

/** Opens a tool through the sidebar search: its tab, or its group when it has none. */
async function openTool(page, tool, search, title) {
  const field = page.locator("[data-testid=sidebar-search]");
  await field.fill(search);
  const tab = page.locator(`[data-tab=${tool}]`);
  if ((await tab.count()) > 0) await tab.first().click();
  else await page.locator("[data-testid=sidebar]").getByText(title, { exact: true }).first().click();
  await field.fill("");
  await page.locator(`[data-tool-page=${tool}]`).waitFor({ timeout: LONG });
}

async function chooseSample(page, name) {
  await page.getByRole("button", { name: "Samples" }).first().click();
  await page.getByRole("menuitem", { name: new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}`) }).click();
}

const rowValue = (page, label) => page.locator(`[data-row="${label}"] [data-value]`).first().innerText();

async function waitFor(what, check) {
  const deadline = Date.now() + LONG;
  let last;
  while (Date.now() < deadline) {
    last = await check();
    if (last === true) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${what}: ${JSON.stringify(last)}`);
}

/** Pastes `text` as it is into the field or editor `selector`, over its whole text. */
async function pasteInto(page, selector, text) {
  await page.evaluate(
    ([sel, pasted]) => {
      const data = new DataTransfer();
      data.setData("text/plain", pasted);
      const input = document.querySelector(sel);
      input.focus();
      if (input instanceof HTMLTextAreaElement) input.select();
      else document.execCommand("selectAll");
      input.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    },
    [selector, text],
  );
}

const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);

await runE2E("encoders.e2e.mjs", async ({ page, problems, loginUrl }) => {
  await page.clock.install();
  await page.addInitScript(() => {
    // An in-page system clipboard for the clipboard plugin's text calls.
    let board = "";
    window.__testClipboard = { read: () => board, write: (t) => void (board = t) };
    const define = Object.defineProperty;
    Object.defineProperty = function (target, key, descriptor) {
      if (target === window && key === "__FENNOWICK_IPC__" && descriptor?.value) {
        const ipc = descriptor.value;
        const invoke = (cmd, args, options) => {
          if (cmd === "plugin:clipboard-manager|read_text") return Promise.resolve(board);
          if (cmd === "plugin:clipboard-manager|write_text") {
            board = args.text;
            return Promise.resolve(null);
          }
          return ipc.invoke(cmd, args, options);
        };
        descriptor = { ...descriptor, value: Object.freeze({ ...ipc, invoke }) };
      }
      return define.call(this, target, key, descriptor);
    };
  });
  const clip = () => page.evaluate(() => window.__testClipboard.read());
  await page.goto(loginUrl);
  await page.waitForSelector("[data-testid=sidebar]");

  // Random passwords: the strength of the defaults, a preset, and a copied
  // value masked and taken off the clipboard after 30 s.
  await openTool(page, "random-generator", "random", "Random Passwords");
  const stringCard = page.getByRole("region", { name: "Random string" });
  assert.match(await page.locator("[data-testid=string-meter]").innerText(), /^Very strong\s*i?\s*89 bits · 16 characters · time to crack: /);
  assert.match(await page.locator("[data-testid=phrase-meter]").innerText(), /Strong\s*i?\s*71 bits · time to crack: /);
  await stringCard.getByLabel("Preset").selectOption("6-digit PIN");
  await page.locator("[data-testid=string-meter]").getByText("Very weak").waitFor();
  assert.match(await page.locator("[data-testid=string-meter]").innerText(), /20 bits · 6 characters · time to crack: less than a second/);
  const pins = await stringCard.locator("[data-result] [data-value]").allInnerTexts();
  assert.equal(pins.length, 8);
  for (const pin of pins) assert.match(pin, /^\d{6}$/);
  await stringCard.getByLabel("Preset").selectOption("Long password (24)");
  const first = (await stringCard.locator('[data-result="0"] [data-value]').innerText()).trim();
  assert.equal(first.length, 24);
  await stringCard.locator('[data-result="0"]').getByRole("button", { name: "Copy" }).click();
  await stringCard.locator('[data-result="0"]').getByRole("button", { name: "Copied last. Copy again" }).waitFor();
  assert.equal(await clip(), first);
  assert.equal((await stringCard.locator('[data-result="0"] [data-value]').innerText()).trim(), `${first.slice(0, 3)}${"•".repeat(18)}${first.slice(-3)}`);
  await page.clock.runFor(29_000);
  assert.equal(await clip(), first);
  await page.clock.runFor(1_500);
  await waitFor("the clipboard is cleared", async () => (await clip()) === "" || (await clip()));
  // Copying and then copying something else: the other text stays.
  const second = (await stringCard.locator('[data-result="1"] [data-value]').innerText()).trim();
  await stringCard.locator('[data-result="1"]').getByRole("button", { name: "Copy" }).click();
  await waitFor("the second value is copied", async () => (await clip()) === second || (await clip()));
  await page.evaluate(() => window.__testClipboard.write("something else"));
  await page.clock.runFor(31_000);
  assert.equal(await clip(), "something else");
  // A symbol set of look-alikes only: the symbols drop out of the total and
  // the meter; with every count at 0 there is nothing to generate.
  await stringCard.getByLabel("Preset").selectOption("Strong password (16)");
  await stringCard.getByLabel("Symbol set").fill("|'`");
  await stringCard.getByText("Total: 13 characters").waitFor();
  assert.match(await page.locator("[data-testid=string-meter]").innerText(), / · 13 characters · /);
  for (const name of ["Lowercase", "Uppercase", "Numbers", "Symbols"]) await stringCard.getByLabel(name, { exact: true }).fill("0");
  await stringCard.getByText("Total: 0 characters").waitFor();
  assert.equal(await stringCard.getByRole("button", { name: "Generate" }).isDisabled(), true);
  // Nothing generated is stored; the settings are.
  const keys = await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith("fennowick-random-generator")));
  assert.ok(keys.includes("fennowick-random-generator-stringSpec"), keys.join());
  for (const k of keys) assert.ok(!(await stored(page, k)).includes(first), k);

  // Identifiers: a batch of UUID v4, then v7, and the inspector on a sample
  // and on a lower-case ULID.
  await openTool(page, "id-generator", "uuid", "UUID / ULID / NanoID");
  await page.getByText(/^5 ids · 122 random bits/).waitFor({ timeout: LONG });
  for (const id of (await page.getByLabel("Ids", { exact: true }).inputValue()).split("\n"))
    assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  await page.getByRole("radio", { name: "UUID v7" }).click();
  await page.getByText(/^5 ids · Unix milliseconds first/).waitFor();
  for (const id of (await page.getByLabel("Ids", { exact: true }).inputValue()).split("\n")) assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab]/);
  assert.ok(await focusRing(page.getByLabel("Ids", { exact: true })), "the list of ids shows no focus ring");
  await chooseSample(page, "UUID v1");
  await page.locator("[data-field=Node] [data-value]").getByText("9f:6b:de:ce:d8:46").waitFor();
  assert.equal(await page.locator("[data-field=Timestamp] [data-value]").innerText(), "2022-02-22T19:22:22.000Z");
  await page.getByLabel("UUID or ULID").fill("01jaz6m3q8x4v2k9t5r7n1p0wd");
  await page.locator("[data-field=Timestamp] [data-value]").getByText("2024-10-24T12:04:34.664Z").waitFor();
  assert.equal(await page.locator("[data-field=Canonical] [data-value]").innerText(), "01JAZ6M3Q8X4V2K9T5R7N1P0WD");

  // Base64 text: encode, swap to decode, and a credential that is not stored.
  await openTool(page, "base64-converter", "base64", "Base64 Text Converter");
  const input = page.locator(".cm-content[aria-label=Input]");
  const outputText = () => page.locator(".cm-content[aria-label=Output]").innerText();
  await input.click();
  await page.keyboard.insertText("é");
  await waitFor("é is encoded", async () => (await outputText()) === "w6k=" || (await outputText()));
  await page.getByRole("button", { name: "Use the output as the input" }).click();
  await waitFor("w6k= is decoded", async () => (await outputText()) === "é" || (await outputText()));
  assert.equal(await page.getByRole("radio", { name: "Base64 → Text" }).getAttribute("aria-checked"), "true");
  await input.click();
  await page.keyboard.press("Control+A");
  await page.keyboard.insertText("//4=");
  await page.getByText("Invalid Base64 input").waitFor({ timeout: LONG });
  await page.keyboard.press("Control+A");
  await page.keyboard.insertText("YWRtaW46czNjcmV0IQ==");
  await waitFor("the credential is decoded", async () => (await outputText()) === "admin:s3cret!" || (await outputText()));
  await page.locator("[data-testid=credential-notice]").waitFor();
  await waitFor("the credential is not stored", async () => {
    const [i, o] = [await stored(page, "fennowick-base64-converter-input"), await stored(page, "fennowick-base64-converter-output")];
    return (i === '""' && o === '""') || [i, o];
  });
  await page.getByRole("button", { name: "Save it anyway" }).click();
  await waitFor(
    "the credential is stored when asked",
    async () =>
      (await stored(page, "fennowick-base64-converter-input")) === '"YWRtaW46czNjcmV0IQ=="' || (await stored(page, "fennowick-base64-converter-input")),
  );

  // Base64 image: the SVG sample decodes to a picture; a data URL in the raw
  // format is refused.
  await openTool(page, "base64-image-converter", "base64", "Base64 Image Converter");
  await chooseSample(page, "SVG");
  await page.locator("[data-testid=image-preview] img").waitFor({ timeout: LONG });
  assert.ok(await page.locator("[data-testid=image-preview] img").evaluate((img) => img.complete && img.naturalWidth > 0));
  await page.getByRole("radio", { name: "Raw string" }).click();
  await page.getByText("Raw Base64 expected. Remove the data URL prefix (data:image/...;base64,)").first().waitFor({ timeout: LONG });
  await page.getByRole("button", { name: "Clear the input" }).click();
  await chooseSample(page, "PNG");
  await page.locator("[data-testid=image-preview] img").waitFor({ timeout: LONG });
  assert.equal(await page.locator("[data-testid=image-size]").innerText(), "251 B");

  // URL: the presigned sample's parameters, an edit rebuilt with +, and the
  // signature kept out of storage.
  await openTool(page, "url-tool", "url", "URL Encode/Parse");
  await chooseSample(page, "S3 presigned URL");
  await page.getByText("6 query parameters").waitFor();
  await page.locator("[data-testid=credential-notice]").waitFor();
  await waitFor(
    "the signed URL is not stored",
    async () => (await stored(page, "fennowick-url-tool-input")) !== null && !(await stored(page, "fennowick-url-tool-input")).includes("X-Amz-Signature"),
  );
  await chooseSample(page, "Campaign link");
  assert.equal(await page.getByLabel("Parameter 4 value").inputValue(), "hero banner");
  await page.getByLabel("Parameter 4 value").fill("x y");
  assert.match(await page.locator("[data-testid=rebuilt-url]").innerText(), /&utm_content=x\+y$/);
  await page.getByRole("button", { name: "Use", exact: true }).click();
  assert.match(await page.getByLabel("Input", { exact: true }).inputValue(), /utm_content=x\+y$/);
  await page.getByLabel("Input", { exact: true }).fill("a b&c");
  assert.equal(await rowValue(page, "Form encoded"), "a+b%26c");
  await page.getByText("Not a URL with a scheme (https://…), so there are no parts to show. Encoding still works.").waitFor();
  assert.ok(await focusRing(page.getByLabel("Input", { exact: true })), "the URL input shows no focus ring");

  // Number bases and hex text.
  await openTool(page, "number-base-converter", "number", "Number Base Converter");
  await page.getByLabel("Number", { exact: true }).fill("-0xff");
  assert.equal(await rowValue(page, "16-bit"), "0xFF01");
  assert.equal(await page.locator("[data-row='8-bit']").count(), 0);
  await page.getByLabel("Number", { exact: true }).fill("12a");
  await page.getByRole("radio", { name: "Dec" }).click();
  await page.getByText('"a" is not a base-10 digit.').waitFor();
  await openTool(page, "hex-ascii", "hex", "Hex ↔ Text");
  await chooseSample(page, "Hex bytes");
  assert.equal(await rowValue(page, "Text (UTF-8)"), '{"status":"ok"}');
  assert.match(
    await page.locator("[data-testid=hex-dump]").innerText(),
    /^00000000 {2}7b 22 73 74 61 74 75 73 {2}22 3a 22 6f 6b 22 7d\s+\|\{"status":"ok"}\|$/,
  );
  await page.getByRole("radio", { name: "Text → Hex" }).click();
  assert.equal(await page.getByLabel("Input", { exact: true }).inputValue(), '{"status":"ok"}');
  assert.equal(await rowValue(page, "Spaced"), "7b 22 73 74 61 74 75 73 22 3a 22 6f 6b 22 7d");
  assert.ok(await focusRing(page.getByLabel("Input", { exact: true })), "the Hex input shows no focus ring");

  // String utilities: the hidden characters found and cleaned.
  await openTool(page, "string-utilities", "case", "String Utilities");
  await chooseSample(page, "Hidden characters");
  await page.getByText("1 invisible · 1 unusual space · 3 look-alike").waitFor();
  await page.getByRole("button", { name: "Clean 5 characters" }).click();
  await page.getByText("No hidden or look-alike characters").waitFor();
  assert.equal(await page.getByLabel("Input", { exact: true }).inputValue(), 'export AWS_REGION="eu-west-1"\nbucket=my-backup logs');
  await page.getByLabel("Input", { exact: true }).fill("a");
  await page.getByText("1 character · 1 word · 1 line · 1 UTF-8 byte · 0 white spaces", { exact: true }).waitFor();
  await page.getByLabel("Input", { exact: true }).fill("XMLHttpRequest parser_v2");
  assert.equal(await rowValue(page, "camelCase"), "xmlHttpRequestParserV2");
  assert.ok(await focusRing(page.getByLabel("Input", { exact: true })), "the String utilities input shows no focus ring");

  // Line ends: CR LF and a lone CR keep their bytes, pasted or opened, and an
  // edit elsewhere in the text leaves them as they are.
  await openTool(page, "base64-converter", "base64", "Base64 Text Converter");
  await page.getByRole("radio", { name: "Text → Base64" }).click();
  await pasteInto(page, ".cm-content[aria-label=Input]", "a\r\nb\rc");
  await waitFor("pasted CR LF and CR are encoded", async () => (await outputText()) === "YQ0KYg1j" || (await outputText()));
  const chosen = page.waitForEvent("filechooser");
  await page.getByRole("button", { name: "Open a text file" }).click();
  await (await chosen).setFiles({ name: "crlf.txt", mimeType: "text/plain", buffer: Buffer.from("a\r\nb\r\n") });
  await waitFor("an opened CR LF file is encoded", async () => (await outputText()) === "YQ0KYg0K" || (await outputText()));
  await openTool(page, "hex-ascii", "hex", "Hex ↔ Text");
  await page.getByRole("radio", { name: "Text → Hex" }).click();
  await pasteInto(page, "textarea[aria-label=Input]", "a\r\nb\rc");
  await waitFor("pasted CR LF and CR in hex", async () => (await rowValue(page, "Spaced")) === "61 0d 0a 62 0d 63" || (await rowValue(page, "Spaced")));
  await page.getByLabel("Input", { exact: true }).press("End");
  await page.keyboard.type("d");
  await waitFor("typing keeps the CRs", async () => (await rowValue(page, "Spaced")) === "61 0d 0a 62 0d 63 64" || (await rowValue(page, "Spaced")));
  await openTool(page, "url-tool", "url", "URL Encode/Parse");
  await pasteInto(page, "textarea[aria-label=Input]", "a\r\nb");
  await waitFor("a pasted CR LF is URL encoded", async () => (await rowValue(page, "Form encoded")) === "a%0D%0Ab" || (await rowValue(page, "Form encoded")));
  await openTool(page, "string-utilities", "case", "String Utilities");
  await pasteInto(page, "textarea[aria-label=Input]", "a\r\nb");
  await page.getByText("1 control").waitFor();
  await page.getByRole("button", { name: "Clean 1 character" }).click();
  await page.getByText("No hidden or look-alike characters").waitFor();

  // Lorem ipsum: three classic words, then the HTML sample.
  await openTool(page, "lorem-ipsum", "lorem", "Lorem Ipsum");
  await page.getByRole("radio", { name: "Words" }).click();
  await page.getByLabel("How many").fill("3");
  await page.locator("[data-testid=lorem-output]").getByText("Lorem ipsum dolor", { exact: true }).waitFor();
  await chooseSample(page, "HTML paragraphs");
  const html = await page.locator("[data-testid=lorem-output]").innerText();
  assert.equal(html.split("\n").length, 3);
  for (const line of html.split("\n")) assert.match(line, /^<p>.+<\/p>$/);

  assert.deepEqual(problems, []);
});
