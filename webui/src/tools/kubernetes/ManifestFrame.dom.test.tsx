// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../bridge";
import { FakeTransport } from "../../bridge/testing";
import { PersistentStorage, replacePersistentStorage } from "../../state/persistentStorage";
import { MemoryLarge, MemorySmall, untilQuiet } from "../../state/testTiers";
import { valueCache } from "../../state/usePersistentState";
import { KeyValueEditor } from "./KeyValueEditor";
import { MetadataSection } from "./FormSections";
import { kindDefinition, withSamples } from "./kinds";
import { resetKubectlInfo } from "./kubectl";
import { ManifestFrame } from "./ManifestFrame";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const COMMENTED = `# settings of the shop
apiVersion: v1
kind: ConfigMap
metadata:
  name: shop # the front end
  labels:
    app: shop
data:
  LOG_LEVEL: info # quieter in production
`;

const def = withSamples(kindDefinition("ConfigMap")!, [{ name: "Shop settings", note: "with comments", yaml: COMMENTED }]);
let root: Root;
let host: HTMLDivElement;
let small: MemorySmall;
let transport: FakeTransport;

let store: PersistentStorage;
const quiet = () => untilQuiet(store, transport);

function type(input: HTMLInputElement | HTMLTextAreaElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), "value")!.set!;
  setter.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

const button = (label: string) =>
  [...host.querySelectorAll("button")].find(
    (b) => b.textContent?.trim() === label || b.getAttribute("title") === label || b.getAttribute("aria-label") === label,
  ) as HTMLButtonElement;
const menuItem = (label: string) =>
  [...host.querySelectorAll("[role=menuitem]")].find((b) => b.firstElementChild?.textContent?.trim() === label) as HTMLButtonElement;
const stored = () => JSON.parse(small.getItem("fennowick-k8s-configmap-yaml") ?? "null") as string | null;

async function mount(options = {}) {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  await act(async () =>
    root.render(
      <ManifestFrame
        def={def}
        options={options}
        form={() => (
          <>
            <MetadataSection linkedPaths={[["metadata", "labels", "app"]]} />
            <KeyValueEditor path={["data"]} label="Data" keyPlaceholder="key" addLabel="Entry" />
          </>
        )}
      />,
    ),
  );
  await quiet();
}

beforeEach(() => {
  small = new MemorySmall();
  store = new PersistentStorage(() => small, new MemoryLarge());
  replacePersistentStorage(store);
  valueCache.clear();
  resetKubectlInfo();
  transport = new FakeTransport();
  setTransport(transport);
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockReturnValue({
    width: 1200,
    height: 800,
    top: 0,
    left: 0,
    right: 1200,
    bottom: 800,
    x: 0,
    y: 0,
    toJSON: () => ({}),
  });
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.restoreAllMocks();
});

describe("ManifestFrame", () => {
  it("edits the YAML through the form, keeping comments, and follows the name into linked labels", async () => {
    await mount();
    await act(async () => button("Load the sample: Shop settings").click());
    await quiet();
    expect(stored()).toBe(COMMENTED);
    type(host.querySelector<HTMLInputElement>("#k8s-metadata-name")!, "store");
    await quiet();
    expect(stored()).toBe(COMMENTED.replace("name: shop", "name: store").replace("app: shop", "app: store"));
    const value = host.querySelectorAll<HTMLInputElement>("input[aria-label=Value]");
    type(value[value.length - 1]!, "debug");
    await quiet();
    expect(stored()).toContain("LOG_LEVEL: debug # quieter in production");
    expect(host.textContent).toContain("ConfigMap store");
  });

  it("shows the start screen for a blank text and a read-only notice for broken YAML", async () => {
    await mount();
    await act(async () => button("Clear the input (History keeps it)").click());
    await quiet();
    expect(host.textContent).toContain("No YAML. Start a new ConfigMap, load a Sample, Open a file, or paste YAML on the right.");
    expect(button("Save the YAML as a file").disabled).toBe(true);
    expect(button("Validate").disabled).toBe(true);
    await act(async () => button("Start a new ConfigMap").click());
    await quiet();
    expect(stored()).toBe(COMMENTED);
    await act(async () => root.unmount());

    valueCache.clear();
    small.setItem("fennowick-k8s-configmap-yaml", JSON.stringify("kind: ConfigMap\ndata: [1\nb: 2\n---\nkind: Service\n"));
    await mount();
    expect(host.textContent).toContain("The YAML has an error, so the form is read-only");
    expect(host.textContent).toMatch(/Line 3: /);
    expect(host.querySelector("#k8s-metadata-name")).toBeNull();
    expect(host.textContent).toContain("+1 more document (not in the form)");
    await act(async () => button("kubectl commands for this resource").click());
    expect(host.textContent).toContain("Fix the YAML first: the commands are built from it.");
  });

  it("validates offline without kubectl, and through the back end's dry run with one", async () => {
    transport.handlers.kubectl_info = () => null;
    await mount();
    expect(button("How to validate")).toBeUndefined();
    await act(async () => button("Validate").click());
    expect(host.querySelector("[data-testid=validation-result]")!.textContent).toBe("Valid · offline, Kubernetes 1.36 schema");
    await act(async () => root.unmount());

    resetKubectlInfo();
    let answer: unknown = { ok: true, unreachable: false, output: "configmap/shop created (server dry run)", context: "dev" };
    transport.handlers.kubectl_info = () => ({ path: "/usr/bin/kubectl", version: "v1.30.0", context: "dev" });
    transport.handlers.kubectl_dry_run = () => (answer instanceof Error ? Promise.reject(answer) : answer);
    await mount();
    await act(async () => button("How to validate").click());
    await act(async () => menuItem("Server dry-run on dev").click());
    await quiet();
    expect(host.querySelector("[data-testid=validation-result]")!.textContent).toBe("Accepted by dev · server dry-run");
    expect(transport.calls.filter((c) => c.cmd === "kubectl_dry_run").map((c) => c.args)).toEqual([{ yaml: stored() }]);
    expect(small.getItem("fennowick-k8s-validateMode")).toBe('"server"');

    answer = new Error("kubectl did not answer within 25 seconds");
    await act(async () => button("Validate").click());
    await quiet();
    const result = host.querySelector<HTMLButtonElement>("[data-testid=validation-result]")!;
    expect(result.textContent).toBe("Rejected by the cluster · server dry-run");
    await act(async () => result.click());
    expect(host.querySelector("[role=dialog]")!.textContent).toBe("kubectl did not answer within 25 seconds");
  });

  it("keeps a sensitive manifest out of web storage", async () => {
    await mount({ sensitive: true });
    await act(async () => button("Load the sample: Shop settings").click());
    await quiet();
    type(host.querySelector<HTMLInputElement>("#k8s-metadata-name")!, "secret-store");
    await quiet();
    expect(host.textContent).toContain("ConfigMap secret-store");
    expect([...small.map.values()].some((v) => v.includes("secret-store"))).toBe(false);
    expect(button("Earlier versions of the document")).toBeUndefined();
    expect(transport.calls.some((c) => c.cmd.startsWith("kv_"))).toBe(false);
  });
});
