// The Gateway API kinds: their definitions with samples, their rules and
// their kubectl commands.
import { registerKindCommands, type CommandContext, type KubectlCommand } from "../kubernetes/commands";
import { GATEWAY_KINDS, kindDefinition, withSamples, type KindDefinition } from "../kubernetes/kinds";
import { DNS_SUBDOMAIN, isMap, isPort } from "../kubernetes/schema";
import { shellQuote } from "../kubernetes/shellWords";
import { isValidNamespace, registerKindChecks, type KindCheckContext } from "../kubernetes/validate";
import { GATEWAY_SAMPLES } from "./samples";

export type GatewayKind = (typeof GATEWAY_KINDS)[number];
export const ROUTE_KINDS = ["HTTPRoute", "GRPCRoute", "TLSRoute", "TCPRoute", "UDPRoute"] as const;

export const GATEWAY_DEFS: Record<string, KindDefinition> = Object.fromEntries(
  GATEWAY_KINDS.map((k) => [k, withSamples(kindDefinition(k)!, GATEWAY_SAMPLES[k] ?? [])]),
);

export const KIND_GROUPS: readonly (readonly [string, readonly (readonly [GatewayKind, string])[]])[] = [
  [
    "Gateways",
    [
      ["GatewayClass", "Which controller"],
      ["Gateway", "Listeners: ports, protocols, TLS"],
      ["ListenerSet", "More listeners on a shared Gateway"],
    ],
  ],
  [
    "Routes",
    [
      ["HTTPRoute", "Hosts, paths, headers to Services"],
      ["GRPCRoute", "gRPC services and methods"],
      ["TLSRoute", "By SNI host"],
      ["TCPRoute", "A TCP port"],
      ["UDPRoute", "A UDP port"],
    ],
  ],
  [
    "Policies",
    [
      ["ReferenceGrant", "Allow references across namespaces"],
      ["BackendTLSPolicy", "TLS from the gateway to a Service"],
    ],
  ],
];

/** The stored kind, or HTTPRoute when it is not one of the ten. */
export function gatewayKind(stored: unknown): GatewayKind {
  return GATEWAY_KINDS.find((k) => k === stored) ?? "HTTPRoute";
}

