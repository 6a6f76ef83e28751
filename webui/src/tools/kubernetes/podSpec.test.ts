import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { parse } from "yaml";
import { DEPLOYMENT_DEF } from "../deployment/deployment";
import { buildKubectlCommands } from "./commands";
import { validateManifest } from "./validate";
import { POD_DEF } from "../pod/pod";
import { newContainer, newVolume, switchProbe } from "./podSpec";

const messages = (kind: string, yaml: string) => validateManifest(kind, parse(yaml)).map((p) => [p.path.join("."), p.message, p.severity]);
const pod = (containers: string, extra = "") => `apiVersion: v1\nkind: Pod\nmetadata:\n  name: p\nspec:\n${extra}  containers:\n${containers}`;
const commands = (kind: string, value: unknown) => buildKubectlCommands(kind, value, "").flatMap((g) => g.commands);
const find = (kind: string, value: unknown, label: string) => commands(kind, value).find((c) => c.label === label)?.command;

describe("workload samples", () => {
  it.each([...DEPLOYMENT_DEF.samples.map((s) => ["Deployment", s.name, s.yaml]), ...POD_DEF.samples.map((s) => ["Pod", s.name, s.yaml])])(
    "%s %s passes the checks",
    (kind, _, yaml) => {
      expect(validateManifest(kind!, parse(yaml!))).toEqual([]);
    },
  );
});

describe("pod-spec checks", () => {
  it.each([
    [
      "no containers",
      "apiVersion: v1\nkind: Pod\nmetadata:\n  name: p\nspec:\n  containers: []\n",
      ["spec.containers", "At least one container is required", "error"],
    ],
    [
      "twice the same name",
      pod("    - {name: a, image: x}\n    - {name: a, image: y}\n"),
      ["spec.containers.1.name", 'Container name "a" is used twice', "error"],
    ],
    [
      "bad name",
      pod("    - {name: A_b, image: x}\n"),
      ["spec.containers.0.name", `"A_b" is not a valid container name (lowercase letters, digits, '-')`, "error"],
    ],
    ["no image", pod("    - {name: a}\n"), ["spec.containers.0.image", "image is required", "error"]],
    [
      "request over limit",
      pod("    - name: a\n      image: x\n      resources: {requests: {cpu: '2'}, limits: {cpu: 500m}}\n"),
      ["spec.containers.0.resources.requests.cpu", "The cpu request (2) is more than its limit (500m)", "error"],
    ],
    [
      "bad quantity",
      pod("    - name: a\n      image: x\n      resources: {limits: {memory: lots}}\n"),
      ["spec.containers.0.resources.limits.memory", '"lots" is not a quantity (e.g. 256Mi or 1Gi)', "error"],
    ],
    [
      "missing volume",
      pod("    - name: a\n      image: x\n      volumeMounts: [{name: logs, mountPath: /l}]\n"),
      ["spec.containers.0.volumeMounts.0.name", 'No volume named "logs" in the pod\'s volumes', "error"],
    ],
    [
      "relative mount",
      pod("    - name: a\n      image: x\n      volumeMounts: [{name: v, mountPath: l}]\n", "  volumes: [{name: v, emptyDir: {}}]\n"),
      ["spec.containers.0.volumeMounts.0.mountPath", "mountPath must be an absolute path", "error"],
    ],
    [
      "env twice",
      pod("    - name: a\n      image: x\n      env: [{name: A, value: '1'}, {name: A, value: '2'}]\n"),
      ["spec.containers.0.env.1.name", "A is set twice; the last one wins", "warning"],
    ],
    [
      "env number",
      pod("    - name: a\n      image: x\n      env: [{name: A, value: 1}]\n"),
      ["spec.containers.0.env.0.value", "The value of A must be a string; quote it", "error"],
    ],
    [
      "probe on unknown port",
      pod("    - name: a\n      image: x\n      readinessProbe: {httpGet: {path: /, port: web}}\n"),
      ["spec.containers.0.readinessProbe", 'readinessProbe uses port "web", which is not a named port of this container', "error"],
    ],
    [
      "probe with two actions",
      pod("    - name: a\n      image: x\n      livenessProbe: {tcpSocket: {port: 1}, exec: {command: [x]}}\n"),
      ["spec.containers.0.livenessProbe", "livenessProbe needs exactly one of httpGet, tcpSocket, exec or grpc", "error"],
    ],
    [
      "root with non-root",
      pod("    - {name: a, image: x}\n", "  securityContext: {runAsNonRoot: true, runAsUser: 0}\n"),
      ["spec.securityContext.runAsUser", "runAsNonRoot is true but runAsUser is 0 (root)", "error"],
    ],
    [
      "pod restart policy",
      pod("    - {name: a, image: x}\n", "  restartPolicy: Sometimes\n"),
      ["spec.restartPolicy", "restartPolicy is Always, OnFailure or Never", "error"],
    ],
  ])("%s", (_, yaml, expected) => {
    expect(messages("Pod", yaml)).toContainEqual(expected);
  });
});

