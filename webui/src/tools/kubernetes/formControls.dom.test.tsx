// @vitest-environment happy-dom
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../bridge";
import { FakeTransport } from "../../bridge/testing";
import { PersistentStorage, replacePersistentStorage } from "../../state/persistentStorage";
import { MemoryLarge, MemorySmall, untilQuiet } from "../../state/testTiers";
import { valueCache } from "../../state/usePersistentState";
import { NumberField, SelectField, WordListField } from "./formControls";
import { ChoiceItem, ChoiceMenu } from "./ChoiceMenu";
import { RowTable } from "./RowTable";
import { KeyValueEditor } from "./KeyValueEditor";
import { kindDefinition, withSamples } from "./kinds";
import { ManifestContext, useManifestModel } from "./useManifestModel";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const POD = `apiVersion: v1
kind: Pod
metadata:
  name: web
  labels:
    app: web # the selector uses it
    tier: front
spec:
  restartPolicy: Always
  containers:
    - name: app
      command: [sh, -c, "echo \\"hi\\""]
      ports:
        - containerPort: 80
`;

const def = withSamples(kindDefinition("Pod")!, [{ name: "Pod", note: "", yaml: POD }]);
let root: Root;
let host: HTMLDivElement;
let small: MemorySmall;

function Host({ children }: { children: ReactNode }) {
  const model = useManifestModel(def);
  return <ManifestContext.Provider value={model}>{children}</ManifestContext.Provider>;
}

let store: PersistentStorage;
let transport: FakeTransport;
const quiet = () => untilQuiet(store, transport);
const yaml = () => JSON.parse(small.getItem("fennowick-k8s-pod-yaml") ?? "null") as string;

async function change(el: Element | null, value: string) {
  const input = el as HTMLInputElement;
  const proto = Object.getPrototypeOf(input);
  Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(input, value);
  await act(async () => void input.dispatchEvent(new Event(input.tagName === "SELECT" ? "change" : "input", { bubbles: true })));
  await quiet();
}

async function mount(children: ReactNode) {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root.render(<Host>{children}</Host>));
  await quiet();
}

beforeEach(() => {
  small = new MemorySmall();
  store = new PersistentStorage(() => small, new MemoryLarge());
  replacePersistentStorage(store);
  valueCache.clear();
  transport = new FakeTransport();
  setTransport(transport);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.restoreAllMocks();
});

