// End-to-end: the MCP Server page against the real back end (development
// transport) and the official MCP SDK client. The page's switch starts the
// server; the client connects with the address and header copied from the
// page and lists the tools; a folder added on the page (through the folder
// dialog, answered by the test) is what list_shared_folders answers; a tool
// switched off on the page leaves the list; an auto-approval made in an
// approval dialog is listed on the page and "End" ends it, so the next call
// asks again; the activity section shows the calls as they run, with their
// details, and Clear empties it. Then the program is started anew on the
// same address and the server is back, with the same settings and token.
// With FENNOWICK_E2E_SCREENSHOTS=DIR the page is photographed in both themes
// at every text size.
//
//   node webui/e2e/mcp-server.e2e.mjs PATH/TO/fennowick-dev-test
import assert from "node:assert/strict";
import { mkdirSync, realpathSync, writeFileSync, existsSync } from "node:fs";
import { createRequire } from "node:module";
import { createServer } from "node:net";
import { join, resolve } from "node:path";
import { runE2E, startBackend, WAIT, webui } from "./harness.mjs";

const screenshots = process.env.FENNOWICK_E2E_SCREENSHOTS;
const LONG = WAIT;

// The page's switches show what the back end did, so a click turns one only
// once its start, stop or save has answered: wait for that state.
async function setSwitch(page, locator, on) {
  if ((await locator.isChecked()) === on) return;
  await locator.click();
  const element = await locator.elementHandle();
  await page.waitForFunction(([input, want]) => input.checked === want, [element, on], { timeout: LONG });
}

const require = createRequire(resolve(webui, "../tests/js/package.json"));
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StreamableHTTPClientTransport } = require("@modelcontextprotocol/sdk/client/streamableHttp.js");

/** An SDK client connected with the address and the header as a user pastes them. */
async function connect(url, header) {
  const [name, value] = header.split(": ");
  const sdk = new Client({ name: "fennowick-page-e2e", version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers: { [name]: value } } });
  await sdk.connect(transport);
  return {
    sdk,
    names: async () => (await sdk.listTools()).tools.map((t) => t.name),
    call: async (tool, args = {}) => {
      const answer = await sdk.callTool({ name: tool, arguments: args });
      return { error: answer.isError === true, text: answer.content[0].text };
    },
    close: async () => {
      await transport.terminateSession().catch(() => undefined);
      await sdk.close();
    },
  };
}

// The page's clipboard and folder dialog: the development transport has no
// display, so the plugin calls are answered in the page.
const fakeDesktop = () => {
  let board = "";
  window.__test = { picks: [], read: () => board };
  const define = Object.defineProperty;
  Object.defineProperty = function (target, key, descriptor) {
    if (target === window && key === "__FENNOWICK_IPC__" && descriptor?.value) {
      const ipc = descriptor.value;
      const invoke = (cmd, args, options) => {
        if (cmd === "plugin:clipboard-manager|write_text") {
          board = args.text;
          return Promise.resolve(null);
        }
        if (cmd === "plugin:clipboard-manager|read_text") return Promise.resolve(board);
        if (cmd === "plugin:dialog|open") return Promise.resolve(window.__test.picks.shift() ?? null);
        return ipc.invoke(cmd, args, options);
      };
      descriptor = { ...descriptor, value: Object.freeze({ ...ipc, invoke }) };
    }
    return define.call(this, target, key, descriptor);
  };
};

async function openPage(page, loginUrl) {
  await page.goto(loginUrl);
  await page.waitForSelector("[data-testid=sidebar]");
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("fennowick:open-tool", { detail: { tool: "mcp-server" } })));
  const shown = page.locator('[data-tool-page="mcp-server"]');
  await shown.locator("[data-testid=mcp-tool-counts]").waitFor({ timeout: LONG });
  return shown;
}