/** The kind named by a text's first `kind:` line, when it is one of the ten. */
export function kindOfText(text: string): GatewayKind | null {
  const m = /^kind:\s*["']?([A-Za-z]+)["']?\s*$/m.exec(text);
  return m ? (GATEWAY_KINDS.find((k) => k === m[1]) ?? null) : null;
}

export const FILTER_PRESETS: readonly (readonly [string, Record<string, unknown>])[] = [
  ["Redirect to HTTPS", { type: "RequestRedirect", requestRedirect: { scheme: "https", statusCode: 301 } }],
  ["Rewrite the path prefix", { type: "URLRewrite", urlRewrite: { path: { type: "ReplacePrefixMatch", replacePrefixMatch: "/" } } }],
  ["Rewrite the host", { type: "URLRewrite", urlRewrite: { hostname: "internal.example.com" } }],
  ["Add a request header", { type: "RequestHeaderModifier", requestHeaderModifier: { add: [{ name: "x-example", value: "1" }] } }],
  ["Remove a response header", { type: "ResponseHeaderModifier", responseHeaderModifier: { remove: ["server"] } }],
  ["Mirror to a Service", { type: "RequestMirror", requestMirror: { backendRef: { name: "mirror", port: 80 } } }],
];

/** " · <first path or service> → <backends>" for HTTP and gRPC rules; "" otherwise. */
export function ruleSummary(rule: unknown, kind: GatewayKind): string {
  if (!isMap(rule) || (kind !== "HTTPRoute" && kind !== "GRPCRoute")) return "";
  const match = Array.isArray(rule.matches) && isMap(rule.matches[0]) ? rule.matches[0] : {};
  const first =
    kind === "HTTPRoute"
      ? isMap(match.path) && typeof match.path.value === "string"
        ? match.path.value
        : "/"
      : isMap(match.method) && typeof match.method.service === "string" && match.method.service !== ""
        ? match.method.service
        : "any service";
  const backends = (Array.isArray(rule.backendRefs) ? rule.backendRefs : []).filter(isMap).map((b) => String(b.name ?? ""));
  return ` · ${first}${backends.length > 0 ? ` → ${backends.join(", ")}` : ""}`;
}

/** One edit of a listener's protocol: the fields the protocol does not take go, those it needs come. */
export function listenerForProtocol(listener: Record<string, unknown>, protocol: string): Record<string, unknown> {
  const next: Record<string, unknown> = { ...listener, protocol };
  if (protocol === "HTTP" || protocol === "TCP" || protocol === "UDP") delete next.tls;
  if (protocol === "TCP" || protocol === "UDP") delete next.hostname;
  if (protocol === "HTTPS") {
    const tls = isMap(next.tls) ? { ...next.tls } : { certificateRefs: [{ name: "" }] };
    next.tls = { ...tls, mode: "Terminate" };
  }
  if (protocol === "TLS" && !isMap(next.tls)) next.tls = { mode: "Passthrough" };
  if ((protocol === "HTTP" || protocol === "HTTPS") && (next.port === 80 || next.port === 443)) next.port = protocol === "HTTP" ? 80 : 443;
  return next;
}

function checkListeners(ctx: KindCheckContext, spec: Record<string, unknown>): void {
  const seen = new Set<string>();
  (Array.isArray(spec.listeners) ? spec.listeners : []).forEach((l, i) => {
    if (!isMap(l)) return;
    const at = ["spec", "listeners", i];
    if (typeof l.name === "string") {
      if (seen.has(l.name)) ctx.add([...at, "name"], `Listener name "${l.name}" is used twice`);
      seen.add(l.name);
    }
    if (l.port !== undefined && !isPort(l.port)) ctx.add([...at, "port"], "port must be 1–65535");
    const protocol = String(l.protocol ?? "");
    if (["HTTP", "TCP", "UDP"].includes(protocol) && l.tls !== undefined) ctx.add([...at, "tls"], `A ${protocol} listener can't have tls; use HTTPS or TLS`);
    if ((protocol === "TCP" || protocol === "UDP") && l.hostname !== undefined)
      ctx.add([...at, "hostname"], `A ${protocol} listener has no hostname (there is no SNI or Host header to match)`);
    if (protocol === "HTTPS" && l.tls === undefined)
      ctx.add([...at, "tls"], "An HTTPS listener needs tls with a certificate (certificateRefs); without it the controller won't program it", "warning");
    if (isMap(l.tls)) {
      const mode = l.tls.mode ?? "Terminate";
      const refs = Array.isArray(l.tls.certificateRefs) ? l.tls.certificateRefs : [];
      if (mode === "Terminate" && refs.length === 0 && l.tls.options === undefined)
        ctx.add([...at, "tls", "certificateRefs"], "TLS mode Terminate needs a certificate: add a certificateRefs entry (a Secret)");
      if (protocol === "HTTPS" && mode === "Passthrough")
        ctx.add([...at, "tls", "mode"], "Passthrough is for TLS listeners (with a TLSRoute); HTTPS listeners terminate TLS");
    }
  });
}

function checkRoute(kind: string, ctx: KindCheckContext, spec: Record<string, unknown>): void {
  if (!Array.isArray(spec.parentRefs) || spec.parentRefs.length === 0)
    ctx.add(["spec"], "No parentRefs: the route is attached to no Gateway, so it serves nothing", "warning");
  (Array.isArray(spec.rules) ? spec.rules : []).forEach((rule, i) => {
    if (!isMap(rule)) return;
    const at = ["spec", "rules", i];
    const backends = Array.isArray(rule.backendRefs) ? rule.backendRefs : [];
    backends.forEach((b, j) => {
      if (!isMap(b)) return;
      const kindOf = b.kind ?? "Service";
      const group = b.group ?? "";
      if (kindOf === "Service" && group === "" && b.port === undefined) ctx.add([...at, "backendRefs", j], "A Service backend needs a port");
      else if (b.port !== undefined && !isPort(b.port)) ctx.add([...at, "backendRefs", j, "port"], "port must be 1–65535");
    });
    if (kind !== "HTTPRoute") return;
    (Array.isArray(rule.matches) ? rule.matches : []).forEach((m, j) => {
      const path = isMap(m) && isMap(m.path) ? m.path : null;
      if (!path) return;
      const type = String(path.type ?? "PathPrefix");
      if (type !== "RegularExpression" && typeof path.value === "string" && !path.value.startsWith("/"))
        ctx.add([...at, "matches", j, "path", "value"], `A ${type} path starts with "/"`);
    });
    const types = (Array.isArray(rule.filters) ? rule.filters : []).filter(isMap).map((f) => f.type);
    if (types.includes("RequestRedirect") && types.includes("URLRewrite"))
      ctx.add([...at, "filters"], "A rule can't both redirect (RequestRedirect) and rewrite (URLRewrite)");
    if (types.includes("RequestRedirect") && backends.length > 0)
      ctx.add([...at, "backendRefs"], "A redirecting rule never reaches its backendRefs", "warning");
  });
}

for (const kind of GATEWAY_KINDS) {
  registerKindChecks(kind, {
    rules: (ctx) => {
      // The schema reports a missing spec for these kinds.
      const spec = isMap(ctx.value.spec) ? ctx.value.spec : null;
      if (!spec) return;
      if (kind === "Gateway" || kind === "ListenerSet") checkListeners(ctx, spec);
      if ((ROUTE_KINDS as readonly string[]).includes(kind)) checkRoute(kind, ctx, spec);
      if (kind === "BackendTLSPolicy") {
        const v = isMap(spec.validation) ? spec.validation : {};
        const own = Array.isArray(v.caCertificateRefs) && v.caCertificateRefs.length > 0;
        const known = v.wellKnownCACertificates !== undefined && v.wellKnownCACertificates !== null;
        if (own === known) ctx.add(["spec", "validation"], "Set exactly one of caCertificateRefs (your CA) or wellKnownCACertificates: System");
      }
    },
  });
}

const status = (field: string, key: string) =>
  `-o jsonpath='{range .status.${field}[*]}{.${key}}{"\\t"}{range .conditions[*]}{.type}={.status} {end}{"\\n"}{end}'`;

/** The namespace flag for a namespace that is valid, else none. */
const nsFlagOf = (ns: unknown) => (typeof ns === "string" && ns !== "" && isValidNamespace(ns) ? ` -n ${shellQuote(ns)}` : "");

/** The command printing a Gateway's address, for a gateway name that is valid. */
export function addressCommand(gateway: string, nsFlag: string): string {
  return `kubectl get gateways.gateway.networking.k8s.io ${shellQuote(gateway)}${nsFlag} -o jsonpath='{.status.addresses[0].value}'`;
}

/** The Host header's value for a hostname: a leading "*." becomes "www."; null when it is not a valid host. */
export function hostHeader(hostname: unknown): string | null {
  if (typeof hostname !== "string" || hostname === "") return null;
  const host = hostname.startsWith("*.") ? `www.${hostname.slice(2)}` : hostname;
  return DNS_SUBDOMAIN.test(host) ? host : null;
}

const INSTALLED: KubectlCommand = {
  label: "Gateway API installed?",
  command: `kubectl get crd -o custom-columns=NAME:.metadata.name,VERSION:'.metadata.annotations.gateway\\.networking\\.k8s\\.io/bundle-version' | grep gateway.networking`,
  note: "The CRDs and their release",
  danger: false,
};

const INSTALL: KubectlCommand = {
  label: "Install Gateway API v1.6.3",
  command: "kubectl apply --server-side -f https://github.com/kubernetes-sigs/gateway-api/releases/download/v1.6.3/standard-install.yaml",
  note: "The standard channel's CRDs; a controller (Envoy Gateway, Istio, NGINX, Cilium…) does the routing",
  danger: true,
};

function inspectOf(kind: string, ctx: CommandContext): KubectlCommand[] {
  const get = (x: string) => `kubectl get ${ctx.resourceWord} ${ctx.quotedName}${ctx.nsFlag} ${x}`;
  const own: KubectlCommand[] = [];
  if (kind === "GatewayClass") {
    own.push({
      label: "Accepted?",
      command: `kubectl get gatewayclass ${ctx.quotedName} -o jsonpath='{.status.conditions[?(@.type=="Accepted")].status}{"\\n"}'`,
      note: "True once its controller has taken it",
      danger: false,
    });
  } else if (kind === "Gateway") {
    own.push(
      {
        label: "Listeners",
        command: get(
          `-o jsonpath='{range .status.listeners[*]}{.name}{"\\t"}{.attachedRoutes} routes{"\\t"}{range .conditions[*]}{.type}={.status} {end}{"\\n"}{end}'`,
        ),
        note: "Routes attached to each, and whether it is programmed",
        danger: false,
      },
      {
        label: "Routes in the cluster",
        command: "kubectl get httproutes,grpcroutes,tlsroutes,tcproutes,udproutes -A",
        note: "Which of them point at this Gateway is in each route's parentRefs",
        danger: false,
      },
    );
  } else if (kind === "ListenerSet") {
    own.push({
      label: "Accepted by the Gateway?",
      command: get(status("listeners", "name")),
      note: "The parent Gateway must allow ListenerSets (spec.allowedListeners)",
      danger: false,
    });
  } else if (kind === "BackendTLSPolicy") {
    own.push({ label: "Accepted?", command: get(status("ancestors", "ancestorRef.name")), note: "Per Gateway that uses the backend", danger: false });
  } else if ((ROUTE_KINDS as readonly string[]).includes(kind)) {
    own.push({
      label: "Attached?",
      command: get(status("parents", "parentRef.name")),
      note: "Accepted=True and ResolvedRefs=True per parent Gateway",
      danger: false,
    });
  }
  return [...own, INSTALLED];
}

function operateOf(kind: string, ctx: CommandContext): KubectlCommand[] {
  const spec = isMap(ctx.value.spec) ? ctx.value.spec : {};
  const own: KubectlCommand[] = [];
  const routeNs = isMap(ctx.value.metadata) ? ctx.value.metadata.namespace : undefined;
  if (kind === "GatewayClass")
    own.push({ label: "All classes", command: "kubectl get gatewayclass", note: "And which controller each belongs to", danger: false });
  if (kind === "Gateway" && ctx.name !== null) {
    const address = addressCommand(ctx.name, ctx.nsFlag);
    const first = Array.isArray(spec.listeners) && isMap(spec.listeners[0]) ? spec.listeners[0] : {};
    const host = hostHeader(first.hostname);
    own.push(
      {
        label: "Wait until programmed",
        command: `kubectl wait --for=condition=Programmed gateways.gateway.networking.k8s.io/${ctx.quotedName}${ctx.nsFlag} --timeout=120s`,
        danger: false,
      },
      { label: "Address", command: address, note: "Empty until the controller has given it one", danger: false },
      {
        label: "Test a request",
        command: `curl -sv${host ? ` -H ${shellQuote(`Host: ${host}`)}` : ""} "http://$(${address})/"`,
        note: "Straight to the Gateway's address, no DNS needed",
        danger: false,
      },
    );
  }
  if (kind === "ReferenceGrant")
    own.push({
      label: "All grants",
      command: "kubectl get referencegrants -A",
      note: "Cross-namespace references are allowed only where a grant says so",
      danger: false,
    });
  const parent = Array.isArray(spec.parentRefs) && isMap(spec.parentRefs[0]) ? spec.parentRefs[0] : null;
  const gateway = parent && typeof parent.name === "string" && DNS_SUBDOMAIN.test(parent.name) ? parent.name : null;
  if (gateway && (kind === "HTTPRoute" || kind === "GRPCRoute")) {
    const nsFlag = typeof parent!.namespace === "string" ? nsFlagOf(parent!.namespace) : nsFlagOf(routeNs);
    const address = addressCommand(gateway, nsFlag);
    const host = hostHeader(Array.isArray(spec.hostnames) ? spec.hostnames[0] : undefined);
    if (kind === "HTTPRoute") {
      const rule = Array.isArray(spec.rules) && isMap(spec.rules[0]) ? spec.rules[0] : {};
      const match = Array.isArray(rule.matches) && isMap(rule.matches[0]) ? rule.matches[0] : {};
      const value = isMap(match.path) ? match.path.value : undefined;
      const path = typeof value === "string" && value.startsWith("/") ? value : "/";
      own.push({
        label: "Test a request",
        command: `curl -sv${host ? ` -H ${shellQuote(`Host: ${host}`)}` : ""} "http://$(${address})"${shellQuote(path)}`,
        note: `Through the ${gateway} Gateway's address`,
        danger: false,
      });
    } else {
      own.push({
        label: "List services",
        command: `grpcurl -plaintext${host ? ` -authority ${shellQuote(host)}` : ""} "$(${address})":80 list`,
        note: "Needs grpcurl and server reflection",
        danger: false,
      });
    }
  }
  return [...own, INSTALL];
}

for (const kind of GATEWAY_KINDS) registerKindCommands(kind, { inspect: (ctx) => inspectOf(kind, ctx), operate: (ctx) => operateOf(kind, ctx) });
