// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "../bridge";
import { EncryptionProvider } from "../state/encrypted";
import { replaceWebSlots } from "../state/encryptedEntry";
import { FakeCipher } from "../state/fakeCipher";
import { FakeKv } from "../state/fakeKv";
import { PersistentStorage, replacePersistentStorage } from "../state/persistentStorage";
import { MemoryLarge, MemorySmall } from "../state/testTiers";
import { valueCache } from "../state/usePersistentState";
import { resetVault } from "../vault";
import { McpProvider, useMcp, type McpContextValue } from "./McpProvider";
import type { ApprovalRequest } from "./types";
import { until } from "../common/domTesting";

let kv: FakeKv;
let host: HTMLDivElement;
let root: Root;
let mcp: McpContextValue;
const listeners = new Map<string, number>();

function Probe() {
  mcp = useMcp();
  return null;
}

/** Sends a global event to the window, as the back end does. */
const emit = (event: string, payload: unknown) => act(async () => kv.ipc.deliver(listeners.get(event)!, { event, id: 1, payload }));

const approval = (id: string): ApprovalRequest => ({ id, tool: "convert_file", summary: `Write ${id}`, offers: [] });
const dialogTitle = () => host.querySelector("[role=dialog] h2")?.textContent ?? null;
const button = (name: string) => [...host.querySelectorAll("button")].find((b) => b.textContent === name)!;

beforeEach(async () => {
  kv = new FakeKv();
  new FakeCipher(kv);
  setTransport(kv.ipc);
  replaceWebSlots(new MemorySmall());
  replacePersistentStorage(new PersistentStorage(() => new MemorySmall(), new MemoryLarge()));
  valueCache.clear();
  resetVault();
  listeners.clear();
  let next = 100;
  const handlers = kv.ipc.handlers;
  handlers["plugin:event|listen"] = (args) => {
    const { event, handler } = args as { event: string; handler: number };
    listeners.set(event, handler);
    return next++;
  };
  handlers["plugin:event|unlisten"] = () => null;
  handlers.mcp_new_token = () => "fresh-token";
  handlers.notes_default_root = () => "/home/u/Documents/Fennowick";
  handlers.mcp_set_notes_folders = () => null;
  handlers.mcp_status = () => ({ running: false, port: null, url: null, tools: [] });
  handlers.mcp_log = () => [];
  handlers.mcp_grants = () => [];
  handlers.mcp_pending_approvals = () => [approval("1-convert_file-0")];
  handlers.mcp_approval_respond = () => ["2-convert_file-1", "3-convert_file-2"];
  handlers.mcp_call_respond = () => null;
  handlers.mcp_password_respond = () => null;
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  await act(async () =>
    root.render(
      <EncryptionProvider>
        <McpProvider>
          <Probe />
        </McpProvider>
      </EncryptionProvider>,
    ),
  );
  await until(() => expect(listeners.size).toBe(6));
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  setTransport(null);
  replaceWebSlots(undefined);
});

