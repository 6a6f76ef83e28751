import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "../bridge";
import { FakeCipher } from "../state/fakeCipher";
import { FakeKv } from "../state/fakeKv";
import { getVaultItem, loadVault, planCreateItem, planSetFieldSecret, resetVault, writeVault } from "../vault";
import { runWindowCall } from "./callBridge";
import {
  approvalTitle,
  countdownText,
  detailBlocks,
  grantTimeLeft,
  notesFolderRefs,
  promptTexts,
  secondsLeft,
  splitSummary,
  summaryFacts,
  upgradeSettings,
} from "./texts";
import { DEFAULT_SETTINGS } from "./types";

const KEY = "app-key";
const context = { root: "/home/u/Documents/Fennowick", encryptionKey: KEY };
const call = (op: string, args: unknown = {}) => runWindowCall({ op, args }, context);

beforeEach(async () => {
  const kv = new FakeKv();
  new FakeCipher(kv);
  setTransport(kv.ipc);
  resetVault();
  await loadVault(KEY);
  await writeVault(KEY, planCreateItem("/s3/dev", { access_key: "AKIAEXAMPLE", secret_key: "s3cr3t-value", region: "eu-west-1" }));
  await writeVault(KEY, planSetFieldSecret("/s3/dev", "/secret_key", true));
  await writeVault(KEY, planSetFieldSecret("/s3/dev", "/region", false));
  await writeVault(KEY, planSetFieldSecret("/s3/dev", "/access_key", false));
  resetVault(); // each operation loads the vault itself
});
afterEach(() => setTransport(null));

