import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../bridge";
import { FakeKv } from "./fakeKv";
import { KvStateEntry } from "./kvState";

let kv: FakeKv;
const scope = { namespace: "year-calendar", key: "events", accountId: "", region: "" };
const stored = () => kv.values.get("year-calendar\u0000events\u0000|");

beforeEach(() => {
  vi.useFakeTimers();
  kv = new FakeKv();
  setTransport(kv.ipc);
});
afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
});

function entry(defaultValue: unknown = { n: 0 }) {
  const seen: unknown[] = [];
  const e = new KvStateEntry(
    scope,
    defaultValue,
    (v) => seen.push(v),
    () => undefined,
  );
  return { e, seen };
}

describe("KvStateEntry", () => {
  it("writes the default 300 ms after loading when nothing is stored", async () => {
    const { e } = entry();
    await e.load();
    await vi.advanceTimersByTimeAsync(299);
    expect(stored()).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(stored()).toBe('{"n":0}');
  });

  it("tries an unreadable entry four times over 3.75 s, then loads the default and never writes", async () => {
    kv.values.set("year-calendar\u0000events\u0000|", "not json");
    const { e, seen } = entry();
    let done = false;
    void e.load().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(3749);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
    expect(kv.ipc.callsOf("kv_get")).toHaveLength(4);
    expect(seen).toEqual([{ n: 0 }]);
    e.change({ n: 5 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(stored()).toBe("not json");
  });

  it("saves once after the last of several quick changes", async () => {
    const { e } = entry();
    await e.load();
    for (let n = 1; n <= 5; n++) {
      e.change({ n });
      await vi.advanceTimersByTimeAsync(100);
    }
    await vi.advanceTimersByTimeAsync(300);
    expect(kv.ipc.callsOf("kv_set")).toHaveLength(1);
    expect(stored()).toBe('{"n":5}');
  });

  it("reloads on a change of exactly its entry, dropping a waiting save", async () => {
    const { e, seen } = entry();
    await e.load();
    await vi.advanceTimersByTimeAsync(300);
    e.change({ n: 1 });
    kv.values.set("year-calendar\u0000events\u0000|", '{"n":9}');
    for (const other of [
      { ...scope, namespace: "other" },
      { ...scope, key: "other" },
      { ...scope, accountId: "acct" },
      { ...scope, region: "eu" },
    ]) {
      await e.reload(other);
    }
    expect(seen).toEqual([{ n: 0 }]);
    await e.reload(scope);
    expect(seen.at(-1)).toEqual({ n: 9 });
    await vi.advanceTimersByTimeAsync(300);
    expect(stored()).toBe('{"n":9}');
  });

  it("flushes a waiting save when dropped", async () => {
    const { e } = entry();
    await e.load();
    await vi.advanceTimersByTimeAsync(300);
    e.change({ n: 3 });
    e.dispose();
    await vi.advanceTimersByTimeAsync(0);
    expect(stored()).toBe('{"n":3}');
  });
});
