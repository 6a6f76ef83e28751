// End-to-end: the interface's encrypted state, the vault store and secret
// references in Chromium against the real back end (development transport).
//
//   node webui/e2e/encrypted-state.e2e.mjs PATH/TO/fennowick-dev-test
//
// Loads the state services into the page as one bundle and checks that: an
// older release's web-storage copies (encrypted with its own key) move into
// the key-value store and leave web storage, key included; encrypted values
// and vault records written in one page load read back after a reload; and
// the key-value store, its history and web storage hold no secret in the
// clear, only {ciphertext, nonce} records.
import assert from "node:assert/strict";
import { createCipheriv, randomBytes } from "node:crypto";
import { join } from "node:path";
import { runE2E, webui, WAIT } from "./harness.mjs";

const { build } = await import("vite");

// The services as one script defining window.FennowickState.
async function servicesBundle() {
  const entry = "virtual:state-services";
  const result = await build({
    configFile: false,
    logLevel: "silent",
    root: webui,
    define: { "process.env.NODE_ENV": '"production"' },
    plugins: [
      {
        name: "state-services-entry",
        resolveId: (id) => (id.endsWith(entry) ? `\0${entry}` : null),
        load: (id) =>
          id === `\0${entry}`
            ? [
                `export * as encrypted from ${JSON.stringify(join(webui, "src/state/encrypted.ts"))};`,
                `export * as entries from ${JSON.stringify(join(webui, "src/state/encryptedEntry.ts"))};`,
                `export * as kv from ${JSON.stringify(join(webui, "src/state/kv.ts"))};`,
                `export * as vault from ${JSON.stringify(join(webui, "src/vault/index.ts"))};`,
              ].join("\n")
            : null,
      },
    ],
    build: { write: false, minify: false, lib: { entry, formats: ["iife"], name: "FennowickState" } },
  });
  const outputs = (Array.isArray(result) ? result : [result]).flatMap((r) => r.output);
  return outputs.find((o) => o.type === "chunk").code;
}

const TOTP_SECRET = "JBSWY3DPEHPK3PXP-legacy";
const MCP_TOKEN = "mcp-token-from-an-older-release";
const DB_PASSWORD = "correct-horse-battery-staple";
const SQL_PASSWORD = "sql-server-password-42";
const SECRETS = [TOTP_SECRET, MCP_TOKEN, DB_PASSWORD, SQL_PASSWORD];