describe("window calls", () => {
  it("refuses unknown operations, a missing library folder and a missing key first", async () => {
    expect(await call("api_teleport")).toEqual({ ok: false, value: "This version of Fennowick has no api_teleport." });
    expect(await runWindowCall({ op: "constructor", args: {} }, context)).toEqual({
      ok: false,
      value: "This version of Fennowick has no constructor.",
    });
    expect(await runWindowCall({ op: "secret_list", args: {} }, { ...context, root: "" })).toEqual({
      ok: false,
      value: "The Fennowick library folder is not set yet (Da Zadoz sets it up).",
    });
    expect(await runWindowCall({ op: "secret_list", args: {} }, { ...context, encryptionKey: "" })).toEqual({
      ok: false,
      value: "Fennowick' encrypted store is not ready yet; try again in a moment.",
    });
  });

  it("lists and reads secrets without Secret values", async () => {
    const listed = await call("secret_list", { folder: null, query: "SECRET_K" });
    expect(listed.ok).toBe(true);
    const value = listed.value as { secrets: { path: string; fields: unknown[] }[]; count: number };
    expect(value.count).toBe(1);
    expect(value.secrets[0]!.fields).toContainEqual({ field: "secret_key", reference: "{{secret:/s3/dev#secret_key}}", kind: "Secret" });
    expect(JSON.stringify(listed)).not.toContain("s3cr3t-value");
    expect((await call("secret_list", { query: "nothing" })).value).toMatchObject({ count: 0, secrets: [] });

    const read = await call("secret_read", { path: " /s3/dev " });
    expect(read.ok).toBe(true);
    expect(JSON.stringify(read.value)).not.toContain("s3cr3t-value");
    expect((read.value as { fields: unknown[] }).fields).toContainEqual({
      field: "region",
      reference: "{{secret:/s3/dev#region}}",
      kind: "Text",
      value: "eu-west-1",
    });
    expect(await call("secret_read", {})).toEqual({ ok: false, value: "path is required, e.g. /s3/dev." });
    const missing: [Record<string, unknown>, string][] = [
      [{ path: "/nope" }, "There is no secret /nope. secret_list shows them."],
      [{ path: "/a/b", list_command: "fennowick secret list" }, "There is no secret /a/b. fennowick secret list shows them."],
    ];
    for (const [args, sentence] of missing) expect(await call("secret_read", args)).toEqual({ ok: false, value: sentence });
  });

  it("asks for a secret, then saves it", async () => {
    expect(await call("secret_ask", { path: "/s3/dev" })).toEqual({
      ok: false,
      value: '/s3/dev already exists; name a field to set, e.g. field: "token".',
    });
    // The terminal client's set names the field as it takes it.
    expect(await call("secret_ask", { path: "/s3/dev", fieldExample: "reference" })).toEqual({
      ok: false,
      value: "/s3/dev already exists; name a field to set, e.g. /s3/dev#token.",
    });
    const prompt = await call("secret_ask", { path: "/s3/dev", field: "secret_key", reason: "rotation" });
    expect(prompt.value).toEqual({
      prompt:
        "Type the value for {{secret:/s3/dev#secret_key}}\n(rotation).\nIt is saved encrypted in My Secrets, as Secret; the AI client only gets the reference.\nThis replaces the value it has now.",
    });
    expect(await call("secret_ask", { path: "/gh", field: "token", value: "ghp_typed", text: true })).toEqual({
      ok: true,
      value: { saved: true, reference: "{{secret:/gh#token}}", kind: "Text", note: "Use it as written above; the value is never returned." },
    });
    expect(getVaultItem("/gh")).toMatchObject({ value: { token: "ghp_typed" }, secret: [] });
    expect(await call("secret_ask", { ref: "op://work/api/key", value: "k" })).toMatchObject({
      ok: true,
      value: { reference: "{{secret:/work/api#key}}", kind: "Secret" },
    });
    expect(getVaultItem("/work/api")).toMatchObject({ value: { key: "k" }, secret: ["/key"] });
  });

  it("fills references for a terminal, and says which values to mask", async () => {
    const rendered = await call("terminal_render", { text: "key={{secret:/s3/dev#secret_key}} r=${s3.dev.region}", syntax: null });
    expect(rendered).toEqual({
      ok: true,
      value: { text: "key=s3cr3t-value r=eu-west-1", paths: ["/s3/dev"], mask: expect.arrayContaining(["s3cr3t-value"]), problems: [] },
    });
    expect(await call("terminal_render", { text: "nothing here" })).toEqual({ ok: false, value: "No secret references found (see --syntax)." });
    expect(await call("terminal_render", { text: "x", syntax: "secret,yaml" })).toEqual({
      ok: false,
      value: "Unknown --syntax yaml: use auto, secret, op, vault, dotted, dotenv (comma-separated to combine).",
    });
    const env = await call("terminal_env", { pairs: [["AWS_SECRET", "{{secret:/s3/dev#secret_key}}"]], from: null, env_file: null });
    expect(env.value).toMatchObject({ env: [["AWS_SECRET", "s3cr3t-value"]], paths: ["/s3/dev"] });
    // The list a program's output is masked with holds the forms servers and tools write the value in.
    const forms = ["s3cr3t-value", "czNjcjN0LXZhbHVl", Buffer.from("s3cr3t-value").toString("hex"), Buffer.from("s3cr3t-value").toString("base64url")];
    expect((env.value as { mask: string[] }).mask).toEqual(expect.arrayContaining(forms));
    expect((await call("terminal_env", { pairs: [["A", "{{secret:/gone#x}}"]] })).ok).toBe(false);
  });

  it("imports and removes", async () => {
    expect(await call("terminal_import", { path: "/s3/dev", text: "region=us-east-1" })).toEqual({
      ok: false,
      value: "/s3/dev already has region.",
    });
    expect(await call("terminal_import", { path: "/s3/dev", text: "region=us-east-1\nnot a pair\n", replace: true })).toEqual({
      ok: true,
      value: { imported: 1, to: "/s3/dev", fields: ["region"], skipped_lines: 1 },
    });
    expect(getVaultItem("/s3/dev")!.value).toMatchObject({ region: "us-east-1" });
    expect(await call("terminal_import", { path: "/x", text: "# only a comment" })).toEqual({
      ok: false,
      value: "No NAME=value pairs or JSON fields found.",
    });
    expect(await call("terminal_import", { text: "a=1" })).toEqual({ ok: false, value: "--to /path is required." });
    expect(await call("terminal_remove", { path: "/s3/dev", field: "nope" })).toEqual({ ok: false, value: "/s3/dev has no field nope." });
    expect(await call("terminal_remove", { path: "/s3/dev", field: "region" })).toEqual({ ok: true, value: { removed: "/s3/dev#region" } });
    expect(await call("terminal_remove", { path: "/s3/dev" })).toEqual({
      ok: true,
      value: { removed: "/s3/dev", note: "Moved to My Secrets' trash." },
    });
    expect(getVaultItem("/s3/dev")).toBeUndefined();
  });
});

