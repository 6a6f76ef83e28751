// End-to-end: the colour picker, the QR code maker and reader, TOTP codes and
// the JWT decoder and encoder in Chromium against the real back end.
//
//   node webui/e2e/codetools.e2e.mjs PATH/TO/fennowick-dev-test
//
// Each page opens and does its job; afterwards no secret that went through
// them (TOTP secrets, Wi-Fi passwords, 2FA links, tokens, keys) is found in
// web storage, IndexedDB, the key-value store or the database file itself.
import assert from "node:assert/strict";
import { createHmac } from "node:crypto";
import { existsSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { readUntil, runE2E, WAIT, webui } from "./harness.mjs";
import { focusRing } from "./pages.mjs";

const QRCode = createRequire(join(webui, "package.json"))("qrcode");
const LONG = WAIT;
const TOTP_SECRET = "QKR7TWZ2NHLB5VCX";

/** Opens a tool through the sidebar search and its tab. */
async function openTab(page, tool, search) {
  const field = page.locator("[data-testid=sidebar-search]");
  await field.fill(search);
  await page.locator(`[data-tab=${tool}]`).first().click();
  await field.fill("");
}

async function sample(page, name) {
  await page.getByRole("button", { name: "Samples ▾" }).first().click();
  await page.getByRole("menuitem", { name: new RegExp(`^${name.replace(/[()]/g, "\\$&")}`) }).click();
}

const text = (page, testId) => page.locator(`[data-testid=${testId}]`).first().innerText();

async function waitText(page, testId, predicate, what) {
  return readUntil(
    page,
    () => text(page, testId).catch(() => ""),
    predicate,
    (last) => new Error(`${what}: ${testId} shows ${JSON.stringify(last)}`),
    LONG,
  );
}

/** The TOTP codes of the steps around now, as RFC 6238 computes them. */
function totpAround(secretBase32) {
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  let bits = "";
  for (const c of secretBase32) bits += alphabet.indexOf(c).toString(2).padStart(5, "0");
  const key = Buffer.from(bits.match(/.{8}/g).map((b) => parseInt(b, 2)));
  const step = Math.floor(Date.now() / 30000);
  return [step - 1, step, step + 1].map((s) => {
    const counter = Buffer.alloc(8);
    counter.writeBigUInt64BE(BigInt(s));
    const mac = createHmac("sha1", key).update(counter).digest();
    const offset = mac[mac.length - 1] & 15;
    return String((mac.readUInt32BE(offset) & 0x7fffffff) % 1e6).padStart(6, "0");
  });
}

await runE2E("codetools.e2e.mjs", async ({ page, problems, loginUrl, home }) => {
  await page.goto(loginUrl);
  await page.waitForSelector("[data-testid=sidebar]");
  const secrets = [TOTP_SECRET, "quiet-meadow-river", "harbor-lamp7", "otpauth://"];

  // Colour picker, from the catalogue: notations, an unreadable colour, shades.
  await page.locator("[data-testid=all-tools]").click();
  await page.locator("[data-testid=grid-search]").fill("Color Picker");
  await page.locator("[data-card]").first().click();
  await page.getByLabel("Color", { exact: true }).fill("rgb(234 88 12 / 0.8)");
  assert.equal(await waitText(page, "notation-HEX", (t) => t === "#EA580CCC", "HEX"), "#EA580CCC");
  assert.equal(await text(page, "notation-RGB"), "rgb(234 88 12 / 0.8)");
  await page.getByLabel("Color", { exact: true }).fill("#3B82F6");
  await waitText(page, "contrast-on-white", (t) => t.includes("3.68:1"), "contrast on white");
  await page.getByRole("tab", { name: "Shades 50–950" }).click();
  await page.getByText("500 (base)").waitFor({ timeout: LONG });
  await page.getByLabel("Color", { exact: true }).fill("notacolor");
  await waitText(page, "color-status", (t) => t === "Not a color this tool understands", "status");

  // QR maker: a 2FA link and a Wi-Fi network with a password render, and stay out of storage.
  await openTab(page, "qr-code", "qr");
  await page.locator("[data-testid=qr-preview]").waitFor({ timeout: LONG });
  await sample(page, "2FA setup (otpauth)");
  await waitText(page, "qr-content-status", (t) => /^\d+ characters encoded$/.test(t), "2FA link encoded");
  await page.getByRole("tab", { name: "Wi-Fi" }).click();
  await sample(page, "Guest network (WPA)");
  await waitText(page, "qr-content-status", (t) => t.endsWith("characters encoded"), "Wi-Fi encoded");
  await page.locator("[data-testid=qr-preview]").waitFor({ timeout: LONG });
  await page.getByRole("tab", { name: "Text / URL" }).click();
  await page.getByLabel("Text to encode").fill("https://example.com/from-e2e");
  assert.ok(await focusRing(page.getByLabel("Text to encode")), "the text to encode shows no focus ring");
  await page.getByLabel("Code", { exact: true }).fill("#777777");
  await page.getByLabel("Background", { exact: true }).fill("#888888");
  await waitText(page, "qr-contrast-warning", (t) => t === "Low contrast: some phones may not read it.", "low contrast");
  await page.getByRole("button", { name: "Reset" }).click();

  // QR reader: samples, an inverted code from a file, and what the history keeps.
  await page.getByRole("tab", { name: "Read", exact: true }).click();
  await sample(page, "Link");
  await waitText(page, "qr-decoded-text", (t) => t.startsWith("https://"), "link read");
  await sample(page, "Wi-Fi network");
  await waitText(page, "qr-decoded", (t) => t.includes("Guest Lounge") && t.includes("The password is in the code"), "Wi-Fi read");
  const inverted = await QRCode.toBuffer("white on black from e2e", { margin: 2, width: 240, color: { dark: "#ffffffff", light: "#000000ff" } });
  await page.getByLabel("Open image").setInputFiles({ name: "inverted.png", mimeType: "image/png", buffer: inverted });
  await waitText(page, "qr-decoded-text", (t) => t === "white on black from e2e", "inverted code read");
  await sample(page, "2FA setup code");
  await waitText(page, "qr-decoded", (t) => t.includes("2FA setup (TOTP)") && t.includes("Fennowick"), "2FA read");
  await page.getByRole("button", { name: "Open in TOTP" }).click();

  // TOTP: the link from the reader gives the current code; Save keeps it encrypted.
  await waitText(page, "totp-status", (t) => t === "SHA-1 · 6 digits · 30s", "TOTP configuration");
  const shown = (await waitText(page, "totp-code", (t) => /^\d{3} \d{3}$/.test(t), "TOTP code")).replace(" ", "");
  assert.ok(totpAround(TOTP_SECRET).includes(shown), `code ${shown} is one of ${totpAround(TOTP_SECRET)}`);
  await page.getByLabel("Name to save under").fill("Staging account");
  await page.getByRole("button", { name: "Save (encrypted)" }).click();
  await page.getByText("Saved (1)").waitFor({ timeout: LONG });
  // Show QR hands the link to the maker, which keeps it in memory only.
  await page.getByRole("button", { name: "Show QR" }).click();
  await page.waitForFunction(() => document.querySelector("[aria-label='Text to encode']")?.value.startsWith("otpauth://totp/"), null, { timeout: LONG });
  await page.locator("[data-testid=qr-preview]").waitFor({ timeout: LONG });
  await page.getByRole("tab", { name: "TOTP", exact: true }).click();
  await page.getByLabel("Secret", { exact: true }).fill("otpauth://totp/x?secret=AB&period=-30");
  await waitText(page, "totp-status", (t) => t === "The period must be a whole number of seconds above 0.", "negative period refused");
  assert.ok(await focusRing(page.getByLabel("Secret", { exact: true })), "the TOTP secret shows no focus ring");

  // JWT decode: the sample verifies; a wrong secret is invalid.
  await openTab(page, "jwt-debugger", "jwt");
  await page.getByRole("button", { name: "Sample", exact: true }).click();
  await waitText(page, "jwt-status", (t) => t.startsWith("HS256 · JWT · Expired"), "sample status");
  await waitText(page, "jwt-verified", (t) => t === "Verified", "sample verifies");
  const sampleToken = await page.getByLabel("Encoded token").inputValue();
  await page.getByLabel("Your Secret").fill("quiet-harbor-lantern-meadow-river-goal");
  await waitText(page, "jwt-verified", (t) => t === "Invalid", "wrong secret");
  secrets.push(sampleToken, "quiet-harbor-lantern-meadow-river-gold");

  // JWT encode: Ed25519 and RSA-PSS key pairs sign tokens that verify in Decode.
  for (const alg of ["EdDSA", "PS256"]) {
    await openTab(page, "jwt-encoder", "jwt");
    await page.getByLabel("Signing algorithm").selectOption(alg);
    await page.getByRole("button", { name: "Generate key pair" }).click();
    await waitText(page, "jwt-key-check", (t) => t === `${alg} · Valid ${alg} private key`, "key check");
    const token = await waitText(page, "jwt-token", (t) => t.split(".").length === 3, `${alg} token`);
    const privateKey = await page.getByLabel("Signing key").inputValue();
    if (alg === "EdDSA") assert.ok(await focusRing(page.getByLabel("Signing key")), "the signing key shows no focus ring");
    const publicKey = await page.getByLabel("Test public key").inputValue();
    secrets.push(token, privateKey.split("\n")[1]);
    await page.getByRole("button", { name: "Test in Decode" }).click();
    await waitText(page, "jwt-status", (t) => t.startsWith(`${alg} · JWT`), `${alg} decoded`);
    assert.equal(await page.getByLabel("Encoded token").inputValue(), token);
    if (alg === "EdDSA") assert.ok(await focusRing(page.getByLabel("Encoded token")), "the encoded token shows no focus ring");
    await page.getByLabel("Public Key (PEM format)").fill(publicKey);
    await waitText(page, "jwt-verified", (t) => t === "Verified", `${alg} verifies`);
  }

  // alg "none" is never verified, whatever key was given: the page says the token is unsigned beside the public key it asks for.
  const none = `${Buffer.from('{"alg":"none","typ":"JWT"}').toString("base64url")}.${Buffer.from('{"sub":"x"}').toString("base64url")}.`;
  await page.getByLabel("Encoded token").fill(none);
  await waitText(page, "jwt-unsigned", (t) => t.startsWith("This token is unsigned (alg: none)"), "alg none");
  assert.equal(await page.getByLabel("Public Key (PEM format)").count(), 1);
  await waitText(page, "jwt-verified", (t) => t === "Invalid", "alg none is invalid");

  // Nothing sensitive was kept in the clear: web storage, IndexedDB, the key-value store, the database file.
  const stored = await page.evaluate(async () => {
    const ipc = window.__FENNOWICK_IPC__;
    const web = Object.keys(localStorage).map((k) => `${k}=${localStorage.getItem(k)}`);
    const idb = await new Promise((resolve) => {
      const request = indexedDB.open("fennowick-storage");
      request.onerror = () => resolve([]);
      request.onsuccess = () => {
        const db = request.result;
        if (!db.objectStoreNames.contains("persistent-state")) return resolve([]);
        const all = db.transaction("persistent-state").objectStore("persistent-state").getAll();
        all.onsuccess = () => resolve(all.result.map((r) => JSON.stringify(r)));
        all.onerror = () => resolve([]);
      };
    });
    const kv = {};
    for (const ns of [
      "encrypted:totp-generator",
      "qr-code-history",
      "qr-code-history-text",
      "qr-reader-history",
      "qr-reader-history-text",
      "jwt-debugger-history",
    ]) {
      kv[ns] = await ipc.invoke("kv_list", { options: { namespace: ns } });
    }
    const readHistory = await ipc.invoke("kv_history_list", { options: { namespace: "qr-reader-history", key: "read", limit: 100 } });
    return { web, idb, kv, readHistory };
  });
  const totpRows = stored.kv["encrypted:totp-generator"];
  assert.equal(totpRows.length, 1);
  assert.deepEqual(Object.keys(JSON.parse(totpRows[0].value)).sort(), ["ciphertext", "nonce"]);
  // The reader kept the link and the inverted text; not the Wi-Fi password, not the 2FA setup.
  const kept = stored.readHistory.map((r) => JSON.parse(r.value).name).sort();
  assert.deepEqual(kept, ["Link · Sample: Link", "Text · inverted.png"]);
  const places = [
    ["web storage", stored.web.join("\n")],
    ["IndexedDB", stored.idb.join("\n")],
    ["kv_list", JSON.stringify(stored.kv)],
    ["the reader's history", JSON.stringify(stored.readHistory)],
  ];
  const data = join(home, ".local/share/com.marlowen.Fennowick");
  for (const file of ["fennowick.db", "fennowick.db-wal"]) {
    const path = join(data, file);
    if (existsSync(path)) places.push([file, readFileSync(path).toString("latin1")]);
  }
  assert.ok(
    places.some(([name]) => name === "fennowick.db"),
    "the database file exists",
  );
  // The files are read as they are: a text the reader did keep is found in them.
  assert.ok(
    places.some(([name, content]) => name.startsWith("fennowick.db") && content.includes("white on black from e2e")),
    "the kept text is in the database",
  );
  for (const [name, content] of places) {
    for (const secret of secrets) assert.ok(!content.includes(secret), `${name} holds no ${secret.slice(0, 24)}…`);
  }

  assert.deepEqual(problems, []);
});
