// The sample manifests of the ten Gateway API kinds (the first of each is its template).
import type { KindSample } from "../kubernetes/kinds";

const head = (kind: string, name: string, namespace?: string) =>
  `apiVersion: gateway.networking.k8s.io/v1\nkind: ${kind}\nmetadata:\n  name: ${name}\n${namespace ? `  namespace: ${namespace}\n` : ""}spec:\n`;

const gatewayClass = (name: string, controller: string, description?: string) =>
  `${head("GatewayClass", name)}  controllerName: ${controller}\n${description ? `  description: ${description}\n` : ""}`;

export const GATEWAY_SAMPLES: Record<string, KindSample[]> = {
  GatewayClass: [
    { name: "Example", note: "A class for a controller you run", yaml: gatewayClass("example", "example.com/gateway-controller") },
    { name: "Envoy Gateway", note: "gateway.envoyproxy.io", yaml: gatewayClass("envoy", "gateway.envoyproxy.io/gatewayclass-controller", "Envoy Gateway") },
    { name: "Istio", note: "istio.io", yaml: gatewayClass("istio", "istio.io/gateway-controller", "Istio ingress gateway") },
    {
      name: "NGINX Gateway Fabric",
      note: "gateway.nginx.org",
      yaml: gatewayClass("nginx", "gateway.nginx.org/nginx-gateway-controller", "NGINX Gateway Fabric"),
    },
    { name: "Cilium", note: "io.cilium", yaml: gatewayClass("cilium", "io.cilium/gateway-controller", "Cilium Gateway API") },
  ],
  Gateway: [
    {
      name: "HTTP",
      note: "One listener on port 80",
      yaml: `${head("Gateway", "web", "default")}  gatewayClassName: example\n  listeners:\n    - name: http\n      protocol: HTTP\n      port: 80\n`,
    },
    {
      name: "HTTP and HTTPS",
      note: "TLS ended at the gateway with a Secret",
      yaml: `${head("Gateway", "web", "default")}  gatewayClassName: example\n  listeners:\n    - name: http\n      protocol: HTTP\n      port: 80\n    - name: https\n      protocol: HTTPS\n      port: 443\n      hostname: "*.example.com"\n      tls:\n        mode: Terminate\n        certificateRefs:\n          - kind: Secret\n            name: example-com-tls\n`,
    },
    {
      name: "Shared, by namespace label",
      note: "Routes from labelled namespaces; ListenerSets allowed",
      yaml: `${head("Gateway", "shared", "infra")}  gatewayClassName: example\n  allowedListeners:\n    namespaces:\n      from: All\n  listeners:\n    - name: https\n      protocol: HTTPS\n      port: 443\n      hostname: "*.example.com"\n      tls:\n        mode: Terminate\n        certificateRefs:\n          - name: wildcard-example-com\n      allowedRoutes:\n        namespaces:\n          from: Selector\n          selector:\n            matchLabels:\n              shared-gateway-access: "true"\n`,
    },
    {
      name: "TLS passthrough, TCP, UDP",
      note: "Listeners for TLSRoute, TCPRoute and UDPRoute",
      yaml: `${head("Gateway", "l4", "default")}  gatewayClassName: example\n  listeners:\n    - name: tls\n      protocol: TLS\n      port: 443\n      hostname: db.example.com\n      tls:\n        mode: Passthrough\n    - name: postgres\n      protocol: TCP\n      port: 5432\n    - name: dns\n      protocol: UDP\n      port: 53\n`,
    },
  ],
  ListenerSet: [
    {
      name: "Team listener",
      note: "A team's HTTPS host on a shared Gateway",
      yaml: `${head("ListenerSet", "team-a", "team-a")}  parentRef:\n    name: shared\n    namespace: infra\n  listeners:\n    - name: https\n      protocol: HTTPS\n      port: 443\n      hostname: team-a.example.com\n      tls:\n        mode: Terminate\n        certificateRefs:\n          - name: team-a-tls\n`,
    },
  ],
  HTTPRoute: [
    {
      name: "One host",
      note: "www.example.com to the web Service",
      yaml: `${head("HTTPRoute", "web", "default")}  parentRefs:\n    - name: web\n  hostnames:\n    - www.example.com\n  rules:\n    - matches:\n        - path:\n            type: PathPrefix\n            value: /\n      backendRefs:\n        - name: web\n          port: 80\n`,
    },
    {
      name: "Paths",
      note: "/api and / to two Services, a timeout",
      yaml: `${head("HTTPRoute", "shop", "default")}  parentRefs:\n    - name: web\n      sectionName: https\n  hostnames:\n    - shop.example.com\n  rules:\n    - matches:\n        - path:\n            type: PathPrefix\n            value: /api\n      backendRefs:\n        - name: api\n          port: 8080\n      timeouts:\n        request: 30s\n    - matches:\n        - path:\n            type: PathPrefix\n            value: /\n      backendRefs:\n        - name: web\n          port: 80\n`,
    },
    {
      name: "Canary",
      note: "A header to v2, else 90/10 by weight",
      yaml: `${head("HTTPRoute", "web-canary", "default")}  parentRefs:\n    - name: web\n  hostnames:\n    - www.example.com\n  rules:\n    - matches:\n        - headers:\n            - name: x-canary\n              value: "true"\n      backendRefs:\n        - name: web-v2\n          port: 80\n    - backendRefs:\n        - name: web-v1\n          port: 80\n          weight: 90\n        - name: web-v2\n          port: 80\n          weight: 10\n`,
    },
    {
      name: "HTTP to HTTPS",
      note: "Redirect on the http listener",
      yaml: `${head("HTTPRoute", "https-redirect", "default")}  parentRefs:\n    - name: web\n      sectionName: http\n  hostnames:\n    - www.example.com\n  rules:\n    - filters:\n        - type: RequestRedirect\n          requestRedirect:\n            scheme: https\n            statusCode: 301\n`,
    },
    {
      name: "Rewrite and headers",
      note: "/old to /new, add a request header",
      yaml: `${head("HTTPRoute", "legacy", "default")}  parentRefs:\n    - name: web\n  hostnames:\n    - www.example.com\n  rules:\n    - matches:\n        - path:\n            type: PathPrefix\n            value: /old\n      filters:\n        - type: URLRewrite\n          urlRewrite:\n            path:\n              type: ReplacePrefixMatch\n              replacePrefixMatch: /new\n        - type: RequestHeaderModifier\n          requestHeaderModifier:\n            add:\n              - name: x-rewritten\n                value: "true"\n      backendRefs:\n        - name: web\n          port: 80\n`,
    },
  ],
  GRPCRoute: [
    {
      name: "gRPC service",
      note: "Match a service and a method",
      yaml: `${head("GRPCRoute", "users", "default")}  parentRefs:\n    - name: web\n  hostnames:\n    - grpc.example.com\n  rules:\n    - matches:\n        - method:\n            service: example.users.v1.UserService\n            method: GetUser\n      backendRefs:\n        - name: users\n          port: 50051\n    - matches:\n        - method:\n            service: example.users.v1.UserService\n      backendRefs:\n        - name: users\n          port: 50051\n`,
    },
  ],
  TLSRoute: [
    {
      name: "TLS passthrough",
      note: "By SNI host, TLS ended at the backend",
      yaml: `${head("TLSRoute", "db", "default")}  parentRefs:\n    - name: l4\n      sectionName: tls\n  hostnames:\n    - db.example.com\n  rules:\n    - backendRefs:\n        - name: db\n          port: 443\n`,
    },
  ],
  TCPRoute: [
    {
      name: "PostgreSQL",
      note: "A TCP listener to a Service",
      yaml: `${head("TCPRoute", "postgres", "default")}  parentRefs:\n    - name: l4\n      sectionName: postgres\n  rules:\n    - backendRefs:\n        - name: postgres\n          port: 5432\n`,
    },
  ],
  UDPRoute: [
    {
      name: "DNS",
      note: "A UDP listener to a Service",
      yaml: `${head("UDPRoute", "dns", "default")}  parentRefs:\n    - name: l4\n      sectionName: dns\n  rules:\n    - backendRefs:\n        - name: coredns\n          port: 53\n`,
    },
  ],
  ReferenceGrant: [
    {
      name: "Routes to Services",
      note: "HTTPRoutes in default may use Services here",
      yaml: `${head("ReferenceGrant", "routes-from-default", "backend")}  from:\n    - group: gateway.networking.k8s.io\n      kind: HTTPRoute\n      namespace: default\n  to:\n    - group: ""\n      kind: Service\n`,
    },
    {
      name: "Gateway to a Secret",
      note: "A Gateway in infra may use one certificate here",
      yaml: `${head("ReferenceGrant", "gateway-certs", "certs")}  from:\n    - group: gateway.networking.k8s.io\n      kind: Gateway\n      namespace: infra\n  to:\n    - group: ""\n      kind: Secret\n      name: wildcard-example-com\n`,
    },
  ],
  BackendTLSPolicy: [
    {
      name: "Own CA",
      note: "The gateway checks the backend against a CA in a ConfigMap",
      yaml: `${head("BackendTLSPolicy", "api-tls", "default")}  targetRefs:\n    - group: ""\n      kind: Service\n      name: api\n  validation:\n    hostname: api.default.svc.cluster.local\n    caCertificateRefs:\n      - group: ""\n        kind: ConfigMap\n        name: api-ca\n`,
    },
    {
      name: "Public CA",
      note: "System trust store, one Service port",
      yaml: `${head("BackendTLSPolicy", "payments-tls", "default")}  targetRefs:\n    - group: ""\n      kind: Service\n      name: payments\n      sectionName: https\n  validation:\n    hostname: payments.example.com\n    wellKnownCACertificates: System\n`,
    },
  ],
};
