import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Channel } from "./channel";
import { FakeTransport } from "./testing";
import { setTransport } from "./transport";

let ipc: FakeTransport;

beforeEach(() => {
  ipc = new FakeTransport();
  setTransport(ipc);
});

afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
});

function channelRecording() {
  const seen: unknown[] = [];
  const channel = new Channel<unknown>((m) => seen.push(m));
  return { channel, seen };
}

describe("Channel delivery", () => {
  it.each([
    ["in order", [0, 1, 2], [0, 1, 2]],
    ["1, 0, 2", [1, 0, 2], [0, 1, 2]],
    ["reversed", [3, 2, 1, 0], [0, 1, 2, 3]],
    ["gap then fill", [0, 2, 3, 1], [0, 1, 2, 3]],
  ])("delivers messages %s in index order", (_, order, expected) => {
    const { channel, seen } = channelRecording();
    for (const index of order) ipc.deliver(channel.id, { message: `m${index}`, index });
    expect(seen).toEqual(expected.map((i) => `m${i}`));
  });

  it("releases only after the messages before an early end marker", () => {
    const { channel, seen } = channelRecording();
    ipc.deliver(channel.id, { end: true, index: 2 });
    expect(channel.released).toBe(false);
    expect(ipc.callbacks.has(channel.id)).toBe(true);
    ipc.deliver(channel.id, { message: "b", index: 1 });
    expect(channel.released).toBe(false);
    ipc.deliver(channel.id, { message: "a", index: 0 });
    expect(seen).toEqual(["a", "b"]);
    expect(channel.released).toBe(true);
    expect(ipc.callbacks.has(channel.id)).toBe(false);
  });

  it("releases at once on an end marker with the next index, and ignores what comes after", () => {
    const { channel, seen } = channelRecording();
    ipc.deliver(channel.id, { message: "a", index: 0 });
    ipc.deliver(channel.id, { end: true, index: 1 });
    expect(channel.released).toBe(true);
    ipc.deliver(channel.id, { message: "late", index: 1 });
    expect(seen).toEqual(["a"]);
  });

  it("ignores a repeated index", () => {
    const { channel, seen } = channelRecording();
    ipc.deliver(channel.id, { message: "a", index: 0 });
    ipc.deliver(channel.id, { message: "again", index: 0 });
    ipc.deliver(channel.id, { message: "b", index: 1 });
    expect(seen).toEqual(["a", "b"]);
  });

  it("keeps delivering after a handler throws, and raises the error later", () => {
    vi.useFakeTimers();
    const seen: string[] = [];
    const channel = new Channel<string>((m) => {
      seen.push(m);
      if (m === "first") throw new Error("handler failed");
    });
    ipc.deliver(channel.id, { message: "first", index: 0 });
    ipc.deliver(channel.id, { message: "second", index: 1 });
    expect(seen).toEqual(["first", "second"]);
    expect(() => vi.runAllTimers()).toThrow("handler failed");
  });

  it("travels in arguments as its callback id", async () => {
    const channel = new Channel();
    const { invoke } = await import("./invoke");
    await invoke("some_command", { onEvent: channel, n: 1 });
    expect(ipc.calls[0].args).toEqual({ onEvent: `__CHANNEL__:${channel.id}`, n: 1 });
  });
});
