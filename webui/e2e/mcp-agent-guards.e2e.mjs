// End-to-end: what an AI agent may not do through the window, with the
// official MCP SDK client against the real back end (development transport)
// and the real window in Chromium, this test answering its dialogs like a
// user. An environment's Secret goes only to the hosts the user approved for
// it, whatever grant is in force, and the dialog names the host (two loopback
// servers record what reached them); the list of saved requests masks a
// credential written in a URL as reading the file does; a call abandoned
// while its approval dialog is open withdraws the dialog and never acts.
//
//   node webui/e2e/mcp-agent-guards.e2e.mjs PATH/TO/fennowick-dev-test
import assert from "node:assert/strict";
import { runE2E } from "./harness.mjs";
import { agentDialogs, recorder, startAgent, untilLibraryKnown } from "./mcpAgent.mjs";

const SECRET = "env-secret-token-0123456789";
const LITERAL = "tok_literal_9876543210";

await runE2E("mcp-agent-guards.e2e.mjs", async ({ page, loginUrl, problems }) => {
  const pick = (request) => ({ url: request.url, authorization: request.headers.authorization ?? null });
  const known = await recorder("127.0.0.1", { pick });
  const other = await recorder("127.0.0.2", { pick });
  try {
    await page.goto(loginUrl);
    await page.waitForFunction(() => !!window.__FENNOWICK_IPC__);
    const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__FENNOWICK_IPC__.invoke(c, a), [cmd, args]);
    const root = await invoke("notes_default_root");

    const { sdk, transport, call, answered } = await startAgent(invoke, { groups: ["api", "workspace"], notesRoot: root });

    const { dialog, waitDialog, gone, withDialog, allowOnce } = agentDialogs(page, call);

    await untilLibraryKnown(call);

    // An environment whose Secret the user types into the window.
    const created = await withDialog(
      "Allow an AI client to create an environment?",
      "api_create_environment",
      {
        name: "prod",
        variables: { baseUrl: `http://${known.host}` },
      },
      allowOnce,
    );
    assert.equal(created.isError, false, created.content[0].text);
    const typed = await withDialog("An AI client asks you to enter a secret", "api_ask_secret", { environment: "prod", variable: "token" }, async (d) => {
      await d.getByPlaceholder("Secret value").fill(SECRET);
      await d.getByRole("button", { name: "Save secret" }).click();
    });
    assert.equal(typed.isError, false, typed.content[0].text);
    for (const [path, content] of [
      ["data.http", "### Data\nGET {{baseUrl}}/data\nAuthorization: Bearer {{token}}\n"],
      ["literal.http", `### Literal\nGET https://api.example.com/items?token=${LITERAL}&page=2\n`],
    ]) {
      await invoke("notes_create", { root, section: "Requests", path, content, openExisting: false });
    }

    // The user lets AI clients use every tool without asking.
    const granted = await withDialog(
      "Allow an AI client to change environment variables?",
      "api_set_variables",
      {
        environment: "prod",
        set: { region: "eu-west-1" },
      },
      async (d) => {
        await d.getByRole("button", { name: "Auto-approve ALL tools" }).click();
        await d.getByRole("menuitem", { name: "No time limit (until Fennowick quits)" }).click();
      },
    );
    assert.equal(granted.isError, false, granted.content[0].text);
    assert.deepEqual(
      (await invoke("mcp_grants")).map((g) => g.key),
      ["tools:*"],
    );

    // The Secret's first send to its host asks all the same, naming the host.
    const first = await withDialog("Allow an AI client to send a request?", "api_send", { path: "data", environment: "prod" }, async (d) => {
      await d.getByText(`to http://${known.host}?`).waitFor();
      await allowOnce(d);
    });
    assert.equal(first.isError, false, first.content[0].text);
    assert.ok(!first.content[0].text.includes(SECRET));
    // Approved once: that host gets it from now on without a dialog.
    await answered("api_send", { path: "data", environment: "prod" });
    assert.deepEqual(known.got, [
      { url: "/data", authorization: `Bearer ${SECRET}` },
      { url: "/data", authorization: `Bearer ${SECRET}` },
    ]);

    // Under the grant the agent points the environment elsewhere without a
    // dialog; the send that would carry the Secret there asks, and the user
    // declines.
    await answered("api_set_variables", { environment: "prod", set: { baseUrl: `http://${other.host}` } });
    assert.equal(await dialog.count(), 0);
    const away = await withDialog("Allow an AI client to send a request?", "api_send", { path: "data", environment: "prod" }, async (d) => {
      await d.getByText(`to http://${other.host}?`).waitFor();
      assert.equal(await d.getByRole("button", { name: /Auto-approve/ }).count(), 0);
      await d.getByRole("button", { name: "Decline" }).click();
    });
    assert.equal(away.isError, true);
    assert.equal(away.content[0].text, "The Fennowick user declined this action. Don't call it again: ask the user what they want instead.");
    assert.deepEqual(other.got, []);

    // The list of saved requests masks the credential in a URL as reading the file does.
    const listed = JSON.parse(await answered("api_list_requests", {}));
    const read = JSON.parse(await answered("api_read_request", { path: "literal" }));
    const literal = listed.files.find((f) => f.path === "literal.http");
    assert.deepEqual(
      literal.requests.map((r) => r.url),
      read.requests.map((r) => r.url),
    );
    assert.equal(literal.requests[0].url, "https://api.example.com/items?token=••••&page=2");
    assert.ok(!JSON.stringify(listed).includes(LITERAL));

    // A call abandoned while its dialog is open: the dialog goes, nothing is written.
    await invoke("mcp_revoke_grant", { key: "tools:*" });
    const abort = new AbortController();
    const appended = call("notes_append", { path: "Abandoned.md", text: "never written" }, { signal: abort.signal });
    await waitDialog("Allow an AI client to edit a note?");
    abort.abort("the agent changed its mind");
    await assert.rejects(appended);
    await gone("Allow an AI client to edit a note?");
    const notes = await invoke("notes_list", { root, section: "Notes" });
    assert.ok(!notes.some((n) => n.path === "Abandoned.md"), JSON.stringify(notes));

    await transport.terminateSession();
    await sdk.close();
    const log = await invoke("mcp_log");
    assert.ok(!log.some((e) => e.tool === "notes_append"), JSON.stringify(log));
    assert.ok(!JSON.stringify(log).includes(SECRET), "no Secret in the log");
    assert.deepEqual(problems, []);
  } finally {
    known.server.close();
    other.server.close();
  }
});
