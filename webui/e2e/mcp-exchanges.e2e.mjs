// End-to-end: the window's side of agent exchanges against the real back
// end (development transport). The real `fennowick secret` terminal client
// saves secrets (read from stdin, and typed into the window's password
// dialog), lists them, prints one, and runs a program with one in its
// environment, while this test answers the window's approval and password
// dialogs like a user; the window's call bridge does the vault work. Then
// the official MCP SDK client asks for a secret and lists the vault through
// the same window.
//
//   node webui/e2e/mcp-exchanges.e2e.mjs PATH/TO/fennowick-dev-test
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { homeEnv, runE2E, WAIT } from "./harness.mjs";
import { startAgent } from "./mcpAgent.mjs";

const PASSWORD = "hunter2-db-password";
const TYPED = "tok-typed-in-the-window";
const MCP_TYPED = "mcp-typed-secret-value";

/** Runs the terminal client with the back end's HOME; resolves with its exit code and output. */
function client(exe, home, args, stdin = "") {
  return new Promise((done) => {
    const child = spawn(exe, ["secret", ...args], { env: homeEnv(home), stdio: ["pipe", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (d) => (stdout += d));
    child.stderr.on("data", (d) => (stderr += d));
    child.on("close", (code) => done({ code, stdout, stderr }));
    child.stdin.end(stdin);
  });
}

await runE2E("mcp-exchanges.e2e.mjs", async ({ page, loginUrl, home, problems, exe }) => {
  await page.goto(loginUrl);
  await page.waitForFunction(() => !!window.__FENNOWICK_IPC__);
  const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__FENNOWICK_IPC__.invoke(c, a), [cmd, args]);
  await invoke("secret_cli_access", { on: true });

  const dialog = page.getByRole("dialog");
  /** Waits for the dialog with this title, then runs `answer` on it. */
  const answerDialog = async (title, answer) => {
    await dialog.filter({ hasText: title }).waitFor({ timeout: WAIT });
    await answer(dialog);
    await dialog.filter({ hasText: title }).waitFor({ state: "detached", timeout: WAIT });
  };
  const run = async (args, stdin, title, answer) => {
    const finished = client(exe, home, args, stdin);
    let ended = null;
    void finished.then((r) => (ended = r));
    try {
      if (title) await answerDialog(title, answer);
    } catch (error) {
      throw new Error(`${error.message}\nclient: ${JSON.stringify(ended)}`);
    }
    return finished;
  };
  const allowOnce = (d) => d.getByRole("button", { name: "Allow only once" }).click();

  // Until the window knows its library folder, calls are refused; wait for it.
  let listed;
  for (const until = Date.now() + 60_000; Date.now() < until;) {
    listed = await client(exe, home, ["list", "--json"]);
    if (listed.code === 0) break;
  }
  assert.equal(listed.code, 0, listed.stderr);

  // A value read from stdin, approved in the window.
  const saved = await run(["set", "/db#password", "--stdin"], `${PASSWORD}\n`, "Allow a program in your terminal to save a secret?", allowOnce);
  assert.equal(saved.code, 0, saved.stderr);
  assert.equal(saved.stdout, "Saved as {{secret:/db#password}}\n");

  // A value typed into the window's password dialog.
  const typed = await run(["set", "/api#token"], "", "Your terminal asks you to enter a secret", async (d) => {
    await d.getByPlaceholder("Secret value").fill(TYPED);
    await d.getByRole("button", { name: "Save secret" }).click();
  });
  assert.equal(typed.code, 0, typed.stderr);
  assert.equal(typed.stdout, "Saved as {{secret:/api#token}}\n");

  // Listing needs no approval and never shows a Secret value.
  const list = await client(exe, home, ["list"]);
  assert.equal(list.code, 0, list.stderr);
  assert.match(list.stdout, /\/db/);
  assert.match(list.stdout, /\/api/);
  assert.ok(!list.stdout.includes(PASSWORD) && !list.stdout.includes(TYPED));
  assert.equal(await dialog.count(), 0);

  // get prints the value the window approved; a declined get prints nothing.
  const got = await run(["get", "/db#password", "--allow-pipe"], "", "Allow a program in your terminal to print a secret?", allowOnce);
  assert.equal(got.code, 0, got.stderr);
  assert.equal(got.stdout, `${PASSWORD}\n`);
  const refused = await run(["get", "/api#token", "--allow-pipe"], "", "Allow a program in your terminal to print a secret?", (d) =>
    d.getByRole("button", { name: "Decline" }).click(),
  );
  assert.equal(refused.code, 1);
  assert.equal(refused.stdout, "");
  assert.equal(refused.stderr.trim().split("\n").at(-1), "fennowick: Declined in Fennowick; nothing was run.");

  // run: approved for 5 minutes through the offer, then again without a dialog; the value is masked.
  const script = ["--env", "PW={{secret:/db#password}}", "--", "sh", "-c", 'echo "pw=$PW"'];
  const first = await run(["run", ...script], "", "Allow a program in your terminal to use secrets?", async (d) => {
    await d.getByRole("button", { name: "Auto-approve /db" }).click();
    await d.getByRole("menuitem", { name: "For 5 minutes" }).click();
  });
  assert.equal(first.code, 0, first.stderr);
  assert.equal(first.stdout, "pw=[secret]\n");
  const second = await client(exe, home, ["run", ...script]);
  assert.equal(second.code, 0, second.stderr);
  assert.equal(second.stdout, "pw=[secret]\n");
  const grants = await invoke("mcp_grants");
  assert.deepEqual(
    grants.map((g) => [g.key, g.subject, g.session]),
    [["run|any|/db", "/db", false]],
  );

  // The official MCP SDK client: a secret typed in the window, and the vault listed.
  const { sdk, transport } = await startAgent(invoke, { groups: ["secrets", "api"] });
  const asked = sdk.callTool({ name: "secret_ask", arguments: { path: "/gh", field: "token", reason: "repo scope" } });
  await answerDialog("An AI client asks you to enter a secret", async (d) => {
    await d.getByText("(repo scope)").waitFor();
    await d.getByPlaceholder("Secret value").fill(MCP_TYPED);
    await d.getByPlaceholder("Secret value").press("Enter");
  });
  const answer = await asked;
  assert.equal(answer.isError, false, answer.content[0].text);
  assert.deepEqual(JSON.parse(answer.content[0].text), {
    kind: "Secret",
    note: "Use it as written above; the value is never returned.",
    reference: "{{secret:/gh#token}}",
    saved: true,
  });
  const vault = await sdk.callTool({ name: "secret_list", arguments: {} });
  assert.equal(vault.isError, false);
  assert.deepEqual(
    JSON.parse(vault.content[0].text).secrets.map((s) => s.path),
    ["/api", "/db", "/gh"],
  );

  // secret_run: a program with a vault secret in its environment, approved
  // once in the window; the agent sees only [secret], also in Base64.
  const ran = sdk.callTool({
    name: "secret_run",
    arguments: {
      program: "sh",
      args: ["-c", 'echo "pw=$PW"; printf %s "$PW" | base64'],
      env: ["PW={{secret:/db#password}}"],
      cwd: home,
    },
  });
  await answerDialog("Allow an AI client to run a command with your secrets?", allowOnce);
  const output = await ran;
  assert.equal(output.isError, false, output.content[0].text);
  assert.deepEqual(JSON.parse(output.content[0].text), {
    exit_code: 0,
    timed_out: false,
    stdout: "pw=[secret]\n[secret]\n",
    stderr: "",
    truncated: false,
  });

  // api_read_request: a request file of the library, its credentials masked.
  const root = await invoke("notes_default_root");
  await invoke("notes_create", {
    root,
    section: "Requests",
    path: "team/login.http",
    content: "@apiToken = tok_live_0123456789\n\n### Sign in\nPOST https://api.example.com/login\nAuthorization: Bearer abcdef-123456\n",
    openExisting: false,
  });
  const read = await sdk.callTool({ name: "api_read_request", arguments: { path: "team/login" } });
  assert.equal(read.isError, false, read.content[0].text);
  const request = JSON.parse(read.content[0].text);
  assert.deepEqual(request.variables, [{ name: "apiToken", value: "••••" }]);
  assert.deepEqual(request.requests[0].headers, [{ enabled: true, name: "Authorization", value: "Bearer ••••" }]);
  assert.ok(!read.content[0].text.includes("tok_live_0123456789") && !read.content[0].text.includes("abcdef-123456"));

  await transport.terminateSession();
  await sdk.close();

  // The activity log names every access and holds no value.
  const log = await invoke("mcp_log");
  const tools = new Set(log.map((e) => e.tool));
  for (const tool of ["terminal_list", "terminal_set", "terminal_get", "terminal_run", "secret_ask", "secret_list", "secret_run"]) {
    assert.ok(tools.has(tool), `${tool} is in the activity log`);
  }
  const text = JSON.stringify(log);
  for (const secret of [PASSWORD, TYPED, MCP_TYPED]) assert.ok(!text.includes(secret), "no value in the log");
  assert.deepEqual(problems, []);
});
