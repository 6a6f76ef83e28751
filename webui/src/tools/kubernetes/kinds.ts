// The Kubernetes kinds the builders know: what each must carry, how its
// name is checked, where its pod spec lives and which page builds it.

export interface KindSample {
  name: string;
  note: string;
  yaml: string;
}

export interface KindDefinition {
  kind: string;
  apiVersion: string;
  resource: string;
  nameIsLabel: boolean;
  maxNameLength: number;
  podSpecPath?: string[];
  qualified?: string;
  family?: "gateway";
  /** The page (tool id) that builds the kind. */
  page: string;
  samples: KindSample[];
  /** The YAML of a new manifest: the first sample's. */
  template: string;
}

/** A bare manifest of the kind; a builder's own samples come first when it has them. */
function starter(kind: string, apiVersion: string, body: string): string {
  return `apiVersion: ${apiVersion}\nkind: ${kind}\nmetadata:\n  name: my-${kind.toLowerCase()}\n${body}`;
}

const CORE: Omit<KindDefinition, "samples" | "template">[] = [
  {
    kind: "Deployment",
    apiVersion: "apps/v1",
    resource: "deployment",
    nameIsLabel: false,
    maxNameLength: 253,
    podSpecPath: ["spec", "template", "spec"],
    page: "deployment",
  },
  { kind: "Pod", apiVersion: "v1", resource: "pod", nameIsLabel: false, maxNameLength: 253, podSpecPath: ["spec"], page: "pod" },
  {
    kind: "CronJob",
    apiVersion: "batch/v1",
    resource: "cronjob",
    nameIsLabel: true,
    maxNameLength: 52,
    podSpecPath: ["spec", "jobTemplate", "spec", "template", "spec"],
    page: "cronjob",
  },
  { kind: "Service", apiVersion: "v1", resource: "service", nameIsLabel: true, maxNameLength: 63, page: "service" },
  { kind: "Ingress", apiVersion: "networking.k8s.io/v1", resource: "ingress", nameIsLabel: false, maxNameLength: 253, page: "ingress" },
  { kind: "ConfigMap", apiVersion: "v1", resource: "configmap", nameIsLabel: false, maxNameLength: 253, page: "configmap" },
  { kind: "Secret", apiVersion: "v1", resource: "secret", nameIsLabel: false, maxNameLength: 253, page: "secrets" },
];

export const GATEWAY_KINDS = [
  "GatewayClass",
  "Gateway",
  "ListenerSet",
  "HTTPRoute",
  "GRPCRoute",
  "TLSRoute",
  "TCPRoute",
  "UDPRoute",
  "ReferenceGrant",
  "BackendTLSPolicy",
] as const;

const STARTER_BODIES: Record<string, string> = {
  Deployment:
    "spec:\n  replicas: 1\n  selector:\n    matchLabels:\n      app: my-deployment\n  template:\n    metadata:\n      labels:\n        app: my-deployment\n    spec:\n      containers:\n        - name: app\n          image: nginx:1.27\n",
  Pod: "spec:\n  containers:\n    - name: app\n      image: nginx:1.27\n",
  CronJob:
    'spec:\n  schedule: "0 2 * * *"\n  jobTemplate:\n    spec:\n      template:\n        spec:\n          restartPolicy: OnFailure\n          containers:\n            - name: job\n              image: busybox:1.36\n',
  Service: "spec:\n  selector:\n    app: my-app\n  ports:\n    - port: 80\n      targetPort: 8080\n",
  Ingress:
    "spec:\n  rules:\n    - http:\n        paths:\n          - path: /\n            pathType: Prefix\n            backend:\n              service:\n                name: my-service\n                port:\n                  number: 80\n",
  ConfigMap: "data:\n  key: value\n",
  Secret: "type: Opaque\nstringData:\n  key: value\n",
};

function withStarter(def: Omit<KindDefinition, "samples" | "template">, body: string): KindDefinition {
  const yaml = starter(def.kind, def.apiVersion, body);
  return { ...def, samples: [{ name: `New ${def.kind}`, note: `A bare ${def.kind}`, yaml }], template: yaml };
}

export const KIND_DEFINITIONS: readonly KindDefinition[] = [
  ...CORE.map((def) => withStarter(def, STARTER_BODIES[def.kind] ?? "")),
  ...GATEWAY_KINDS.map((kind) =>
    withStarter(
      {
        kind,
        apiVersion: "gateway.networking.k8s.io/v1",
        resource: kind.toLowerCase(),
        nameIsLabel: false,
        maxNameLength: 253,
        family: "gateway",
        page: "gateway-api",
        ...(kind === "Gateway" ? { qualified: "gateways.gateway.networking.k8s.io" } : {}),
      },
      "spec: {}\n",
    ),
  ),
];

export function kindDefinition(kind: string): KindDefinition | undefined {
  return KIND_DEFINITIONS.find((d) => d.kind === kind);
}

/** A builder replaces the starter samples with its own (the first is its template). */
export function withSamples(def: KindDefinition, samples: KindSample[]): KindDefinition {
  return samples.length === 0 ? def : { ...def, samples, template: samples[0]!.yaml };
}
