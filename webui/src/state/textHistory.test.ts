import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "../bridge";
import { FakeKv } from "./fakeKv";
import { TextHistory, textHash, textPreview } from "./textHistory";

let kv: FakeKv;
beforeEach(() => {
  kv = new FakeKv();
  setTransport(kv.ipc);
});
afterEach(() => setTransport(null));

describe("version fields", () => {
  it("hashes with FNV-1a and the length", () => {
    expect(textHash("abc")).toBe("1a47e90b-3");
    expect(textHash("")).toBe("811c9dc5-0");
  });
  it("makes one blank of each run of white space in the preview", () => {
    expect(textPreview("  a\n\n b\t\tc  ")).toBe("a b c");
    expect(textPreview("x".repeat(500))).toHaveLength(120);
  });
});

describe("TextHistory save and list", () => {
  it("skips blank, too long and repeated texts", async () => {
    const h = new TextHistory("json-formatter-history", 1_000_000, 50);
    expect(await h.save("input", "  \n ", "Input")).toBe(false);
    expect(await h.save("input", "x".repeat(1_000_001), "Input")).toBe(false);
    expect(await h.save("input", "one", "Input")).toBe(true);
    expect(await h.save("input", "one", "Input")).toBe(false);
    const [newest] = await h.list("input");
    expect(newest).toMatchObject({ name: "Input", size: 3, hash: textHash("one") });
    expect(await h.load(newest!)).toBe("one");
  });

  it("notices the newest version stored by an earlier run", async () => {
    await new TextHistory("t-history", 100, 5).save("input", "same", "Input");
    expect(await new TextHistory("t-history", 100, 5).save("input", "same", "Input")).toBe(false);
  });

  it("drops the oldest version and its text when the limit is passed", async () => {
    const h = new TextHistory("t-history", 1000, 50);
    for (let i = 1; i <= 51; i++) expect(await h.save("input", `text ${i}`, "Input")).toBe(true);
    const versions = await h.list("input");
    expect(versions).toHaveLength(50);
    expect(versions.at(-1)!.preview).toBe("text 2");
    expect(kv.textKeys("t-history-text")).toHaveLength(50);
    expect(await h.load({ textKey: `input::x` })).toBeNull();
  });

  it("leaves unreadable rows out of lists", async () => {
    const h = new TextHistory("t-history", 1000, 50);
    await h.save("input", "good", "Input");
    kv.rows.push({ id: 999, namespace: "t-history", key: "input", scope: "|", value: "{nope", created_at: 1, user_arn: null });
    expect((await h.list("input")).map((v) => v.preview)).toEqual(["good"]);
  });
});

describe("TextHistory clear", () => {
  it("deletes only the texts of the cleared note", async () => {
    const h = new TextHistory("notes-history", 2_000_000, 100);
    await h.save("a.md", "first of a", "Input");
    await h.save("a.md", "second of a", "Input");
    await h.save("ab.md", "of ab", "Input");
    await h.clear("a.md");
    expect(await h.list("a.md")).toEqual([]);
    expect(kv.textKeys("notes-history-text").map((k) => k.split("::")[0])).toEqual(["ab.md"]);
    expect(await h.save("a.md", "second of a", "Input")).toBe(true);
  });

  it("after a rename, clearing the old name spares the renamed note and clearing the new name frees its texts", async () => {
    const h = new TextHistory("notes-history", 2_000_000, 100);
    await h.save("old.md", "moved text", "Input");
    await h.rename("old.md", "new.md");
    await h.save("old.md", "a different note under the old name", "Input");

    await h.clear("old.md");
    const [kept] = await h.list("new.md");
    expect(await h.load(kept!)).toBe("moved text");

    await h.clear("new.md");
    expect(kv.textKeys("notes-history-text")).toEqual([]);
  });

  it("passes command failures to the caller", async () => {
    const h = new TextHistory("t-history", 1000, 50);
    kv.failing.set("kv_set", "Failed to acquire kv store lock: poisoned");
    await expect(h.save("input", "text", "Input")).rejects.toBe("Failed to acquire kv store lock: poisoned");
  });
});
