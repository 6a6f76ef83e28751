import { describe, expect, it } from "vitest";
import { fieldLabel, flattenFields, parseFieldInput, pointerOf, removeAt, setAt } from "./fields";
import { activeHosts, normalizeHost, originMatches } from "./hosts";
import { vaultFolders, validateVaultPath } from "./paths";
import {
  nextCopyPath,
  planApproveHosts,
  planCreateFolder,
  planCreateItem,
  planDelete,
  planDuplicate,
  planImportFields,
  planRename,
  planRenameField,
  planRestore,
  planSetField,
  planSetFieldSecret,
  planUpdateItem,
} from "./plans";
import type { Json, PlanFunction, VaultItem, VaultRecord } from "./types";

const DAY = 86_400_000;
const NOW = 1_000 * DAY;

/** Applies a plan the way the store does; throws its sentence. */
function apply(records: Map<string, VaultRecord>, fn: PlanFunction): Map<string, VaultRecord> {
  const r = fn(records);
  if (!r.ok) throw new Error(r.error);
  const next = new Map(records);
  for (const p of r.plan.remove) next.delete(p);
  for (const [p, rec] of r.plan.set) next.set(p, rec);
  return next;
}
const errorOf = (records: Map<string, VaultRecord>, fn: PlanFunction) => {
  const r = fn(records);
  return r.ok ? null : r.error;
};
const item = (value: Json, extra: Partial<VaultItem> = {}): VaultItem => ({
  kind: "item",
  value,
  secret: [],
  note: "",
  created_ms: 1,
  updated_ms: 1,
  ...extra,
});
const vault = (entries: Record<string, VaultRecord>) => new Map(Object.entries(entries));
const itemAt = (records: Map<string, VaultRecord>, path: string) => records.get(path) as VaultItem;
const secretLabels = (i: VaultItem) =>
  flattenFields(i)
    .filter((f) => f.secret)
    .map((f) => f.label);

describe("paths", () => {
  it.each([
    ["/s3/dev", null],
    ["s3/dev", "A vault path starts with /, e.g. /s3/dev."],
    ["/", "Name the item, e.g. /s3/dev."],
    ["/s3/", "A vault path does not end with /."],
    ["/a//b", "A vault path has no empty part (//)."],
    ["/a/../b", "A name cannot be . or .."],
    [`/${Array(11).fill("a").join("/")}`, "At most 10 levels."],
    [`/${Array(10).fill("a").join("/")}`, null],
    [`/${"x".repeat(65)}`, "A name has at most 64 characters."],
    [`/${"x".repeat(64)}`, null],
    ["/a b", '"a b": names use letters, digits, _ - and . only.'],
  ])("%s", (path, message) => expect(validateVaultPath(path)).toBe(message));

  it("lists /, every ancestor and every folder record", () => {
    const records = vault({ "/s3/dev/key": item("k"), "/empty": { kind: "folder", created_ms: 1 } });
    expect(vaultFolders(records)).toEqual(["/", "/empty", "/s3", "/s3/dev"]);
  });
});

describe("fields", () => {
  it.each([
    [["db", "password"], "db.password", "/db/password"],
    [["items", 0], "items[0]", "/items/0"],
    [["a b", "c"], '["a b"].c', "/a b/c"],
    [["a/b~c"], '["a/b~c"]', "/a~1b~0c"],
  ])("%j is labelled %s with the pointer %s", (steps, label, pointer) => {
    expect(fieldLabel(steps)).toBe(label);
    expect(pointerOf(steps)).toBe(pointer);
  });

  it("flattens leaves with their types; empty containers have none; a leaf value is one field", () => {
    const fields = flattenFields({ value: { a: { b: null }, list: [true, 2], none: {} }, secret: ["/list/1"] });
    expect(fields.map((f) => [f.label, f.type, f.secret])).toEqual([
      ["a.b", "null", false],
      ["list[0]", "boolean", false],
      ["list[1]", "number", true],
    ]);
    expect(flattenFields({ value: "x", secret: [""] })).toEqual([{ pointer: "", steps: [], label: "", type: "string", secret: true }]);
  });

  it("sets and removes at steps", () => {
    expect(setAt({}, ["a", 2, "b"], 1)).toEqual({ a: [null, null, { b: 1 }] });
    expect(setAt([1], [3], 4)).toEqual([1, null, null, 4]);
    expect(() => setAt({ a: "x" }, ["a", "b"], 1)).toThrow();
    expect(removeAt([1, 2, 3], [1])).toEqual([1, 3]);
    expect(removeAt({ a: 1 }, ["b"])).toEqual({ a: 1 });
    expect(removeAt([1], [5])).toEqual([1]);
    expect(removeAt({ a: 1 }, [])).toBeNull();
  });

  it.each([
    ["12.5", 3, 12.5],
    [" ", 3, " "],
    ["abc", 3, "abc"],
    ["true", false, true],
    ["yes", false, "yes"],
    ["", null, null],
    ["x", null, "x"],
  ])("parses %j typed over %j", (text, old, expected) => expect(parseFieldInput(text, old as Json)).toEqual(expected));
});