describe("form controls", () => {
  it("key-value editor: adds numbered keys, renames in place, refuses a taken key, removes", async () => {
    await mount(<KeyValueEditor path={["metadata", "labels"]} label="Labels" keyPlaceholder="app" addLabel="Label" />);
    const keys = () => [...host.querySelectorAll<HTMLInputElement>("input[aria-label=Key]")];
    await act(async () => [...host.querySelectorAll("button")].find((b) => b.textContent === "+ Label")!.click());
    await quiet();
    expect(yaml()).toContain('    app3: ""\n');
    await change(keys()[0]!, "tier");
    expect(keys()[0]!.title).toBe("Empty or already used: not renamed yet");
    expect(yaml()).toContain("app: web # the selector uses it");
    await change(keys()[0]!, "role");
    expect(yaml()).toContain("    role: web # the selector uses it\n    tier: front\n");
    for (const title of ["Remove role", "Remove tier", "Remove app3"]) {
      await act(async () => host.querySelector<HTMLButtonElement>(`button[title="${title}"]`)!.click());
      await quiet();
    }
    expect(yaml()).toMatch(/metadata:\n {2}name: web\nspec:/);
  });

  it("select, number and word list write booleans, whole numbers and shell-split lists", async () => {
    await mount(
      <>
        <SelectField
          path={["spec", "restartPolicy"]}
          label="Restart"
          options={[
            ["Always", "Always"],
            ["Never", "Never"],
          ]}
        />
        <SelectField
          path={["spec", "hostNetwork"]}
          label="Host network"
          options={[
            ["true", "Yes"],
            ["false", "No"],
          ]}
        />
        <NumberField path={["spec", "terminationGracePeriodSeconds"]} label="Grace" />
        <WordListField path={["spec", "containers", 0, "command"]} label="Command" />
      </>,
    );
    const command = host.querySelector<HTMLInputElement>("#k8s-spec-containers-0-command")!;
    expect(command.value).toBe('sh -c "echo \\"hi\\""');
    await change(command, "python -m 'http.server' 8080");
    expect(yaml()).toContain('command:\n        - python\n        - -m\n        - http.server\n        - "8080"\n');
    await change(host.querySelector("#k8s-spec-hostNetwork"), "false");
    expect(yaml()).toContain("hostNetwork: false\n");
    await change(host.querySelector("#k8s-spec-terminationGracePeriodSeconds"), "30.7");
    expect(yaml()).toContain("terminationGracePeriodSeconds: 30\n");
    await change(host.querySelector("#k8s-spec-restartPolicy"), "");
    expect(yaml()).not.toContain("restartPolicy");
    await change(command, "");
    expect(yaml()).not.toContain("command");
  });

  it("row table: int-or-string cells, new rows and removal", async () => {
    await mount(
      <RowTable
        path={["spec", "containers", 0, "ports"]}
        addLabel="Port"
        newItem={() => ({ containerPort: 8080 })}
        columns={[
          { field: "containerPort", label: "Port", type: "number" },
          { field: "name", label: "Name", type: "intOrString" },
        ]}
      />,
    );
    await act(async () => [...host.querySelectorAll("button")].find((b) => b.textContent === "+ Port")!.click());
    await quiet();
    const names = host.querySelectorAll("input[aria-label=Name]");
    await change(names[0]!, "9090");
    await change(names[1]!, " http ");
    expect(yaml()).toContain("ports:\n        - containerPort: 80\n          name: 9090\n        - containerPort: 8080\n          name: http\n");
    for (let i = 0; i < 2; i++) {
      await act(async () => host.querySelector<HTMLButtonElement>("button[title='Remove this row']")!.click());
      await quiet();
    }
    expect(yaml()).toContain("    - name: app\n      command:");
    expect(yaml()).not.toContain("ports");
  });

  it("lists take no new item while the YAML does not read", async () => {
    small.setItem("fennowick-k8s-pod-yaml", JSON.stringify("metadata:\n  name: [web\n"));
    await mount(
      <>
        <KeyValueEditor path={["metadata", "labels"]} label="Labels" keyPlaceholder="app" addLabel="Label" />
        <RowTable path={["spec", "containers", 0, "ports"]} addLabel="Port" newItem={() => ({})} columns={[{ field: "name", label: "Name", type: "text" }]} />
      </>,
    );
    const adds = [...host.querySelectorAll<HTMLButtonElement>("button")].filter((b) => b.textContent?.startsWith("+ "));
    expect(adds.map((b) => [b.textContent, b.disabled])).toEqual([
      ["+ Label", true],
      ["+ Port", true],
    ]);
  });

  it("choice menu: opens under its button, a choice closes it, and it stays shut while disabled", async () => {
    const chosen: string[] = [];
    const menu = (disabled: boolean) => (
      <ChoiceMenu label="Presets" disabled={disabled} className="relative" buttonClassName="" menuClassName="right-0">
        {["hourly", "daily"].map((v) => (
          <ChoiceItem key={v} onChoose={() => chosen.push(v)} className="">
            {v}
          </ChoiceItem>
        ))}
      </ChoiceMenu>
    );
    await mount(menu(false));
    const button = host.querySelector<HTMLButtonElement>("button[aria-haspopup=menu]")!;
    expect(button.textContent).toBe("Presets ▾");
    expect(host.querySelector("[role=menu]")).toBeNull();
    await act(async () => button.click());
    await act(async () => host.querySelectorAll<HTMLButtonElement>("[role=menuitem]")[1]!.click());
    expect(chosen).toEqual(["daily"]);
    expect(host.querySelector("[role=menu]")).toBeNull();

    await act(async () => root.render(<Host>{menu(true)}</Host>));
    expect(button.disabled).toBe(true);
    await act(async () => button.click());
    expect(host.querySelector("[role=menu]")).toBeNull();
  });
});