await runE2E("mcp-server.e2e.mjs", async ({ page, context, loginUrl, home, backend, problems, exe }) => {
  await context.addInitScript(fakeDesktop);
  const shared = join(home, "shared");
  mkdirSync(shared);
  writeFileSync(join(shared, "people.csv"), "id,name\n1,Ada\n2,Grace\n");

  let shown = await openPage(page, loginUrl);
  const status = shown.locator("[data-testid=mcp-status]");
  const power = shown.getByRole("switch", { name: "MCP server" });
  const shot = async (name) => {
    if (!screenshots) return;
    mkdirSync(screenshots, { recursive: true });
    await page.screenshot({ path: join(screenshots, `mcp-server-${name}.png`) });
  };
  const copied = async (title) => {
    await shown.getByTitle(title).click();
    return page.evaluate(() => window.__test.read());
  };
  const waitRunning = () =>
    page.waitForFunction(() => /^Running at http:\/\/127\.0\.0\.1:\d+\/mcp/.test(document.querySelector("[data-testid=mcp-status]")?.textContent ?? ""), null, {
      timeout: LONG,
    });

  // The defaults: off, port 47621, nothing shared, every tool offered; the token hidden.
  await page.waitForFunction(() => document.querySelector('[data-tool-page="mcp-server"] input[role=switch]')?.disabled === false, null, { timeout: LONG });
  assert.equal(await power.isChecked(), false);
  assert.equal(await status.textContent(), "Stopped");
  assert.equal(await shown.getByRole("textbox", { name: "Port", exact: true }).inputValue(), "47621");
  assert.match(await shown.locator("[data-testid=mcp-header]").textContent(), /^Authorization: Bearer •+$/);
  // The tool list comes from the back end after the switch is ready.
  await page.waitForFunction(() => /^55 of 55 on/.test(document.querySelector("[data-testid=mcp-tool-counts]")?.textContent ?? ""), null, { timeout: LONG });
  assert.match(await shown.locator("[data-testid=mcp-tool-counts]").textContent(), /^55 of 55 on · \d+ read-only · \d+ ask you in Fennowick$/);

  await shown.getByRole("textbox", { name: "Port", exact: true }).fill("99999");
  await shown.getByRole("textbox", { name: "Port", exact: true }).press("Enter");
  await shown.getByText("The port is a whole number from 0 to 65535.").waitFor();
  // A port another program holds: the start's sentence is shown.
  const holder = createServer();
  await new Promise((done) => holder.listen(0, "127.0.0.1", done));
  const taken = holder.address().port;
  await shown.getByRole("textbox", { name: "Port", exact: true }).fill(String(taken));
  await shown.getByRole("textbox", { name: "Port", exact: true }).press("Enter");
  await power.click();
  await shown
    .getByRole("alert")
    .filter({ hasText: `Cannot listen on 127.0.0.1:${taken}: ` })
    .waitFor({ timeout: LONG });
  assert.equal(await status.textContent(), "Stopped");
  await shot("failed-start");
  holder.close();
  await setSwitch(page, power, false);

  // Port 0 lets the system choose, so that the test takes no fixed port.
  await shown.getByRole("textbox", { name: "Port", exact: true }).fill("0");
  await shown.getByRole("textbox", { name: "Port", exact: true }).press("Enter");

  // Switching on starts the server; the client settings come from the page.
  await setSwitch(page, power, true);
  await shown.getByRole("alert").waitFor({ state: "detached" });
  await waitRunning();
  const url = await copied("Copy the address");
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/mcp$/);
  assert.ok((await status.textContent()).startsWith(`Running at ${url} with 55 tools`));
  const header = await copied("Copy the header");
  assert.match(header, /^Authorization: Bearer [A-Za-z0-9_-]{43}$/);
  await shown.getByRole("button", { name: "Show" }).click();
  assert.equal(await shown.locator("[data-testid=mcp-header]").textContent(), header);
  const settingsJson = JSON.parse(await copied("Copy the settings"));
  assert.deepEqual(settingsJson.mcpServers.fennowick, { type: "http", url, headers: { Authorization: header.slice("Authorization: ".length) } });
  await shown.getByRole("button", { name: "Hide" }).click();

  let client = await connect(url, header);
  const all = await client.names();
  assert.equal(all.length, 55);
  assert.deepEqual(JSON.parse((await client.call("list_shared_folders")).text), []);
  await client.close();

  // A folder added on the page is shared at once (the server starts again with it).
  await page.evaluate((dir) => window.__test.picks.push(dir), shared);
  await shown.getByRole("button", { name: "Add folder…" }).click();
  await shown.locator("[data-testid=mcp-folders]").getByText(shared).waitFor();
  // Port 0: the server started again on a port of its own.
  await page.waitForFunction(
    (old) => {
      const now = document.querySelector("[data-testid=mcp-url]")?.textContent;
      return now !== old && /^http:/.test(now ?? "");
    },
    url,
    { timeout: LONG },
  );
  const url2 = await shown.locator("[data-testid=mcp-url]").textContent();
  client = await connect(url2, header);
  assert.deepEqual(JSON.parse((await client.call("list_shared_folders")).text), [realpathSync(shared)]);
  await client.close();

  // A tool switched off leaves the list; the counts follow.
  await setSwitch(page, shown.getByRole("switch", { name: "Offer tcp_check" }), false);
  await shown.locator("[data-testid=mcp-tool-counts]").getByText("54 of 55 on").waitFor();
  await page.waitForFunction(() => /with 54 tools$/.test(document.querySelector("[data-testid=mcp-status]")?.textContent ?? ""), null, { timeout: LONG });
  client = await connect(await shown.locator("[data-testid=mcp-url]").textContent(), header);
  const fewer = await client.names();
  assert.deepEqual(
    fewer,
    all.filter((n) => n !== "tcp_check"),
  );

  // The filters of the tool list.
  await shown.getByLabel("Filter tools", { exact: true }).fill("shared_folders");
  assert.deepEqual(await shown.locator("[data-mcp-tool]").evaluateAll((els) => els.map((e) => e.getAttribute("data-mcp-tool"))), ["list_shared_folders"]);
  await shown.getByLabel("Filter tools", { exact: true }).fill("");
  await shown.getByLabel("Read-only only", { exact: true }).check();
  const readOnly = await shown.locator("[data-mcp-tool]").count();
  assert.ok(readOnly > 0 && readOnly < 55);
  assert.equal(await shown.locator('[data-mcp-tool="convert_file"]').count(), 0);
  await shown.getByLabel("Read-only only", { exact: true }).uncheck();

  // An auto-approval made in the approval dialog is listed; End ends it.
  const dialog = page.getByRole("dialog");
  const convert = (name) => client.call("convert_file", { source: join(shared, "people.csv"), destination: join(shared, name) });
  const first = convert("a.json");
  await dialog.filter({ hasText: "Allow an AI client to write a file?" }).waitFor({ timeout: LONG });
  await dialog.getByRole("button", { name: "Auto-approve convert_file" }).click();
  await dialog.getByRole("menuitem", { name: "For 5 minutes" }).click();
  assert.equal((await first).error, false);
  const grants = shown.locator("[data-testid=mcp-grants]");
  await grants.getByRole("button", { name: "End" }).waitFor({ timeout: LONG });
  assert.match(await grants.textContent(), /convert_file.*5 min left/);
  await grants.scrollIntoViewIfNeeded();
  await shot("grant");
  const second = await convert("b.json");
  assert.equal(second.error, false, second.text);
  assert.ok(existsSync(join(shared, "b.json")));
  assert.equal(await dialog.count(), 0);
  await grants.getByRole("button", { name: "End" }).click();
  await grants.getByText(/^None\./).waitFor();
  const third = convert("c.json");
  await dialog.filter({ hasText: "Allow an AI client to write a file?" }).waitFor({ timeout: LONG });
  await dialog.getByRole("button", { name: "Decline" }).click();
  assert.equal((await third).error, true);
  assert.ok(!existsSync(join(shared, "c.json")));

  // The activity section: every call and answer, newest first, with details.
  const activity = shown.locator("[data-testid=mcp-activity]");
  // Entries reach the page as events, apart from the answers the client gets:
  // wait until the page lists what the back end holds.
  const settled = () =>
    page.waitForFunction(
      async () =>
        document.querySelectorAll("[data-testid=mcp-activity] [data-activity-tool]").length === (await window.__FENNOWICK_IPC__.invoke("mcp_log")).length,
      null,
      { timeout: LONG },
    );
  await settled();
  const tools = await activity.locator("[data-activity-tool]").evaluateAll((els) => els.map((e) => e.getAttribute("data-activity-tool")));
  for (const tool of ["list_shared_folders", "convert_file", "time limit"]) assert.ok(tools.includes(tool), `${tool} is in the activity: ${tools}`);
  await activity.locator('[data-activity-tool="list_shared_folders"] button').first().click();
  const details = activity.locator("[data-testid=mcp-activity-details]");
  assert.match(await details.textContent(), /^Result.*Took\d+ msThe call/);
  const answer = activity
    .locator("[data-activity-tool=convert_file]")
    .filter({ hasText: /✗ Declined/ })
    .first();
  await answer.locator("button").click();
  assert.match(await answer.locator("[data-testid=mcp-activity-details]").textContent(), /^Your answerDeclinedWhat was asked/);
  // A call made now appears while the page is open.
  const before = await activity.locator("[data-activity-tool]").count();
  assert.notEqual(await activity.locator("[data-activity-tool]").first().getAttribute("data-activity-tool"), "list_shared_folders");
  await client.call("list_shared_folders");
  await page.waitForFunction(
    () => document.querySelector("[data-testid=mcp-activity] [data-activity-tool]")?.getAttribute("data-activity-tool") === "list_shared_folders",
    null,
    { timeout: LONG },
  );
  assert.equal(await activity.locator("[data-activity-tool]").count(), before + 1);
  await client.close();

  if (screenshots) {
    mkdirSync(screenshots, { recursive: true });
    for (const theme of ["light", "dark"]) {
      for (const size of ["small", "medium", "large", "x-large"]) {
        await page.evaluate(
          ([t, s]) => {
            localStorage.setItem("fennowick-theme", t);
            localStorage.setItem("fennowick-font-size", s);
          },
          [theme, size],
        );
        shown = await openPage(page, page.url());
        await waitRunning();
        await shown.getByRole("button", { name: "Show" }).click();
        await shown.locator("[data-testid=mcp-activity] [data-activity-tool] button").nth(1).click();
        await page.screenshot({ path: join(screenshots, `mcp-server-${theme}-${size}.png`) });
        await shown.locator('[data-mcp-tool="hash_file"] summary').click();
        await page.screenshot({ path: join(screenshots, `mcp-server-${theme}-${size}-tools.png`) });
        await shown.getByRole("button", { name: "Hide" }).click();
      }
    }
  }

  await shown.getByRole("button", { name: "Clear" }).click();
  await shown.getByText(/^Every tool call of AI clients/).waitFor();
  assert.deepEqual(await page.evaluate(() => window.__FENNOWICK_IPC__.invoke("mcp_log")), []);

  // The program started anew on the same address brings the server back,
  // with the saved folders, tools and token.
  const port = new URL(loginUrl).port;
  await page.goto("about:blank");
  const exited = new Promise((done) => backend.child.once("exit", done));
  backend.child.kill("SIGTERM");
  await exited;
  const again = startBackend(exe, home, [], port);
  try {
    shown = await openPage(page, await again.login);
    await waitRunning();
    assert.equal(await shown.getByRole("switch", { name: "MCP server" }).isChecked(), true);
    client = await connect(await shown.locator("[data-testid=mcp-url]").textContent(), header);
    assert.deepEqual(await client.names(), fewer);
    assert.deepEqual(JSON.parse((await client.call("list_shared_folders")).text), [realpathSync(shared)]);
    await client.close();

    // Switched off, it stays off.
    await setSwitch(page, shown.getByRole("switch", { name: "MCP server" }), false);
    await shown.locator("[data-testid=mcp-status]").getByText("Stopped").waitFor();
    assert.equal((await page.evaluate(() => window.__FENNOWICK_IPC__.invoke("mcp_status"))).running, false);
  } finally {
    again.child.kill("SIGTERM");
  }
  assert.deepEqual(problems, []);
});