await runE2E("encrypted-state.e2e.mjs", async ({ page, loginUrl, problems }) => {
  const code = await servicesBundle();
  const open = async () => {
    await page.waitForFunction(() => !!window.__FENNOWICK_IPC__);
    await page.evaluate(code);
    const key = await page.evaluate(async () => {
      const outcome = await window.FennowickState.encrypted.loadAppKey();
      if (!outcome.ok) throw new Error(outcome.error);
      return outcome.key;
    });
    assert.match(key, /^[A-Za-z0-9+/]{43}=$/, "the application key is 32 bytes in Base64");
    return key;
  };
  // An upgraded install: an older release left its own key and two copies
  // encrypted with it in web storage (sealed here as that release did,
  // ChaCha20-Poly1305 with the tag after the text), and the key-value store
  // is empty. The copies are planted before the window's first load.
  const oldKey = randomBytes(32).toString("base64");
  const seal = (value) => {
    const nonce = randomBytes(12);
    const cipher = createCipheriv("chacha20-poly1305", Buffer.from(oldKey, "base64"), nonce, { authTagLength: 16 });
    const sealed = Buffer.concat([cipher.update(JSON.stringify(value), "utf8"), cipher.final(), cipher.getAuthTag()]);
    return JSON.stringify({ ciphertext: sealed.toString("base64"), nonce: nonce.toString("base64") });
  };
  const planted = [
    ["zvfojvlrx-mamjoellyb-fvl", oldKey],
    ["fennowick-encrypted-totp-generator-entries", seal([{ name: "GitHub", secret: TOTP_SECRET }])],
    ["fennowick-encrypted-mcp-server-token", seal(MCP_TOKEN)],
  ];
  await page.addInitScript((slots) => {
    if (sessionStorage.getItem("planted-older-copies")) return;
    sessionStorage.setItem("planted-older-copies", "1");
    for (const [name, value] of slots) localStorage.setItem(name, value);
  }, planted);

  // The window's encryption provider moves the older copies into the
  // key-value store as soon as the key is loaded, then removes them and the
  // old key from web storage; the MCP settings keep the older token.
  await page.goto(loginUrl);
  const appKey = await open();
  await page.waitForFunction(() => !Object.keys(localStorage).some((k) => !k.startsWith("fennowick-") || k.includes("encrypted")), null, { timeout: WAIT });
  const moved = await page.evaluate(async (key) => {
    const { encrypted } = window.FennowickState;
    const totp = await encrypted.loadEncryptedValue("entries", key, { componentName: "totp-generator" });
    const token = await encrypted.loadEncryptedValue("token", key, { componentName: "mcp-server" });
    return { totp, token, left: Object.keys(localStorage).filter((k) => !k.startsWith("fennowick-") || k.includes("encrypted")) };
  }, appKey);
  assert.deepEqual(moved.totp, [{ name: "GitHub", secret: TOTP_SECRET }]);
  assert.equal(moved.token, MCP_TOKEN);
  assert.deepEqual(moved.left, [], "the older copies and the old key are gone from web storage");

  // Write encrypted state and vault records.
  await page.evaluate(
    async ({ key, db, sql }) => {
      const { encrypted, vault } = window.FennowickState;
      await encrypted.saveEncryptedValue("servers", [{ host: "db.internal", password: sql }], key, {
        componentName: "sql-workbench",
      });
      await vault.loadVault(key);
      await vault.writeVault(key, vault.planCreateItem("/db/prod", { user: "app", password: db }));
      await vault.writeVault(key, vault.planSetFieldSecret("/db/prod", "/user", false));
      await vault.writeVault(key, vault.planCreateItem("/old/token", "to-be-deleted"));
      await vault.writeVault(key, vault.planDelete("/old"));
    },
    { key: appKey, db: DB_PASSWORD, sql: SQL_PASSWORD },
  );

  await page.reload();
  assert.equal(await open(), appKey);
  const back = await page.evaluate(async (key) => {
    const { encrypted, vault } = window.FennowickState;
    await vault.loadVault(key);
    const lookup = (p) => vault.getVaultItem(p);
    const filled = vault.renderRefs("postgres://{{secret:/db/prod#user}}:{{secret:/db/prod#password}}@db", "auto", lookup);
    const withoutSecret = vault.resolveSecretRef({ vault: null, path: "/db/prod", field: ["password"] }, lookup);
    return {
      servers: await encrypted.loadEncryptedValue("servers", key, { componentName: "sql-workbench" }),
      item: vault.getVaultItem("/db/prod"),
      folders: vault.vaultFolders(vault.getVaultState().records),
      trash: (await vault.listVaultTrash(key)).map((t) => [t.path, t.item.value]),
      filled,
      withoutSecret,
    };
  }, appKey);
  assert.deepEqual(back.servers, [{ host: "db.internal", password: SQL_PASSWORD }]);
  assert.deepEqual(back.item.value, { user: "app", password: DB_PASSWORD });
  assert.deepEqual(back.item.secret, ["/password"]);
  assert.deepEqual(back.folders, ["/", "/db"]);
  assert.deepEqual(back.trash, [["/old/token", "to-be-deleted"]]);
  assert.equal(back.filled.text, `postgres://app:${DB_PASSWORD}@db`);
  assert.deepEqual(back.filled.paths, ["/db/prod"]);
  assert.ok(back.filled.mask.includes(DB_PASSWORD) && !back.filled.mask.includes("app"));
  assert.equal(back.withoutSecret.reason, "secret");

  // Only ciphertext in the key-value store, nothing in its history, nothing
  // secret in web storage.
  const stored = await page.evaluate(async () => {
    const { kv } = window.FennowickState;
    const namespaces = ["encrypted:totp-generator", "encrypted:mcp-server", "encrypted:sql-workbench", "encrypted:vault", "encrypted:vault-trash"];
    const rows = [];
    const history = [];
    for (const ns of namespaces) {
      for (const row of await kv.kvList(ns)) {
        rows.push({ ns, key: row.key, value: row.value, got: await kv.kvGet(ns, row.key) });
        history.push(...(await kv.kvHistoryList(ns, row.key, 10)));
      }
    }
    const web = Object.keys(localStorage).map((k) => `${k}=${localStorage.getItem(k)}`);
    return { rows, history, web };
  });
  assert.deepEqual(stored.rows.map((r) => `${r.ns} ${r.ns.endsWith("trash") ? "trash" : r.key}`).sort(), [
    "encrypted:mcp-server token",
    "encrypted:sql-workbench servers",
    "encrypted:totp-generator entries",
    "encrypted:vault /db/prod",
    "encrypted:vault-trash trash",
  ]);
  const b64 = (s) => Buffer.from(s).toString("base64");
  for (const row of stored.rows) {
    assert.equal(row.got, row.value);
    const record = JSON.parse(row.value);
    assert.deepEqual(Object.keys(record).sort(), ["ciphertext", "nonce"], `${row.ns} ${row.key} holds only a cipher record`);
    for (const secret of SECRETS) {
      assert.ok(!row.value.includes(secret) && !row.value.includes(b64(secret)), `${row.ns} ${row.key} holds no secret`);
    }
  }
  assert.deepEqual(stored.history, []);
  for (const entry of stored.web) for (const secret of SECRETS) assert.ok(!entry.includes(secret), "web storage holds no secret");

  assert.deepEqual(problems, []);
});
