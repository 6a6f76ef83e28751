// The Ingress kind: its samples, common annotations, rules and kubectl commands.
import { registerKindCommands, type KubectlCommand } from "../kubernetes/commands";
import { kindDefinition, withSamples } from "../kubernetes/kinds";
import { isMap, isPort } from "../kubernetes/schema";
import { shellQuote } from "../kubernetes/shellWords";
import { registerKindChecks, requireSpec } from "../kubernetes/validate";

const ONE_HOST = `apiVersion: networking.k8s.io/v1
kind: Ingress
metadata:
  name: web
  namespace: default
spec:
  ingressClassName: nginx
  rules:
    - host: www.example.com
      http:
        paths:
          - path: /
            pathType: Prefix
            backend:
              service:
                name: web
                port:
                  number: 80
`;

const TLS = `apiVersion: networking.k8s.io/v1
kind: Ingress
metadata:
  name: shop
  namespace: default
  annotations:
    cert-manager.io/cluster-issuer: letsencrypt
spec:
  ingressClassName: nginx
  tls:
    - hosts:
        - shop.example.com
      secretName: shop-tls
  rules:
    - host: shop.example.com
      http:
        paths:
          - path: /api
            pathType: Prefix
            backend:
              service:
                name: api
                port:
                  name: http
          - path: /
            pathType: Prefix
            backend:
              service:
                name: storefront
                port:
                  number: 80
`;

const REWRITE = `apiVersion: networking.k8s.io/v1
kind: Ingress
metadata:
  name: rewrite
  namespace: default
  annotations:
    nginx.ingress.kubernetes.io/rewrite-target: /$2
spec:
  ingressClassName: nginx
  rules:
    - host: tools.example.com
      http:
        paths:
          - path: /grafana(/|$)(.*)
            pathType: ImplementationSpecific
            backend:
              service:
                name: grafana
                port:
                  number: 3000
`;

export const INGRESS_DEF = withSamples(kindDefinition("Ingress")!, [
  { name: "One host", note: "www.example.com to the web Service", yaml: ONE_HOST },
  { name: "TLS, two paths", note: "cert-manager, /api and / to two Services", yaml: TLS },
  { name: "Rewrite (ingress-nginx)", note: "Regex path with rewrite-target", yaml: REWRITE },
]);

export const COMMON_ANNOTATIONS: readonly (readonly [group: string, key: string, value: string, note: string])[] = [
  ["ingress-nginx", "nginx.ingress.kubernetes.io/proxy-body-size", "50m", "Largest request body"],
  ["ingress-nginx", "nginx.ingress.kubernetes.io/ssl-redirect", "true", "Redirect HTTP to HTTPS when TLS is set"],
  ["ingress-nginx", "nginx.ingress.kubernetes.io/force-ssl-redirect", "true", "Redirect to HTTPS even without TLS here"],
  ["ingress-nginx", "nginx.ingress.kubernetes.io/proxy-read-timeout", "3600", "Seconds to wait for the backend's response"],
  ["ingress-nginx", "nginx.ingress.kubernetes.io/proxy-connect-timeout", "60", "Seconds to connect to the backend"],
  ["ingress-nginx", "nginx.ingress.kubernetes.io/proxy-buffer-size", "8k", "Buffer for the response headers"],
  ["ingress-nginx", "nginx.ingress.kubernetes.io/enable-cors", "true", "Answer CORS preflights"],
  ["ingress-nginx", "nginx.ingress.kubernetes.io/cors-allow-origin", "https://app.example.com", "Allowed origins"],
  ["ingress-nginx", "nginx.ingress.kubernetes.io/rewrite-target", "/$2", "Rewrite the path (with a regex path)"],
  ["ingress-nginx", "nginx.ingress.kubernetes.io/backend-protocol", "HTTPS", "The backend speaks HTTPS or GRPC"],
  ["AWS Load Balancer Controller", "alb.ingress.kubernetes.io/scheme", "internet-facing", "internet-facing or internal"],
  ["AWS Load Balancer Controller", "alb.ingress.kubernetes.io/target-type", "ip", "ip (pods) or instance (node ports)"],
  ["AWS Load Balancer Controller", "alb.ingress.kubernetes.io/load-balancer-name", "my-alb", "The ALB's name"],
  ["AWS Load Balancer Controller", "alb.ingress.kubernetes.io/group.name", "shared", "Share one ALB between Ingresses"],
  ["AWS Load Balancer Controller", "alb.ingress.kubernetes.io/certificate-arn", "arn:aws:acm:…", "ACM certificate for HTTPS"],
  ["cert-manager", "cert-manager.io/cluster-issuer", "letsencrypt", "Issue the TLS secret automatically"],
];

