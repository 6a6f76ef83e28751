import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "../bridge";
import { FakeCipher, sealedText } from "../state/fakeCipher";
import { FakeKv } from "../state/fakeKv";
import { planCreateItem, planDelete, planSetField, planUpdateItem } from "./plans";
import { getVaultItem, getVaultState, listVaultTrash, loadVault, purgeTrashEntry, resetVault, restoreFromTrash, subscribeVault, writeVault } from "./store";

const KEY = "app-key";
let kv: FakeKv;
const rows = (namespace: string) => kv.textKeys(namespace).sort();

beforeEach(() => {
  kv = new FakeKv();
  new FakeCipher(kv);
  setTransport(kv.ipc);
  resetVault();
});
afterEach(() => setTransport(null));

describe("VaultStore", () => {
  it("refuses writes before the vault is read", async () => {
    await expect(writeVault(KEY, planCreateItem("/a"))).rejects.toThrow("The vault has not been read yet.");
  });

  it("stores records encrypted, and a new load reads them back", async () => {
    await loadVault(KEY);
    const seen: number[] = [];
    subscribeVault((s) => seen.push(s.records.size));
    await writeVault(KEY, planCreateItem("/s3/dev", { key: "AKIA", secret: "shh" }));
    await writeVault(KEY, planSetField("/s3/dev", ["region"], "eu", false));
    expect(seen).toEqual([1, 1]);
    const stored = kv.values.get("encrypted:vault\u0000/s3/dev\u0000|")!;
    expect(stored).not.toContain("shh");
    resetVault();
    await loadVault(KEY);
    expect(getVaultItem("/s3/dev")?.value).toEqual({ key: "AKIA", secret: "shh", region: "eu" });
  });

  it("runs writes one after another, each plan seeing the previous write", async () => {
    await loadVault(KEY);
    const writes = ["a", "b", "c"].map((k) => writeVault(KEY, planSetField("/x", [k], k, true)));
    await Promise.all(writes);
    expect(getVaultItem("/x")?.value).toEqual({ a: "a", b: "b", c: "c" });
  });

  it("keeps rows that do not decrypt, and refuses to write over them", async () => {
    kv.values.set("encrypted:vault\u0000/old\u0000|", sealedText('{"kind":"item"}', "other-key"));
    kv.values.set("encrypted:vault\u0000/odd\u0000|", sealedText('{"kind":"other"}', KEY));
    await loadVault(KEY);
    expect(getVaultState().unreadable).toEqual(["/old", "/odd"]);
    await expect(writeVault(KEY, planDelete("/old"))).rejects.toThrow("/old does not exist.");
    await expect(writeVault(KEY, () => ({ ok: true, plan: { set: [], remove: ["/odd"], trash: [] } }))).rejects.toThrow(
      "/odd is stored but does not decrypt, so it is left as it is.",
    );
    expect(rows("encrypted:vault")).toEqual(["/odd", "/old"]);
  });

  it("deletes into the trash, lists it newest first, restores and purges", async () => {
    await loadVault(KEY);
    await writeVault(KEY, planCreateItem("/f/a", { k: 1 }));
    await writeVault(KEY, planCreateItem("/f/b"));
    await writeVault(KEY, planDelete("/f"));
    expect(rows("encrypted:vault")).toEqual([]);
    const trash = await listVaultTrash(KEY);
    expect(trash.map((t) => t.path).sort()).toEqual(["/f/a", "/f/b"]);
    expect(new Set(trash.map((t) => t.id.split(":")[0])).size).toBe(1);

    const a = trash.find((t) => t.path === "/f/a")!;
    await writeVault(KEY, planCreateItem("/f/a"));
    await expect(restoreFromTrash(KEY, a.id)).rejects.toThrow("/f/a already exists. Restore it under another name.");
    expect(rows("encrypted:vault-trash")).toHaveLength(2);
    await restoreFromTrash(KEY, a.id, "/f/a2");
    expect(getVaultItem("/f/a2")?.value).toEqual({ k: 1 });
    await expect(restoreFromTrash(KEY, a.id)).rejects.toThrow("That item is no longer in the trash.");
    await purgeTrashEntry(trash.find((t) => t.path === "/f/b")!.id);
    expect(await listVaultTrash(KEY)).toEqual([]);
  });

  it("leaves memory as it was when a store fails part way", async () => {
    await loadVault(KEY);
    await writeVault(KEY, planCreateItem("/a", { v: 1 }));
    kv.failing.set("kv_set", "database is locked");
    await expect(writeVault(KEY, planUpdateItem("/a", { value: { v: 2 } }))).rejects.toBe("database is locked");
    expect(getVaultItem("/a")?.value).toEqual({ v: 1 });
  });
});
