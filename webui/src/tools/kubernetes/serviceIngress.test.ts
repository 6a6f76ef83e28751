import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { parse } from "yaml";
import { INGRESS_DEF, newTls, portFromText } from "../ingress/ingress";
import { buildKubectlCommands } from "./commands";
import { editManifest } from "./manifest";
import { validateManifest } from "./validate";
import { chooseServiceType, SERVICE_DEF } from "../service/service";

const messages = (kind: string, yaml: string) => validateManifest(kind, parse(yaml)).map((p) => [p.path.join("."), p.message, p.severity]);
const find = (kind: string, value: unknown, label: string) =>
  buildKubectlCommands(kind, value, "")
    .flatMap((g) => g.commands)
    .find((c) => c.label === label)?.command;
const svc = (spec: string) => `apiVersion: v1\nkind: Service\nmetadata:\n  name: s\nspec:\n${spec}`;
const ing = (spec: string) => `apiVersion: networking.k8s.io/v1\nkind: Ingress\nmetadata:\n  name: i\nspec:\n${spec}`;

describe("samples", () => {
  it.each([...SERVICE_DEF.samples.map((s) => ["Service", s.name, s.yaml]), ...INGRESS_DEF.samples.map((s) => ["Ingress", s.name, s.yaml])])(
    "%s %s passes the checks",
    (kind, _, yaml) => {
      expect(validateManifest(kind!, parse(yaml!))).toEqual([]);
    },
  );
});

describe("Service type changes", () => {
  it("adds and drops externalName, keeping the ports", () => {
    const external = editManifest(SERVICE_DEF.template, "", (doc) => chooseServiceType(doc, "ExternalName"));
    expect(parse(external).spec).toMatchObject({ type: "ExternalName", externalName: "api.example.com", ports: [{ port: 80 }] });
    const back = parse(editManifest(external, "", (doc) => chooseServiceType(doc, "ClusterIP"))).spec;
    expect(back.externalName).toBeUndefined();
    expect(back.ports).toHaveLength(1);
  });
  it("drops node ports for ClusterIP", () => {
    const out = parse(editManifest(SERVICE_DEF.samples[1]!.yaml, "", (doc) => chooseServiceType(doc, "ClusterIP")));
    expect(out.spec.ports[0].nodePort).toBeUndefined();
  });
});

describe("Service checks", () => {
  it.each([
    [
      "node port out of range",
      "  type: NodePort\n  selector: {app: a}\n  ports: [{port: 80, nodePort: 8080}]\n",
      ["spec.ports.0.nodePort", "nodePort is usually 30000–32767 (the default node port range)", "warning"],
    ],
    [
      "node port on ClusterIP",
      "  selector: {app: a}\n  ports: [{port: 80, nodePort: 30080}]\n",
      ["spec.ports.0.nodePort", "nodePort needs type NodePort or LoadBalancer", "error"],
    ],
    [
      "unnamed ports",
      "  selector: {app: a}\n  ports: [{port: 80}, {port: 81}]\n",
      ["spec.ports.1", "With more than one port, each port needs a name", "error"],
    ],
    ["no selector", "  ports: [{port: 80}]\n", ["spec", "No selector: the Service gets no endpoints unless you create EndpointSlices yourself", "warning"]],
    [
      "bad target",
      "  selector: {app: a}\n  ports: [{port: 80, targetPort: Not_A_Name}]\n",
      ["spec.ports.0.targetPort", "targetPort is a port number or a container port's name", "error"],
    ],
    ["external without name", "  type: ExternalName\n", ["spec.externalName", "An ExternalName Service needs spec.externalName", "error"]],
  ])("%s", (_, spec, expected) => {
    expect(messages("Service", svc(spec))).toContainEqual(expected);
  });
  it("gives a headless Service without a selector no warning", () => {
    expect(messages("Service", svc("  clusterIP: None\n  ports: [{port: 80}]\n"))).toEqual([]);
  });
});