describe("dialog texts", () => {
  it("names the action, splits the summary and counts down", () => {
    expect(approvalTitle("convert_file")).toBe("Allow an AI client to write a file?");
    expect(approvalTitle("decode_jwt")).toBe("Allow an AI client to use decode_jwt?");
    expect(approvalTitle("terminal_get")).toBe("Allow a program in your terminal to print a secret?");
    expect(approvalTitle("terminal_other")).toBe("Allow a program in your terminal to use My Secrets?");
    expect(splitSummary("Lead\nmore\n\nrest")).toEqual({ lead: "Lead\nmore", details: "rest" });
    expect(splitSummary("Lead\r\nrest")).toEqual({ lead: "Lead", details: "rest" });
    expect(summaryFacts("Folder: /a\nplain\nSQL: select 1")).toEqual({
      facts: [
        ["Folder", "/a"],
        ["SQL", "select 1"],
      ],
      rest: "plain",
    });
    const now = 1_700_000_000_000;
    expect(countdownText(secondsLeft(`${now - 30_000}-convert_file-1`, now), 0)).toBe("Declines in 1:30");
    expect(countdownText(secondsLeft("x-convert_file-1", now), 2)).toBe("Declines in 2:00 · 2 more waiting");
    expect(secondsLeft(`${now - 500_000}-t-1`, now)).toBe(0);
    expect(grantTimeLeft({ key: "k", label: "l", secondsLeft: 61, session: false, subject: "s", short: "" })).toBe("2 min left");
    expect(promptTexts("jks", "decode_keystore").button).toBe("Decode");
    expect(promptTexts("secret", "terminal_set").title).toBe("Your terminal asks you to enter a secret");
  });

  it("gathers variable lines into change tables and tells the other lines apart", () => {
    expect(detailBlocks("+token = {{secret:/gh#t}}\n  -old\n  region: eu \u2192 us\n$ psql -h db\nDELETE https://x/1\nAccept: */*\n### one\n# note")).toEqual([
      {
        kind: "changes",
        rows: [
          { change: "added", name: "token", value: "{{secret:/gh#t}}" },
          { change: "removed", name: "old", value: "removed" },
          { change: "changed", name: "region", before: "eu", value: "us" },
        ],
      },
      { kind: "command", text: "$ psql -h db" },
      { kind: "request", indent: "", method: "DELETE", rest: " https://x/1" },
      { kind: "header", name: "Accept", value: "*/*" },
      { kind: "heading", text: "### one" },
      { kind: "comment", text: "# note" },
    ]);
    // One variable line is a table only when it is the whole block.
    expect(detailBlocks("a = 1")).toEqual([{ kind: "changes", rows: [{ change: "shown", name: "a", value: "1" }] }]);
    expect(detailBlocks("a = 1\nplain words")).toEqual([
      { kind: "plain", text: "a = 1" },
      { kind: "plain", text: "plain words" },
    ]);
  });

  it("switches on groups older settings did not know, and lists the notes folders", () => {
    const old = { ...DEFAULT_SETTINGS, groups: ["data"], knownGroups: undefined };
    expect(upgradeSettings(old).groups).toEqual(["data", "api", "secrets"]);
    expect(upgradeSettings(DEFAULT_SETTINGS)).toBe(DEFAULT_SETTINGS);
    expect(notesFolderRefs("/home/u/Notes/", "", [{ path: "/w/Work" }, { path: "/x", label: "X" }])).toEqual([
      { name: "Notes", path: "/home/u/Notes/", library: true },
      { name: "Work", path: "/w/Work", library: false },
      { name: "X", path: "/x", library: false },
    ]);
  });
});