describe("hosts", () => {
  it.each([
    ["API.Example.com:8443", "api.example.com"],
    ["api.example.com.", "api.example.com"],
    ["  api.example.com:80 ", "api.example.com"],
    ["api.example.com:8080.", "api.example.com:8080"],
    // Origins keep their scheme and port; a default port is left out.
    ["HTTPS://API.Example.com:443", "https://api.example.com"],
    ["http://api.example.com.:8080/", "http://api.example.com:8080"],
    ["https://*.Example.com", "https://*.example.com"],
    ["http://[::1]:80", "http://[::1]"],
  ])("%j normalises to %j", (host, normal) => expect(normalizeHost(host)).toBe(normal));

  it.each([
    // Approvals name an origin: scheme, host and port, a left-out port being the scheme's default.
    ["https://api.example.com/x", "https://api.example.com", "item", true],
    ["https://api.example.com:443/x", "https://api.example.com", "item", true],
    ["http://api.example.com/x", "https://api.example.com", "item", false],
    ["http://api.example.com:443/x", "https://api.example.com", "item", false],
    ["https://api.example.com:8443/x", "https://api.example.com", "item", false],
    ["http://127.0.0.1:8443/x", "https://127.0.0.1:8443", "environment", false],
    ["https://127.0.0.1:8443/x", "https://127.0.0.1:8443", "environment", true],
    ["https://a.example.com/", "https://*.example.com", "item", true],
    ["https://example.com/", "https://*.example.com", "item", false],
    ["http://a.example.com/", "https://*.example.com", "item", false],
    ["https://API.EXAMPLE.COM./", "https://api.example.com", "item", true],
    ["http://[::1]:8080/", "http://[::1]:8080", "item", true],
    ["ftp://api.example.com/", "https://api.example.com", "item", false],
    // An item's bare host, saved before, allows HTTPS on any port; clear text asks again.
    ["http://api.example.com:8080/", "api.example.com", "item", false],
    ["http://api.example.com/", "api.example.com", "item", false],
    ["https://api.example.com:8080/", "api.example.com", "item", true],
    ["https://a.example.com/", "*.example.com", "item", true],
    ["http://a.example.com/", "*.example.com", "item", false],
    ["https://example.com/", "*.example.com", "item", false],
    ["https://badexample.com/", "*.example.com", "item", false],
    // An environment's "host:port" allows that port over HTTPS; its bare host HTTPS's default port.
    ["http://127.0.0.1:8443/", "127.0.0.1:8443", "environment", false],
    ["https://127.0.0.1:8443/", "127.0.0.1:8443", "environment", true],
    ["https://127.0.0.1:9443/", "127.0.0.1:8443", "environment", false],
    ["http://api.example.com/", "api.example.com", "environment", false],
    ["https://api.example.com/", "api.example.com", "environment", true],
    ["https://api.example.com:8443/", "api.example.com", "environment", false],
    ["not an address", "api.example.com", "item", false],
  ] as const)("%s by %j (%s): %s", (url, entry, bare, match) => expect(originMatches(url, entry, bare)).toBe(match));

  it("keeps a host active for its days, 30 when unset, and never without a time", () => {
    const at = NOW - 31 * DAY;
    const i = item(
      {},
      {
        hosts: ["a.com", "b.com", "c.com"],
        host_times: { "a.com": { at_ms: at, via: "added" }, "b.com": { at_ms: at, days: 60, via: "added" } },
      },
    );
    expect(activeHosts(i, NOW)).toEqual(["b.com"]);
  });
});

