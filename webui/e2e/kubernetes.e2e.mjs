// End-to-end: the kubectl cheat sheet in Chromium against the real back end.
//
//   node webui/e2e/kubernetes.e2e.mjs PATH/TO/fennowick-dev-test
//
// Fill-ins change every command that uses them and stay across a reload;
// a fill-in that is not a valid name never reaches a command; the search
// finds commands by their text and descriptions.
import assert from "node:assert/strict";
import { runE2E } from "./harness.mjs";

async function openCheatSheet(page) {
  const field = page.locator("[data-testid=sidebar-search]");
  await field.fill("kubectl");
  await page.locator("[data-tab=kubectl-cheat-sheet]").first().click();
  await field.fill("");
  await page.getByTestId("sheet-status").waitFor();
}

const status = (page) => page.getByTestId("sheet-status").innerText();
const row = (page, description) => page.locator("[data-command-row]", { hasText: description }).first();

await runE2E("kubernetes.e2e.mjs", async ({ page, problems, loginUrl }) => {
  await page.goto(loginUrl);
  await page.waitForSelector("[data-testid=sidebar]");
  await openCheatSheet(page);
  assert.equal(await status(page), "89 commands in 10 tasks");

  // Blank fill-ins show as placeholders, in italics.
  const follow = row(page, "Follow the logs");
  assert.equal(await follow.locator("code").innerText(), "kubectl logs <pod> -n <namespace> -f");
  assert.deepEqual(await follow.locator("[data-shell=placeholder]").allInnerTexts(), ["<pod>", "<namespace>"]);
  assert.equal(
    await follow
      .locator("[data-shell=placeholder]")
      .first()
      .evaluate((e) => getComputedStyle(e).fontStyle),
    "italic",
  );

  // A namespace fills every command that uses it, and stays after a reload.
  await page.getByLabel("namespace", { exact: true }).fill("shop");
  await page.waitForFunction(() => document.querySelector("[data-testid=sheet-status]").textContent.endsWith(" · 1 filled in"));
  assert.equal(await follow.locator("code").innerText(), "kubectl logs <pod> -n shop -f");
  await page.reload();
  await openCheatSheet(page);
  assert.equal(await page.getByLabel("namespace", { exact: true }).inputValue(), "shop");
  assert.equal(await row(page, "Follow the logs").locator("code").innerText(), "kubectl logs <pod> -n shop -f");

  // A hostile pod name is shown as not used and never lands in a command.
  await page.getByLabel("pod", { exact: true }).fill("web; rm -rf ~");
  await page.waitForFunction(() => document.querySelector("input[aria-label=pod]").title.startsWith("Not used"));
  const body = await page.getByTestId("main").innerText();
  assert.ok(!body.includes("rm -rf ~"), "a hostile fill-in reached a command");
  assert.equal(await row(page, "Follow the logs").locator("code").innerText(), "kubectl logs <pod> -n shop -f");
  await page.getByRole("button", { name: "Clear", exact: true }).click();
  await page.waitForFunction(() => document.querySelector("[data-testid=sheet-status]").textContent === "89 commands in 10 tasks");

  // Search: through commands and descriptions; nothing found says so.
  const search = page.getByLabel("Search commands");
  await search.fill("cordon");
  await page.waitForFunction(() => document.querySelector("[data-testid=sheet-status]").textContent === "3 commands in 2 tasks");
  await search.fill("no such thing");
  await page.getByText('No command matches "no such thing".').waitFor();
  assert.equal(await status(page), "0 commands in 0 tasks");

  // The long pipelines are shown broken before each pipe.
  await search.fill("with jq");
  const jq = (await row(page, "Deployments not fully available").locator("code").innerText()).split("\n");
  assert.ok(jq.length >= 2 && jq[1].startsWith("  | jq -r "), jq.join("\n"));

  // The section choice narrows the list.
  await search.fill("");
  await page.getByLabel("Section").selectOption("Generate YAML");
  assert.equal(await status(page), "8 commands in 1 task");

  assert.deepEqual(problems, []);
});
