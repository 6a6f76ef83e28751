import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { parse } from "yaml";
import { buildKubectlCommands, commandContext, registerKindCommands } from "./commands";
import { kindDefinition } from "./kinds";

const find = (groups: ReturnType<typeof buildKubectlCommands>, label: string) => groups.flatMap((g) => g.commands).find((c) => c.label === label)?.command;

describe("buildKubectlCommands", () => {
  const text = "apiVersion: v1\nkind: Service\nmetadata:\n  name: web\n  namespace: shop\nspec: {}\n";

  it("builds the four groups for a named, namespaced manifest", () => {
    const groups = buildKubectlCommands("Service", parse(text), text);
    expect(groups.map((g) => [g.title, g.commands.length])).toEqual([
      ["Apply", 5],
      ["Inspect", 4],
      ["Operate", 0],
      ["Delete", 2],
    ]);
    expect(find(groups, "Get")).toBe("kubectl get service web -n shop -o wide");
    expect(find(groups, "Events")).toBe("kubectl events -n shop --for service/web");
    expect(find(groups, "Apply the file")).toBe("kubectl apply -f web.yaml");
    expect(find(groups, "Delete the Service")).toBe("kubectl delete service web -n shop");
    expect(find(groups, "Apply the YAML")).toBe(`kubectl apply -f - <<'EOF'\n${text.trimEnd()}\nEOF`);
    expect(
      groups
        .flatMap((g) => g.commands)
        .filter((c) => c.danger)
        .map((c) => c.label),
    ).toEqual(["Apply the YAML", "Apply the file", "Delete the Service", "Delete what the file defines"]);
  });

  it("names a Gateway by its qualified resource and a missing name my-<resource>", () => {
    const groups = buildKubectlCommands("Gateway", { kind: "Gateway" }, "kind: Gateway\n");
    expect(find(groups, "Describe")).toBe("kubectl describe gateways.gateway.networking.k8s.io my-gateway");
  });

  it("keeps hostile names and namespaces out of every command", () => {
    for (const [name, namespace] of [
      ["web; rm -rf ~", "shop"],
      ["web", "$(touch /tmp/x)"],
      ["a b", undefined],
    ] as const) {
      const value = { kind: "Service", metadata: { name, namespace } };
      const yaml = `kind: Service\nmetadata:\n  name: ${JSON.stringify(name)}\n`;
      const groups = buildKubectlCommands("Service", value, yaml);
      expect(find(groups, "Get")).toBeUndefined();
      expect(find(groups, "Delete the Service")).toBeUndefined();
      // The file commands remain, with a file name made safe.
      const file = find(groups, "Apply the file")!;
      expect(file).toMatch(/^kubectl apply -f [A-Za-z0-9._-]+\.yaml$/);
      // The here-document carries the YAML literally: bash reads it back unchanged.
      const save = find(groups, "Apply the YAML")!.replace("kubectl apply -f -", "cat");
      expect(execFileSync("bash", ["-c", save], { encoding: "utf8" })).toBe(yaml);
    }
    expect(find(buildKubectlCommands("Service", { kind: "Service", metadata: { name: "a b" } }, ""), "Save as a file")).toMatch(/^cat > a-b\.yaml <<'EOF'/);
  });

  it("hands a kind's own commands the pod spec's values", () => {
    registerKindCommands("Pod", {
      inspect: (ctx) => [{ label: "Logs", command: `kubectl logs ${ctx.quotedName}${ctx.nsFlag}${ctx.containerFlag}`, danger: false }],
      operate: (ctx) => (ctx.port ? [{ label: "Port-forward", command: `kubectl port-forward ${ctx.reference} 8080:${ctx.port}`, danger: false }] : []),
    });
    const pod = parse(
      "kind: Pod\nmetadata: {name: p}\nspec:\n  containers:\n    - name: main\n    - name: side\n      ports: [{containerPort: 0}, {containerPort: 9090}]\n",
    );
    const groups = buildKubectlCommands("Pod", pod, "");
    expect(groups[1]!.commands.map((c) => c.label)).toEqual(["Get", "Describe", "Logs", "Events", "YAML in the cluster"]);
    expect(find(groups, "Logs")).toBe("kubectl logs p -c main");
    expect(find(groups, "Port-forward")).toBe("kubectl port-forward pod/p 8080:9090");
    const badContainer = commandContext(kindDefinition("Pod")!, parse('spec:\n  containers: [{name: "$(x)"}, {name: b}]\n'));
    expect(badContainer.containerFlag).toBe("");
  });
});