describe("item plans", () => {
  it("makes every field of a new item Secret, unmarks one, and new fields become Secret", () => {
    let r = apply(new Map(), planCreateItem("/db", { user: "u", pass: "p" }, NOW));
    expect(secretLabels(itemAt(r, "/db"))).toEqual(["user", "pass"]);
    r = apply(r, planSetFieldSecret("/db", "/user", false, NOW));
    expect(itemAt(r, "/db").secret).toEqual(["/pass"]);
    r = apply(r, planUpdateItem("/db", { value: { user: "u", pass: "p", region: "eu" } }, NOW));
    expect(secretLabels(itemAt(r, "/db"))).toEqual(["pass", "region"]);
  });

  it("unmarking a field under a secret container keeps its siblings Secret", () => {
    const r = vault({ "/x": item({ db: { user: "u", pass: "p" } }, { secret: ["/db"] }) });
    expect(itemAt(apply(r, planSetFieldSecret("/x", "/db/user", false)), "/x").secret).toEqual(["/db/pass"]);
  });

  it.each([
    ["/s3/dev/key", vault({ "/s3/dev": item({}) }), "/s3/dev is a secret, so nothing can go inside it."],
    ["/s3", vault({ "/s3/dev": item({}) }), "/s3 already exists."],
    ["/s3 x", vault({}), '"s3 x": names use letters, digits, _ - and . only.'],
  ])("creating %s fails", (path, records, message) => {
    expect(errorOf(records, planCreateItem(path))).toBe(message);
    expect(errorOf(records, planCreateFolder(path))).toBe(message);
  });

  it("renames a key in place, keeping the order of keys and its Secret mark", () => {
    const r = vault({ "/x": item({ user: "u", b: 1 }, { secret: ["/user"] }) });
    const after = itemAt(apply(r, planRenameField("/x", ["user"], ["username"], NOW)), "/x");
    expect(Object.keys(after.value as object)).toEqual(["username", "b"]);
    expect(after.secret).toEqual(["/username"]);
  });

  it("moves a field to another container, Secret exactly when it was before", () => {
    const r = vault({ "/x": item({ a: { k: 1 }, s: { t: 2 } }, { secret: ["/s"] }) });
    const inSecret = itemAt(apply(r, planRenameField("/x", ["a", "k"], ["s", "k"], NOW)), "/x");
    expect(secretLabels(inSecret)).toEqual(["s.t"]);
    const outOfSecret = itemAt(apply(r, planRenameField("/x", ["s", "t"], ["b", 0], NOW)), "/x");
    expect(outOfSecret.value).toEqual({ a: { k: 1 }, s: {}, b: [2] });
    expect(secretLabels(outOfSecret)).toEqual(["b[0]"]);
  });

  it.each([
    [["missing"], ["y"]],
    [["user"], []],
    [["user"], ["b"]],
    [["user"], ["b", "c"]],
  ])("refuses to rename %j to %j", (from, to) => {
    const r = vault({ "/x": item({ user: "u", b: 1 }) });
    expect(errorOf(r, planRenameField("/x", from, to))).toBe("That name is taken, or cannot hold a value.");
  });

  it.each([
    ["/f", ["a"], false, "/f is a folder; name an item in it, e.g. /f/item."],
    ["/x", null, false, "/x already exists; name a field to add, e.g. #token."],
    ["/x", ["db", "password"], false, "/x already has db.password."],
    ["/x", ["db", "password", "deep"], true, "That field would go inside a value that is not an object."],
    ["/x/y", ["a"], false, "/x is a secret, so nothing can go inside it."],
  ])("setting %s %j fails", (path, steps, replace, message) => {
    const r = vault({ "/f/i": item({}), "/x": item({ db: { password: "p" } }) });
    expect(errorOf(r, planSetField(path, steps, "v", true, { replace }))).toBe(message);
  });

  it("sets fields, creating the item, marking or unmarking the field", () => {
    let r = apply(new Map(), planSetField("/app", ["db", "url"], "postgres://", false, { now: NOW }));
    expect(itemAt(r, "/app")).toMatchObject({ value: { db: { url: "postgres://" } }, secret: [], created_ms: NOW });
    r = apply(r, planSetField("/app", ["token"], "t", true));
    expect(secretLabels(itemAt(r, "/app"))).toEqual(["token"]);
    r = apply(r, planSetField("/app", ["db", "url"], "mysql://", false, { replace: true }));
    expect(itemAt(r, "/app").value).toEqual({ db: { url: "mysql://" }, token: "t" });
  });

  it("imports several fields, or names the ones already there", () => {
    const r = vault({ "/app": item({ a: 1, b: 2 }) });
    const entries = [
      { steps: ["a"], value: 9, secret: true },
      { steps: ["c"], value: "x", secret: false },
      { steps: ["b"], value: 8, secret: false },
    ];
    expect(errorOf(r, planImportFields("/app", entries))).toBe("/app already has a, b.");
    expect(errorOf(r, planImportFields("/app", []))).toBe("Nothing to add.");
    const after = itemAt(apply(r, planImportFields("/app", entries, { replace: true })), "/app");
    expect(after.value).toEqual({ a: 9, b: 8, c: "x" });
    expect(secretLabels(after)).toEqual(["a"]);
  });

  it("approves hosts: normalised, appended once, times renewed keeping their days", () => {
    const r = vault({
      "/x": item({}, { hosts: ["api.com"], host_times: { "api.com": { at_ms: 5, days: 90, via: "added" } } }),
    });
    const after = itemAt(apply(r, planApproveHosts("/x", ["API.com:443", " ", "new.com."], NOW)), "/x");
    expect(after.hosts).toEqual(["api.com", "new.com"]);
    expect(after.host_times).toEqual({
      "api.com": { at_ms: NOW, days: 90, via: "approved" },
      "new.com": { at_ms: NOW, via: "approved" },
    });
  });

  it("updates hosts: new ones get a time, old ones keep theirs, days change for one", () => {
    const r = vault({
      "/x": item({}, { hosts: ["old.com", "bare.com"], host_times: { "old.com": { at_ms: 5, via: "added" } } }),
    });
    const after = itemAt(apply(r, planUpdateItem("/x", { hosts: ["old.com", "bare.com", "new.com"], hostDays: { host: "old.com", days: 7 } }, NOW)), "/x");
    expect(after.host_times).toEqual({ "old.com": { at_ms: 5, days: 7, via: "added" }, "new.com": { at_ms: NOW, via: "added" } });
    expect(errorOf(r, planUpdateItem("/nope", {}))).toBe("There is no secret /nope.");
  });
});

