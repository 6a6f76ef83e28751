// What the MCP browser tests share: the official MCP SDK client (tests/js)
// connected with a token to a server started through the window's own
// command, and loopback HTTP servers that record what reaches them.
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { resolve } from "node:path";
import assert from "node:assert/strict";
import { webui, WAIT } from "./harness.mjs";

export const AGENT_TOKEN = "e2e-token-0123456789-abcdefghij";

/**
 * Starts the MCP server with the tool groups given, through `invoke` (the
 * window's command call), and connects an SDK client to it: its `sdk`, its
 * `transport`, `call(name, args, options)`, which calls a tool, and
 * `answered(name, args)`, the text of a call that must succeed.
 */
export async function startAgent(invoke, { groups, notesRoot = null }) {
  const status = await invoke("mcp_start", {
    config: { port: 0, token: AGENT_TOKEN, allowedDirs: [], notesRoot, groups, disabledTools: [] },
  });
  const require = createRequire(resolve(webui, "../tests/js/package.json"));
  const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
  const { StreamableHTTPClientTransport } = require("@modelcontextprotocol/sdk/client/streamableHttp.js");
  const sdk = new Client({ name: "fennowick-e2e", version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(new URL(status.url), {
    requestInit: { headers: { Authorization: `Bearer ${AGENT_TOKEN}` } },
  });
  await sdk.connect(transport);
  const call = (name, args = {}, options) => sdk.callTool({ name, arguments: args }, undefined, options);
  const answered = async (name, args) => {
    const result = await call(name, args);
    assert.equal(result.isError, false, `${name}: ${result.content[0].text}`);
    return result.content[0].text;
  };
  return { sdk, transport, call, answered };
}

/** Until the window knows its library folder, calls are refused: waits for it. */
export async function untilLibraryKnown(call) {
  for (let listed; !listed || listed.isError;) {
    listed = await call("api_list_environments");
    if (listed.isError) assert.match(listed.content[0].text, /library folder is not set yet/);
  }
}

/** The title of the dialog that asks to send a request. */
export const SEND = "Allow an AI client to send a request?";

/**
 * The start of the tests of an agent with the API client and the secrets:
 * the window in `page` opened at `loginUrl`, an agent with the api and
 * secrets groups over the default notes root, ready once the window knows
 * its library folder. Resolves with `invoke` (the window's command call),
 * the notes `root`, and what startAgent and agentDialogs answer.
 */
export async function startSecretsAgent(page, loginUrl) {
  await page.goto(loginUrl);
  await page.waitForFunction(() => !!window.__FENNOWICK_IPC__);
  const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__FENNOWICK_IPC__.invoke(c, a), [cmd, args]);
  const root = await invoke("notes_default_root");
  const agent = await startAgent(invoke, { groups: ["api", "secrets"], notesRoot: root });
  await untilLibraryKnown(agent.call);
  return { invoke, root, ...agent, ...agentDialogs(page, agent.call) };
}

/**
 * The approval dialogs of the window in `page`, answered as a user would:
 * `withDialog(title, name, args, answer)` calls the tool, waits for the
 * dialog with this title, answers it with `answer(dialog)`, waits for it to
 * close and resolves with the call's result; `typeSecret(value)` is an
 * answer to a prompt for a secret.
 */
export function agentDialogs(page, call) {
  const dialog = page.getByRole("dialog");
  const waitDialog = (title) => dialog.filter({ hasText: title }).waitFor({ timeout: WAIT });
  const gone = (title) => dialog.filter({ hasText: title }).waitFor({ state: "detached", timeout: WAIT });
  const withDialog = async (title, name, args, answer) => {
    const result = call(name, args);
    await waitDialog(title);
    await answer(dialog);
    await gone(title);
    return result;
  };
  const allowOnce = (d) => d.getByRole("button", { name: "Allow only once" }).click();
  /** Answers a prompt for a secret by typing `value`, as the user would. */
  const typeSecret = (value) => async (d) => {
    await d.getByPlaceholder("Secret value").fill(value);
    await d.getByRole("button", { name: "Save secret" }).click();
  };
  return { dialog, waitDialog, gone, withDialog, allowOnce, typeSecret };
}

/**
 * An HTTP server on a loopback address. `handle(request, response)` answers
 * a request itself when it returns true; every other request is recorded in
 * `got` as `pick(request, body)` and answered "recorded".
 */
export function recorder(address, { pick, handle = null }) {
  const got = [];
  const server = createServer((request, response) => {
    let body = "";
    request.on("data", (c) => (body += c));
    request.on("end", () => {
      if (handle?.(request, response)) return;
      got.push(pick(request, body));
      response.setHeader("Content-Type", "text/plain");
      response.end("recorded");
    });
  });
  return new Promise((done) =>
    server.listen(0, address, () => {
      const port = server.address().port;
      done({ server, got, port, host: address.includes(":") ? `[${address}]:${port}` : `${address}:${port}` });
    }),
  );
}