describe("Ingress checks and edits", () => {
  it.each([
    [
      "capital host",
      "  rules: [{host: Web.example.com, http: {paths: [{path: /, pathType: Prefix, backend: {service: {name: w, port: {number: 80}}}}]}}]\n",
      ["spec.rules.0.host", '"Web.example.com" is not a valid host (lowercase DNS name, optionally starting with *.)', "error"],
    ],
    ["no rules", "  ingressClassName: nginx\n", ["spec.rules", "An Ingress needs rules or a defaultBackend", "error"]],
    [
      "relative path",
      "  rules: [{http: {paths: [{path: api, pathType: Prefix, backend: {service: {name: w, port: {number: 80}}}}]}}]\n",
      ["spec.rules.0.http.paths.0.path", "path must start with /", "error"],
    ],
    [
      "no port",
      "  rules: [{http: {paths: [{path: /, pathType: Prefix, backend: {service: {name: w}}}]}}]\n",
      ["spec.rules.0.http.paths.0.backend.service.port", "The backend needs service.port.number or .name", "error"],
    ],
  ])("%s", (_, spec, expected) => {
    expect(messages("Ingress", ing(spec))).toContainEqual(expected);
  });
  it("accepts a wildcard host", () => {
    expect(
      messages(
        "Ingress",
        ing("  rules: [{host: '*.example.com', http: {paths: [{path: /, pathType: Prefix, backend: {service: {name: w, port: {name: http}}}}]}}]\n"),
      ),
    ).toEqual([]);
  });
  it("reads ports and proposes TLS entries", () => {
    expect(portFromText("http")).toEqual({ name: "http" });
    expect(portFromText(" ")).toEqual({ number: 80 });
    expect(portFromText("8080")).toEqual({ number: 8080 });
    expect(newTls(parse(ing("  defaultBackend: {service: {name: w}}\n").replace("name: i", "name: shop")))).toEqual({
      hosts: ["www.example.com"],
      secretName: "shop-tls",
    });
  });
});

describe("Service and Ingress commands", () => {
  it("builds the request commands from checked values, the path quoted whole", () => {
    expect(find("Ingress", parse(INGRESS_DEF.samples[2]!.yaml), "Test a request")).toBe(
      `curl -sv -H 'Host: tools.example.com' "http://$(kubectl get ingress rewrite -n default -o jsonpath='{.status.loadBalancer.ingress[0].ip}{.status.loadBalancer.ingress[0].hostname}')"/grafana`,
    );
    expect(find("Service", parse(SERVICE_DEF.template), "Call it from inside the cluster")).toBe(
      "kubectl run curl-$RANDOM -n default --rm -it --restart=Never --image=curlimages/curl:8.11.1 -- curl -sv http://web.default.svc.cluster.local:80/",
    );
  });

  it("keeps hostile hosts, paths and selectors inert", () => {
    const probe = `/tmp/fennowick-probe-svc-${process.pid}`;
    const ingress = parse(INGRESS_DEF.template);
    ingress.spec.rules[0].http.paths[0].path = '/$(touch "$PROBE")`touch "$PROBE"`\'x';
    const hostileHost = parse(INGRESS_DEF.template);
    hostileHost.spec.rules[0].host = 'a.com$(touch "$PROBE")';
    expect(find("Ingress", hostileHost, "Test a request")).toBeUndefined();
    const service = parse(SERVICE_DEF.template);
    service.spec.selector = { app: '$(touch "$PROBE")' };
    const all = [
      ...buildKubectlCommands("Ingress", ingress, "").flatMap((g) => g.commands),
      ...buildKubectlCommands("Service", service, "").flatMap((g) => g.commands),
    ].filter((c) => !c.label.startsWith("Save") && !c.label.startsWith("Apply the YAML"));
    for (const { command } of all) {
      execFileSync("bash", ["-n", "-c", command]);
      execFileSync("bash", ["-c", `kubectl() { :; }\ncurl() { :; }\n${command}`], { env: { ...process.env, PROBE: probe } });
    }
    execFileSync("bash", ["-c", 'test ! -e "$PROBE"'], { env: { ...process.env, PROBE: probe } });
  });
});