describe("moving, copying and deleting", () => {
  const holding = () => vault({ "/f/a": item({ k: "v" }), "/f/b": item({}), "/f/sub": { kind: "folder", created_ms: 1 }, "/g": item({}) });

  it("refuses to rename what holds a value; renames an empty item", () => {
    expect(errorOf(holding(), planRename("/f", "/h"))).toBe(
      "/f holds a value, so it cannot be renamed or moved: notes may refer to it. Duplicate it to /h instead, then delete /f once nothing uses it.",
    );
    const r = apply(holding(), planRename("/f/b", "/f/c"));
    expect([...r.keys()].sort()).toEqual(["/f/a", "/f/c", "/f/sub", "/g"]);
    expect(errorOf(holding(), planRename("/nope", "/x"))).toBe("/nope does not exist.");
    expect(errorOf(holding(), planRename("/f/b", "/f/b/c"))).toBe("/f/b/c is inside /f/b.");
  });

  it("duplicates a folder with new times, and finds free copy names", () => {
    const r = apply(holding(), planDuplicate("/f", "/f2", NOW));
    expect(itemAt(r, "/f2/a")).toMatchObject({ value: { k: "v" }, created_ms: NOW, updated_ms: NOW });
    expect(r.get("/f2/sub")).toEqual({ kind: "folder", created_ms: NOW });
    expect(r.has("/f/a")).toBe(true);
    expect(nextCopyPath(holding(), "/f/a")).toBe("/f/a-copy");
    expect(nextCopyPath(vault({ "/f/a": item(1), "/f/a-copy": item(1) }), "/f/a")).toBe("/f/a-copy-2");
  });

  it("deletes a folder: three rows removed, its two items to the trash", () => {
    const result = planDelete("/f")(holding());
    expect(result.ok && [result.plan.remove.length, result.plan.trash.map(([p]) => p)]).toEqual([3, ["/f/a", "/f/b"]]);
  });

  it("restores only to a free path", () => {
    expect(errorOf(holding(), planRestore(item(1), "/g"))).toBe("/g already exists. Restore it under another name.");
    expect(apply(holding(), planRestore(item(1), "/h")).get("/h")).toEqual(item(1));
  });
});
