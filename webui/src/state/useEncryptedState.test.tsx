// @vitest-environment happy-dom
import { act, StrictMode, useEffect } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "../bridge";
import { replaceWebSlots } from "./encryptedEntry";
import { EncryptionProvider, useEncryption, type EncryptionContextValue } from "./EncryptionProvider";
import { FakeCipher } from "./fakeCipher";
import { FakeKv } from "./fakeKv";
import { MemorySmall } from "./testTiers";
import { useEncryptedState } from "./useEncryptedState";
import { until } from "../common/domTesting";

type Hook = ReturnType<typeof useEncryptedState<string[]>>;
let kv: FakeKv;
let root: Root;
let context: EncryptionContextValue;
const hooks: Record<string, Hook> = {};

function Probe({ name }: { name: string }) {
  const encryption = useEncryption();
  const hook = useEncryptedState<string[]>("servers", [], encryption.encryptionKey, { componentName: "sql-workbench" });
  useEffect(() => {
    context = encryption;
    hooks[name] = hook;
  });
  return null;
}

const stored = () => kv.values.get("encrypted:sql-workbench\u0000servers\u0000|");

beforeEach(() => {
  kv = new FakeKv();
  new FakeCipher(kv);
  setTransport(kv.ipc);
  replaceWebSlots(new MemorySmall());
});
afterEach(() => {
  act(() => root.unmount());
  setTransport(null);
  replaceWebSlots(undefined);
});

async function mount() {
  root = createRoot(document.createElement("div"));
  await act(async () =>
    root.render(
      <StrictMode>
        <EncryptionProvider>
          <Probe name="a" />
          <Probe name="b" />
        </EncryptionProvider>
      </StrictMode>,
    ),
  );
}

describe("useEncryptedState under EncryptionProvider", () => {
  it("loads the key, stores the default, and shares each change with the other users of the entry", async () => {
    await mount();
    await until(() => expect([hooks.a![3], hooks.a![4], hooks.b![3], stored()]).toEqual([true, true, true, expect.any(String)]));
    expect(context).toEqual({ encryptionKey: "app-key", isKeyReady: true, keyError: null });
    await act(async () => hooks.a![1](["db1"]));
    await until(() => expect(hooks.b![0]).toEqual(["db1"]));
    expect(stored()).not.toContain("db1");
    await act(async () => hooks.b![2]());
    await until(() => expect([hooks.a![0], stored()]).toEqual([[], undefined]));
  });

  it("without a key, says why and keeps the default", async () => {
    kv.ipc.handlers.app_encryption_key = () => {
      throw "Failed to read the app key: no keyring";
    };
    await mount();
    await until(() => expect(context.keyError).toBe("Failed to read the app key: no keyring"));
    await act(async () => hooks.a![1](["x"]));
    expect([hooks.a![0], hooks.a![3], hooks.a![4], stored()]).toEqual([[], true, false, undefined]);
  });
});