export const HOST = /^(\*\.)?[a-z0-9]([-a-z0-9]*[a-z0-9])?(\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*$/;
export const PLACEHOLDER_TLS_HOST = "www.example.com";

export function newPath(): Record<string, unknown> {
  return { path: "/", pathType: "Prefix", backend: { service: { name: "", port: { number: 80 } } } };
}

/** The port map for what was typed: digits a number, other text a name, nothing port 80. */
export function portFromText(text: string): Record<string, unknown> {
  const t = text.trim();
  if (t === "") return { number: 80 };
  return /^\d+$/.test(t) ? { number: Number(t) } : { name: t };
}

/** A new TLS entry: the rules' hosts (or a placeholder) and "<name>-tls". */
export function newTls(value: Record<string, unknown> | null): Record<string, unknown> {
  const spec = value && isMap(value.spec) ? value.spec : {};
  const hosts = (Array.isArray(spec.rules) ? spec.rules : [])
    .filter(isMap)
    .map((r) => r.host)
    .filter((h): h is string => typeof h === "string" && h !== "");
  const meta = value && isMap(value.metadata) ? value.metadata : {};
  const name = typeof meta.name === "string" && meta.name !== "" ? meta.name : "app";
  return { hosts: hosts.length > 0 ? hosts : [PLACEHOLDER_TLS_HOST], secretName: `${name}-tls` };
}

registerKindChecks("Ingress", {
  rules: (ctx) => {
    const spec = requireSpec(ctx);
    if (!spec) return;
    const { add } = ctx;
    const rules = Array.isArray(spec.rules) ? spec.rules : [];
    if (rules.length === 0 && !isMap(spec.defaultBackend)) add(["spec", "rules"], "An Ingress needs rules or a defaultBackend");
    rules.forEach((rule, i) => {
      if (!isMap(rule)) return;
      const at = ["spec", "rules", i];
      if (rule.host !== undefined && !(typeof rule.host === "string" && HOST.test(rule.host))) {
        add([...at, "host"], `"${String(rule.host)}" is not a valid host (lowercase DNS name, optionally starting with *.)`);
      }
      const paths = isMap(rule.http) && Array.isArray(rule.http.paths) ? rule.http.paths : [];
      paths.forEach((p, j) => {
        if (!isMap(p)) return;
        const P = [...at, "http", "paths", j];
        if (typeof p.path === "string" && !p.path.startsWith("/")) add([...P, "path"], "path must start with /");
        if (!["Exact", "Prefix", "ImplementationSpecific"].includes(String(p.pathType)))
          add([...P, "pathType"], "pathType is required: Exact, Prefix or ImplementationSpecific");
        const service = isMap(p.backend) && isMap(p.backend.service) ? p.backend.service : null;
        if (!service || typeof service.name !== "string" || service.name === "") add([...P, "backend"], "The backend needs service.name");
        else if (!isMap(service.port) || (service.port.number === undefined && service.port.name === undefined))
          add([...P, "backend", "service", "port"], "The backend needs service.port.number or .name");
        else if (service.port.number !== undefined && !isPort(service.port.number)) add([...P, "backend", "service", "port", "number"], "port must be 1–65535");
      });
    });
  },
});

registerKindCommands("Ingress", {
  operate: ({ quotedName, nsFlag, value }) => {
    const address = `kubectl get ingress ${quotedName}${nsFlag} -o jsonpath='{.status.loadBalancer.ingress[0].ip}{.status.loadBalancer.ingress[0].hostname}'`;
    const commands: KubectlCommand[] = [{ label: "Address", command: address, note: "Empty until the ingress controller has picked it up", danger: false }];
    const spec = isMap(value.spec) ? value.spec : {};
    const rule = Array.isArray(spec.rules) && isMap(spec.rules[0]) ? spec.rules[0] : null;
    const host = rule?.host;
    // Only a host that is a valid DNS name goes into the request.
    if (typeof host === "string" && host !== "" && !host.startsWith("*") && HOST.test(host)) {
      const first = rule && isMap(rule.http) && Array.isArray(rule.http.paths) && isMap(rule.http.paths[0]) ? rule.http.paths[0].path : undefined;
      const raw = typeof first === "string" ? first : "/";
      const cut = raw.split(/[($]/)[0] ?? "";
      const path = cut.startsWith("/") ? cut : `/${cut}`;
      commands.push({
        label: "Test a request",
        command: `curl -sv -H ${shellQuote(`Host: ${host}`)} "http://$(${address})"${shellQuote(path)}`,
        note: "Without DNS, sent straight to the controller's address",
        danger: false,
      });
    }
    commands.push({ label: "Ingress classes", command: "kubectl get ingressclass", note: "Which controllers are installed", danger: false });
    return commands;
  },
});