describe("Deployment checks", () => {
  const dep = (spec: string) =>
    `apiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: d\nspec:\n${spec}  template:\n    metadata:\n      labels: {app: web}\n    spec:\n      containers: [{name: a, image: x}]\n`;
  it.each([
    [
      "selector differs",
      "  selector: {matchLabels: {app: api}}\n",
      ["spec.selector.matchLabels.app", "The selector app=api does not match the pod template's labels, so the Deployment would own no pods", "error"],
    ],
    ["no selector", "", ["spec.selector", "spec.selector.matchLabels is required", "error"]],
    ["negative replicas", "  replicas: -1\n  selector: {matchLabels: {app: web}}\n", ["spec.replicas", "replicas must be a whole number, 0 or more", "error"]],
    [
      "recreate with rolling",
      "  selector: {matchLabels: {app: web}}\n  strategy: {type: Recreate, rollingUpdate: {maxSurge: 1}}\n",
      ["spec.strategy.rollingUpdate", "rollingUpdate may not be set with the Recreate strategy", "error"],
    ],
  ])("%s", (_, spec, expected) => {
    expect(messages("Deployment", dep(spec))).toContainEqual(expected);
  });
});

describe("pod-spec edits", () => {
  it("names new containers and volumes after those already there", () => {
    const spec = parse(DEPLOYMENT_DEF.template).spec.template.spec;
    expect(newContainer(spec, false)).toEqual({ name: "sidecar", image: "busybox:1.36" });
    spec.containers.push(newContainer(spec, false));
    expect(newContainer(spec, false).name).toBe("sidecar-2");
    expect(newContainer(spec, true)).toEqual({ name: "init", image: "busybox:1.36", command: ["sh", "-c", "echo init"] });
    expect(newVolume(spec)).toEqual({ name: "data", emptyDir: {} });
    expect(newVolume({ volumes: [{}] }).name).toBe("data2");
  });

  it("keeps a probe's timing when it changes mode", () => {
    const container = { ports: [{ name: "http", containerPort: 8080 }] };
    const http = { httpGet: { path: "/", port: 80 }, initialDelaySeconds: 7, periodSeconds: 3 };
    expect(switchProbe(http, "TCP", container)).toEqual({ tcpSocket: { port: "http" }, initialDelaySeconds: 7, periodSeconds: 3 });
    expect(switchProbe(undefined, "HTTP", {})).toEqual({ httpGet: { path: "/healthz", port: 8080 }, initialDelaySeconds: 5, periodSeconds: 10 });
    expect(switchProbe(http, "Off", container)).toBeUndefined();
  });
});

describe("workload commands", () => {
  it("adds the container flag only with two containers", () => {
    const one = parse(DEPLOYMENT_DEF.template);
    expect(find("Deployment", one, "Shell in a pod")).toBe("kubectl exec -it deployment/web -n default -- sh");
    const two = parse(DEPLOYMENT_DEF.samples[3]!.yaml);
    expect(find("Deployment", two, "Shell in a pod")).toBe("kubectl exec -it deployment/web-with-logs -n default -c web -- sh");
    expect(find("Deployment", one, "Its pods")).toBe("kubectl get pods -n default -l app=web -o wide");
    expect(find("Deployment", one, "Set image")).toBe("kubectl set image deployment/web -n default web=nginx:1.27");
    expect(find("Pod", parse(POD_DEF.template), "Port-forward")).toBe("kubectl port-forward pod/web -n default 8080:80");
  });

  it("keeps hostile labels and images inert", () => {
    const value = parse(DEPLOYMENT_DEF.template);
    value.spec.selector.matchLabels = { app: '$(touch "$PROBE")' };
    value.spec.template.spec.containers[0].image = "x'; touch \"$PROBE\"; '";
    const probe = `/tmp/fennowick-probe-dep-${process.pid}`;
    const cwd = mkdtempSync(join(tmpdir(), "fennowick-cmd-"));
    for (const { command } of commands("Deployment", value)) {
      execFileSync("bash", ["-n", "-c", command]);
      // With kubectl standing in as a no-op, running the line creates nothing.
      execFileSync("bash", ["-c", `kubectl() { :; }\n${command}`], { cwd, env: { ...process.env, PROBE: probe } });
    }
    rmSync(cwd, { recursive: true, force: true });
    execFileSync("bash", ["-c", 'test ! -e "$PROBE"'], { env: { ...process.env, PROBE: probe } });
  });
});