describe("McpProvider", () => {
  it("makes a token, offers the library to the notes tools, and becomes ready", async () => {
    await until(() => expect(mcp.ready).toBe(true));
    expect(mcp.token).toBe("fresh-token");
    await until(() => expect(kv.ipc.callsOf("mcp_set_notes_folders").length).toBeGreaterThan(0));
    expect(kv.ipc.callsOf("mcp_set_notes_folders").at(-1)!.args).toEqual({
      folders: [{ name: "Fennowick", path: "/home/u/Documents/Fennowick", library: true }],
    });
  });

  it("queues approvals once each, drops withdrawn ones, and removes what an answer settled", async () => {
    await until(() => expect(dialogTitle()).toBe("Allow an AI client to write a file?"));
    await emit("mcp-approval", approval("1-convert_file-0")); // already queued
    await emit("mcp-approval", approval("2-convert_file-1"));
    await emit("mcp-approval", approval("3-convert_file-2"));
    await emit("mcp-approval", approval("4-convert_file-3"));
    await emit("mcp-approval-closed", "4-convert_file-3");
    expect(host.textContent).toContain("2 more waiting");
    await act(async () => button("Allow only once").click());
    expect(kv.ipc.callsOf("mcp_approval_respond")[0]!.args).toEqual({
      id: "1-convert_file-0",
      allow: true,
      forSeconds: null,
      grant: null,
    });
    // The answer settled the other two with a grant: nothing is left to ask.
    await until(() => expect(dialogTitle()).toBeNull());
    expect(kv.ipc.callsOf("mcp_grants").length).toBeGreaterThan(0);
  });

  it("starts with changed settings, keeps them, and shows a failed start's sentence", async () => {
    await until(() => expect(mcp.ready).toBe(true));
    const running = { running: true, port: 47700, url: "http://127.0.0.1:47700/mcp", tools: ["hash_file"] };
    kv.ipc.handlers.mcp_start = () => running;
    const changed = { ...mcp.settings, port: 47700, allowedDirs: ["/srv/data"], disabledTools: ["tcp_check"] };
    await act(async () => mcp.start(changed));
    expect(kv.ipc.callsOf("mcp_start").at(-1)!.args).toEqual({
      config: {
        port: 47700,
        token: "fresh-token",
        allowedDirs: ["/srv/data"],
        notesRoot: "/home/u/Documents/Fennowick",
        groups: ["data", "system", "helpers", "storage", "workspace", "api", "secrets"],
        disabledTools: ["tcp_check"],
      },
    });
    expect(mcp.status).toEqual(running);
    expect(mcp.settings).toMatchObject({ enabled: true, port: 47700, allowedDirs: ["/srv/data"], disabledTools: ["tcp_check"] });

    kv.ipc.handlers.mcp_start = () => {
      throw "Cannot listen on 127.0.0.1:47700: Address already in use";
    };
    await act(async () => expect(mcp.start()).rejects.toBeDefined());
    expect(mcp.error).toBe("Cannot listen on 127.0.0.1:47700: Address already in use");
    expect(mcp.status.running).toBe(false);
  });

  it("answers window calls and password prompts", async () => {
    await until(() => expect(mcp.ready).toBe(true));
    await emit("mcp-call", { id: "c1", op: "api_teleport", args: null });
    await until(() => expect(kv.ipc.callsOf("mcp_call_respond")).toHaveLength(1));
    expect(kv.ipc.callsOf("mcp_call_respond")[0]!.args).toEqual({
      id: "c1",
      ok: false,
      value: "This version of Fennowick has no api_teleport.",
    });
    await emit("mcp-call", { id: "c2", op: "secret_list", args: null });
    await until(() => expect(kv.ipc.callsOf("mcp_call_respond")).toHaveLength(2));
    expect(kv.ipc.callsOf("mcp_call_respond")[1]!.args).toMatchObject({ id: "c2", ok: true, value: { count: 0 } });

    await act(async () => button("Decline").click()); // the approval from before the window listened
    await emit("mcp-password", { id: "p1", tool: "secret_ask", kind: "secret", summary: "Type it", error: null });
    await until(() => expect(dialogTitle()).toBe("An AI client asks you to enter a secret"));
    await act(async () => button("Cancel").click());
    expect(kv.ipc.callsOf("mcp_password_respond")[0]!.args).toEqual({ id: "p1", password: null });
    expect(dialogTitle()).toBeNull();

    // A prompt the back end withdrew (its caller is gone) leaves the screen unanswered.
    await emit("mcp-password", { id: "p2", tool: "terminal_set", kind: "secret", summary: "Type it", error: null });
    await until(() => expect(dialogTitle()).not.toBeNull());
    await emit("mcp-password-closed", "p2");
    await until(() => expect(dialogTitle()).toBeNull());
    expect(kv.ipc.callsOf("mcp_password_respond")).toHaveLength(1);
  });
});
