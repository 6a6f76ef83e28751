// The Service kind: its samples, type changes, rules and kubectl commands.
import type { Document } from "yaml";
import { registerKindCommands, type KubectlCommand } from "../kubernetes/commands";
import { kindDefinition, withSamples } from "../kubernetes/kinds";
import { PORT_PROTOCOLS } from "../kubernetes/patterns";
import { DNS_LABEL, isMap, isPort } from "../kubernetes/schema";
import { selectorText, shellQuote } from "../kubernetes/shellWords";
import { registerKindChecks, requireSpec } from "../kubernetes/validate";

const sample = (name: string, body: string, annotations = "") => `apiVersion: v1
kind: Service
metadata:
  name: ${name}
  namespace: default
${annotations}spec:
${body}`;

export const PLACEHOLDER_HOST = "api.example.com";

export const SERVICE_DEF = withSamples(kindDefinition("Service")!, [
  {
    name: "ClusterIP",
    note: "Inside the cluster only",
    yaml: sample(
      "web",
      "  type: ClusterIP\n  selector:\n    app: web\n  ports:\n    - name: http\n      port: 80\n      targetPort: 80\n      protocol: TCP\n",
    ),
  },
  {
    name: "NodePort",
    note: "On every node's port 30080",
    yaml: sample(
      "web-nodeport",
      "  type: NodePort\n  selector:\n    app: web\n  ports:\n    - name: http\n      port: 80\n      targetPort: 80\n      nodePort: 30080\n",
    ),
  },
  {
    name: "LoadBalancer",
    note: "Cloud load balancer, named target port",
    yaml: sample(
      "api-public",
      "  type: LoadBalancer\n  externalTrafficPolicy: Local\n  selector:\n    app: api\n  ports:\n    - name: https\n      port: 443\n      targetPort: http\n",
      "  annotations:\n    service.beta.kubernetes.io/aws-load-balancer-type: nlb\n",
    ),
  },
  {
    name: "Headless",
    note: "clusterIP: None, DNS per pod",
    yaml: sample("db", "  clusterIP: None\n  selector:\n    app: db\n  ports:\n    - name: postgres\n      port: 5432\n"),
  },
  { name: "ExternalName", note: "A DNS alias for an outside host", yaml: sample("payments", "  type: ExternalName\n  externalName: payments.example.com\n") },
]);

export const SERVICE_TYPES = [
  ["ClusterIP", "ClusterIP (inside the cluster)"],
  ["NodePort", "NodePort (a port on every node)"],
  ["LoadBalancer", "LoadBalancer (cloud load balancer)"],
  ["ExternalName", "ExternalName (DNS alias)"],
] as const;

/** Sets the type (none for the default) and drops or adds what the type does not or does take. */
export function chooseServiceType(doc: Document, type: string | undefined): void {
  if (type === undefined) doc.deleteIn(["spec", "type"]);
  else doc.setIn(["spec", "type"], type);
  if (type !== "NodePort" && type !== "LoadBalancer") {
    const ports = (doc.toJS() as Record<string, unknown>)?.spec;
    const list = isMap(ports) && Array.isArray(ports.ports) ? ports.ports : [];
    list.forEach((p, i) => {
      if (isMap(p) && p.nodePort !== undefined) doc.deleteIn(["spec", "ports", i, "nodePort"]);
    });
  }
  if (type === "ExternalName") {
    if (doc.getIn(["spec", "externalName"]) === undefined) doc.setIn(["spec", "externalName"], PLACEHOLDER_HOST);
  } else doc.deleteIn(["spec", "externalName"]);
}

