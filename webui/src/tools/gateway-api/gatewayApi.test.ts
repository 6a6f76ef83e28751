import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { parse } from "yaml";
import { buildKubectlCommands } from "../kubernetes/commands";
import { validateManifest } from "../kubernetes/validate";
import { GATEWAY_DEFS, gatewayKind, kindOfText, listenerForProtocol, ruleSummary } from "./gatewayApi";

const messages = (kind: string, value: unknown) => validateManifest(kind, value).map((p) => [p.path.join("."), p.message, p.severity]);
const commands = (kind: string, value: unknown) => buildKubectlCommands(kind, value, "").flatMap((g) => g.commands);
const find = (kind: string, value: unknown, label: string) => commands(kind, value).find((c) => c.label === label)?.command;
const sample = (kind: string, i = 0) => parse(GATEWAY_DEFS[kind]!.samples[i]!.yaml);

describe("Gateway API samples", () => {
  const all = Object.entries(GATEWAY_DEFS).flatMap(([kind, def]) => def.samples.map((s) => [kind, s.name, s.yaml]));
  it.each(all)("%s %s passes the checks", (kind, _, yaml) => {
    expect(validateManifest(kind!, parse(yaml!)).filter((p) => p.severity === "error")).toEqual([]);
  });
});

describe("kind picker", () => {
  it("falls back to HTTPRoute and reads a handed-over kind", () => {
    expect(gatewayKind("Foo")).toBe("HTTPRoute");
    expect(gatewayKind("Gateway")).toBe("Gateway");
    expect(kindOfText('apiVersion: gateway.networking.k8s.io/v1\nkind: "GRPCRoute"\n')).toBe("GRPCRoute");
    expect(kindOfText("kind: Deployment\n")).toBeNull();
  });
});

describe("rule summaries", () => {
  it("names the first path or service and the backends", () => {
    expect(ruleSummary(sample("HTTPRoute", 1).spec.rules[0], "HTTPRoute")).toBe(" · /api → api");
    expect(ruleSummary(sample("HTTPRoute", 2).spec.rules[1], "HTTPRoute")).toBe(" · / → web-v1, web-v2");
    expect(ruleSummary({ matches: [{ method: {} }] }, "GRPCRoute")).toBe(" · any service");
    expect(ruleSummary({ backendRefs: [{ name: "db" }] }, "TLSRoute")).toBe("");
  });
});

describe("listener protocol", () => {
  it.each([
    [
      { name: "a", protocol: "HTTP", port: 80 },
      "HTTPS",
      { name: "a", protocol: "HTTPS", port: 443, tls: { mode: "Terminate", certificateRefs: [{ name: "" }] } },
    ],
    [{ name: "a", protocol: "HTTPS", port: 443, hostname: "x.example.com", tls: { mode: "Terminate" } }, "TCP", { name: "a", protocol: "TCP", port: 443 }],
    [{ name: "a", protocol: "TCP", port: 5432 }, "TLS", { name: "a", protocol: "TLS", port: 5432, tls: { mode: "Passthrough" } }],
  ])("%j to %s", (listener, protocol, expected) => {
    expect(listenerForProtocol(listener, protocol)).toEqual(expected);
  });
});

describe("Gateway API checks", () => {
  it("finds listener, route and policy problems", () => {
    const gw = sample("Gateway", 1);
    gw.spec.listeners[1].tls = { mode: "Passthrough" };
    gw.spec.listeners.push({ name: "http", protocol: "TCP", port: 70000, hostname: "a.example.com" });
    const found = messages("Gateway", gw);
    expect(found).toContainEqual(["spec.listeners.1.tls.mode", "Passthrough is for TLS listeners (with a TLSRoute); HTTPS listeners terminate TLS", "error"]);
    expect(found).toContainEqual(["spec.listeners.2.name", 'Listener name "http" is used twice', "error"]);
    expect(found).toContainEqual(["spec.listeners.2.hostname", "A TCP listener has no hostname (there is no SNI or Host header to match)", "error"]);

    const redirect = sample("HTTPRoute", 3);
    redirect.spec.rules[0].backendRefs = [{ name: "web", port: 80 }];
    delete redirect.spec.parentRefs;
    expect(messages("HTTPRoute", redirect)).toEqual([
      ["spec", "No parentRefs: the route is attached to no Gateway, so it serves nothing", "warning"],
      ["spec.rules.0.backendRefs", "A redirecting rule never reaches its backendRefs", "warning"],
    ]);

    const policy = sample("BackendTLSPolicy");
    policy.spec.validation.wellKnownCACertificates = "System";
    expect(messages("BackendTLSPolicy", policy)).toContainEqual([
      "spec.validation",
      "Set exactly one of caCertificateRefs (your CA) or wellKnownCACertificates: System",
      "error",
    ]);
  });
});

describe("Gateway API commands", () => {
  it("tests a wildcard listener with a www host", () => {
    const gw = sample("Gateway", 1);
    gw.spec.listeners = [gw.spec.listeners[1]];
    expect(find("Gateway", gw, "Test a request")).toBe(
      `curl -sv -H 'Host: www.example.com' "http://$(kubectl get gateways.gateway.networking.k8s.io web -n default -o jsonpath='{.status.addresses[0].value}')/"`,
    );
    expect(find("HTTPRoute", sample("HTTPRoute", 1), "Test a request")).toBe(
      `curl -sv -H 'Host: shop.example.com' "http://$(kubectl get gateways.gateway.networking.k8s.io web -n default -o jsonpath='{.status.addresses[0].value}')"/api`,
    );
  });

  it("keeps hostile hosts, paths and parents inert", () => {
    const probe = `/tmp/fennowick-probe-gw-${process.pid}`;
    const route = sample("HTTPRoute");
    route.spec.hostnames = ['x.com$(touch "$PROBE")'];
    route.spec.rules[0].matches[0].path.value = '/$(touch "$PROBE")\'`touch "$PROBE"`';
    const grpc = sample("GRPCRoute");
    grpc.spec.parentRefs[0].namespace = '$(touch "$PROBE")';
    const badParent = sample("HTTPRoute");
    badParent.spec.parentRefs[0].name = "web;touch x";
    expect(find("HTTPRoute", badParent, "Test a request")).toBeUndefined();
    const all = [...commands("HTTPRoute", route), ...commands("GRPCRoute", grpc), ...commands("Gateway", sample("Gateway", 3))].filter(
      (c) => !/^(Save|Apply the YAML)/.test(c.label),
    );
    for (const { command } of all) {
      execFileSync("bash", ["-n", "-c", command]);
      execFileSync("bash", ["-c", `kubectl() { :; }\ncurl() { :; }\ngrpcurl() { :; }\n${command}\n:`], { env: { ...process.env, PROBE: probe } });
    }
    execFileSync("bash", ["-c", 'test ! -e "$PROBE"'], { env: { ...process.env, PROBE: probe } });
  });
});
