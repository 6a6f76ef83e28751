import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { GLOBAL_EVENTS, listen } from "./events";
import { errorText, invoke } from "./invoke";
import * as log from "./log";
import { callerLocation } from "./log";
import { FakeTransport } from "./testing";
import { setTransport } from "./transport";

let ipc: FakeTransport;

beforeEach(() => {
  ipc = new FakeTransport();
  setTransport(ipc);
});
afterEach(() => setTransport(null));

describe("global events", () => {
  it("are the eleven the back end emits", () => {
    expect(new Set(GLOBAL_EVENTS).size).toBe(11);
    expect(GLOBAL_EVENTS).toContain("kv-changed");
    expect(GLOBAL_EVENTS).toContain("mcp-password-closed");
    expect(GLOBAL_EVENTS).toContain("disk-usage-measure-progress");
  });

  it("listen registers with the shell, receives events, and unlisten stops them", async () => {
    ipc.handlers["plugin:event|listen"] = () => 41;
    const seen: unknown[] = [];
    const unlisten = await listen("kv-changed", (e) => seen.push(e.payload));
    const listenCall = ipc.callsOf("plugin:event|listen")[0];
    const handler = (listenCall.args as { handler: number }).handler;
    expect(listenCall.args).toEqual({ event: "kv-changed", target: { kind: "Any" }, handler });

    ipc.deliver(handler, { event: "kv-changed", id: 41, payload: { namespace: "n", key: "k" } });
    await unlisten();
    ipc.deliver(handler, { event: "kv-changed", id: 41, payload: "late" });
    expect(seen).toEqual([{ namespace: "n", key: "k" }]);
    expect(ipc.callsOf("plugin:event|unlisten")[0].args).toEqual({ event: "kv-changed", eventId: 41 });
  });

  it("a failed listen leaves no callback behind", async () => {
    ipc.handlers["plugin:event|listen"] = () => {
      throw "Command plugin:event|listen not allowed by ACL";
    };
    await expect(listen("mcp-log", () => {})).rejects.toBe("Command plugin:event|listen not allowed by ACL");
    expect(ipc.callbacks.size).toBe(0);
  });
});

describe("failures", () => {
  it("show the command's sentence unchanged", async () => {
    ipc.handlers["s3_list_buckets"] = () => {
      throw "Not connected to S3. Please connect first.";
    };
    const reason = await invoke("s3_list_buckets").catch((r: unknown) => r);
    expect(errorText(reason)).toBe("Not connected to S3. Please connect first.");
    expect(errorText(new Error("boom"))).toBe("boom");
  });
});

describe("log", () => {
  it("sends each level with the record's fields", async () => {
    await log.error("e", { file: "a.ts", line: 3, keyValues: { k: "v", gone: undefined } });
    await log.debug("d");
    const [first, second] = ipc.callsOf("plugin:log|log").map((c) => c.args as Record<string, unknown>);
    expect(first).toMatchObject({ level: 5, message: "e", file: "a.ts", line: 3, keyValues: { k: "v" } });
    expect(second).toMatchObject({ level: 2, message: "d" });
  });

  it.each([
    ["Error\n    at logRecord (http://x/src/bridge/log.ts:30:5)\n    at save (http://x/src/tools/Page.tsx:12:7)", "save@http://x/src/tools/Page.tsx:12:7"],
    ["logRecord@fennowick://localhost/assets/log.js:1:2\nsave@fennowick://localhost/assets/index.js:5:9", "save@fennowick://localhost/assets/index.js:5:9"],
    [undefined, undefined],
  ])("finds the caller in %j", (stack, expected) => {
    expect(callerLocation(stack)).toBe(expected);
  });
});