registerKindChecks("Service", {
  rules: (ctx) => {
    const spec = requireSpec(ctx);
    if (!spec) return;
    const { add } = ctx;
    const type = spec.type ?? "ClusterIP";
    if (!SERVICE_TYPES.some(([t]) => t === type)) add(["spec", "type"], "type is ClusterIP, NodePort, LoadBalancer or ExternalName");
    if (type === "ExternalName") {
      if (spec.externalName === undefined || spec.externalName === null || spec.externalName === "")
        add(["spec", "externalName"], "An ExternalName Service needs spec.externalName");
      return;
    }
    const ports = Array.isArray(spec.ports) ? spec.ports : [];
    if (ports.length === 0) add(["spec", "ports"], "A Service needs at least one port");
    const names = new Set<string>();
    ports.forEach((p, i) => {
      if (!isMap(p)) return;
      const at = ["spec", "ports", i];
      if (!isPort(p.port)) add([...at, "port"], "port must be 1–65535");
      const target = p.targetPort;
      if (target !== undefined && !isPort(target) && !(typeof target === "string" && target.length <= 15 && DNS_LABEL.test(target))) {
        add([...at, "targetPort"], "targetPort is a port number or a container port's name");
      }
      if (p.protocol !== undefined && !(PORT_PROTOCOLS as readonly string[]).includes(String(p.protocol)))
        add([...at, "protocol"], "protocol is TCP, UDP or SCTP");
      if (p.nodePort !== undefined) {
        if (type === "ClusterIP") add([...at, "nodePort"], "nodePort needs type NodePort or LoadBalancer");
        else if (!(typeof p.nodePort === "number" && Number.isInteger(p.nodePort) && p.nodePort >= 30000 && p.nodePort <= 32767)) {
          add([...at, "nodePort"], "nodePort is usually 30000–32767 (the default node port range)", "warning");
        }
      }
      if (ports.length > 1 && (p.name === undefined || p.name === null || p.name === "")) add(at, "With more than one port, each port needs a name");
      else if (typeof p.name === "string" && p.name !== "") {
        if (names.has(p.name)) add([...at, "name"], `Port name "${p.name}" is used twice`);
        names.add(p.name);
      }
    });
    if (!isMap(spec.selector) && spec.clusterIP !== "None")
      add(["spec"], "No selector: the Service gets no endpoints unless you create EndpointSlices yourself", "warning");
  },
});

registerKindCommands("Service", {
  inspect: ({ quotedName, nsFlag, value }) => {
    const spec = isMap(value.spec) ? value.spec : {};
    const sel = selectorText(isMap(spec.selector) ? spec.selector : null);
    const commands: KubectlCommand[] = [
      {
        label: "Endpoints",
        command: `kubectl get endpointslices${nsFlag} -l kubernetes.io/service-name=${quotedName}`,
        note: "The pod addresses behind it; empty means no pod matches",
        danger: false,
      },
    ];
    if (sel !== "") commands.push({ label: "Pods it selects", command: `kubectl get pods${nsFlag} -l ${shellQuote(sel)} -o wide`, danger: false });
    return commands;
  },
  operate: ({ quotedName, name, nsFlag, value }) => {
    const spec = isMap(value.spec) ? value.spec : {};
    const first = Array.isArray(spec.ports) && isMap(spec.ports[0]) ? spec.ports[0].port : undefined;
    const commands: KubectlCommand[] = [];
    if (isPort(first)) {
      const meta = isMap(value.metadata) ? value.metadata : {};
      // The namespace reaches the URL only when the namespace flag accepted it.
      const namespace = nsFlag !== "" && typeof meta.namespace === "string" ? meta.namespace : "default";
      commands.push(
        {
          label: "Port-forward",
          command: `kubectl port-forward svc/${quotedName}${nsFlag} 8080:${first}`,
          note: `localhost:8080 to port ${first}`,
          danger: false,
        },
        {
          label: "Call it from inside the cluster",
          command: `kubectl run curl-$RANDOM${nsFlag} --rm -it --restart=Never --image=curlimages/curl:8.11.1 -- curl -sv ${shellQuote(`http://${name}.${namespace}.svc.cluster.local:${first}/`)}`,
          note: "A throwaway pod that curls the Service's DNS name",
          danger: false,
        },
      );
    }
    if (spec.type === "LoadBalancer") {
      commands.push({
        label: "External address",
        command: `kubectl get svc ${quotedName}${nsFlag} -o jsonpath='{.status.loadBalancer.ingress[0].ip}{.status.loadBalancer.ingress[0].hostname}'`,
        danger: false,
      });
    }
    return commands;
  },
});
