// The pod spec that Deployments, Pods and CronJobs share: its checks and the
// edits the pod-spec editor makes.
import { QUANTITY } from "./patterns";
import { DNS_LABEL, isMap, isPort, parseQuantity } from "./schema";
import { registerPodSpecRules, type AddProblem, type Path, type PodSpecContext } from "./validate";

const PROBES = ["livenessProbe", "readinessProbe", "startupProbe"] as const;
const PROBE_ACTIONS = ["httpGet", "tcpSocket", "exec", "grpc"] as const;
const EXAMPLES = { cpu: ["250m or 0.5", "500m or 1"], memory: ["128Mi or 1Gi", "256Mi or 1Gi"] } as const;

const isWhole = (v: unknown) => typeof v === "number" && Number.isInteger(v) && v >= 0;
const isQuantityValue = (v: unknown) => (typeof v === "number" && Number.isFinite(v)) || (typeof v === "string" && QUANTITY.test(v.trim()));

function checkContainer(c: Record<string, unknown>, at: Path, volumes: Set<string>, names: Set<string>, add: AddProblem): void {
  const name = c.name;
  if (typeof name !== "string" || name === "") add([...at, "name"], "Every container needs a name");
  else if (name.length > 63 || !DNS_LABEL.test(name)) add([...at, "name"], `"${name}" is not a valid container name (lowercase letters, digits, '-')`);
  else if (names.has(name)) add([...at, "name"], `Container name "${name}" is used twice`);
  if (typeof name === "string") names.add(name);
  if (typeof c.image !== "string" || c.image.trim() === "") add([...at, "image"], "image is required");

  const portNames = new Set<string>();
  (Array.isArray(c.ports) ? c.ports : []).forEach((p, i) => {
    if (!isMap(p)) return;
    if (!isPort(p.containerPort)) add([...at, "ports", i, "containerPort"], "containerPort must be 1–65535");
    if (p.name !== undefined) {
      if (typeof p.name !== "string" || p.name.length > 15 || !DNS_LABEL.test(p.name))
        add([...at, "ports", i, "name"], "A port name is at most 15 lowercase letters, digits and '-'");
      else portNames.add(p.name);
    }
  });

  const resources = isMap(c.resources) ? c.resources : {};
  const requests = isMap(resources.requests) ? resources.requests : {};
  const limits = isMap(resources.limits) ? resources.limits : {};
  for (const res of ["cpu", "memory"] as const) {
    const request = requests[res];
    const limit = limits[res];
    const badRequest = request !== undefined && !isQuantityValue(request);
    const badLimit = limit !== undefined && !isQuantityValue(limit);
    if (badRequest) add([...at, "resources", "requests", res], `"${String(request)}" is not a quantity (e.g. ${EXAMPLES[res][0]})`);
    if (badLimit) add([...at, "resources", "limits", res], `"${String(limit)}" is not a quantity (e.g. ${EXAMPLES[res][1]})`);
    if (request !== undefined && limit !== undefined && !badRequest && !badLimit && parseQuantity(request) > parseQuantity(limit)) {
      add([...at, "resources", "requests", res], `The ${res} request (${String(request)}) is more than its limit (${String(limit)})`);
    }
  }

  const envNames = new Set<string>();
  (Array.isArray(c.env) ? c.env : []).forEach((e, i) => {
    if (!isMap(e)) return;
    const envName = e.name;
    if (typeof envName !== "string" || envName === "" || envName.includes("=")) {
      add([...at, "env", i, "name"], "An environment variable needs a name (no '=')");
      return;
    }
    if (envNames.has(envName)) add([...at, "env", i, "name"], `${envName} is set twice; the last one wins`, "warning");
    envNames.add(envName);
    if (e.value !== undefined && typeof e.value !== "string") add([...at, "env", i, "value"], `The value of ${envName} must be a string; quote it`);
  });

  (Array.isArray(c.volumeMounts) ? c.volumeMounts : []).forEach((m, i) => {
    if (!isMap(m)) return;
    if (typeof m.name === "string" && !volumes.has(m.name)) add([...at, "volumeMounts", i, "name"], `No volume named "${m.name}" in the pod's volumes`);
    if (typeof m.mountPath !== "string" || !m.mountPath.startsWith("/")) add([...at, "volumeMounts", i, "mountPath"], "mountPath must be an absolute path");
  });

  for (const probe of PROBES) {
    const p = c[probe];
    if (!isMap(p)) continue;
    const where = [...at, probe];
    if (PROBE_ACTIONS.filter((a) => p[a] !== undefined).length !== 1) add(where, `${probe} needs exactly one of httpGet, tcpSocket, exec or grpc`);
    const port = isMap(p.httpGet) ? p.httpGet.port : isMap(p.tcpSocket) ? p.tcpSocket.port : undefined;
    if (typeof port === "string") {
      if (!portNames.has(port)) add(where, `${probe} uses port "${port}", which is not a named port of this container`);
    } else if (port !== undefined && !isPort(port)) add(where, `${probe}'s port must be 1–65535`);
  }
}

export function checkPodSpec({ def, podSpec, path, add }: PodSpecContext): void {
  const volumes = new Set((Array.isArray(podSpec.volumes) ? podSpec.volumes : []).filter(isMap).map((v) => String(v.name)));
  const containers = Array.isArray(podSpec.containers) ? podSpec.containers : [];
  if (containers.length === 0) add([...path, "containers"], "At least one container is required");
  const names = new Set<string>();
  for (const list of ["initContainers", "containers"] as const) {
    const items = podSpec[list];
    if (!Array.isArray(items)) continue;
    items.forEach((c, i) => {
      if (isMap(c)) checkContainer(c, [...path, list, i], volumes, names, add);
    });
  }
  const policy = podSpec.restartPolicy;
  if (def.kind === "Pod" && policy !== undefined && !["Always", "OnFailure", "Never"].includes(String(policy))) {
    add([...path, "restartPolicy"], "restartPolicy is Always, OnFailure or Never");
  }
  const security = isMap(podSpec.securityContext) ? podSpec.securityContext : {};
  for (const field of ["runAsUser", "runAsGroup", "fsGroup"]) {
    if (security[field] !== undefined && !isWhole(security[field])) add([...path, "securityContext", field], `${field} must be a whole number, 0 or more`);
  }
  if (security.runAsNonRoot === true && security.runAsUser === 0)
    add([...path, "securityContext", "runAsUser"], "runAsNonRoot is true but runAsUser is 0 (root)");
}

registerPodSpecRules(checkPodSpec);

/** The name for a new container: "sidecar" / "init", else the first "-2", "-3", … not used in the pod. */
export function newContainerName(podSpec: unknown, init: boolean): string {
  const base = init ? "init" : "sidecar";
  const used = new Set<string>();
  if (isMap(podSpec))
    for (const list of ["containers", "initContainers"])
      for (const c of Array.isArray(podSpec[list]) ? podSpec[list] : []) if (isMap(c) && typeof c.name === "string") used.add(c.name);
  if (!used.has(base)) return base;
  for (let n = 2; ; n++) if (!used.has(`${base}-${n}`)) return `${base}-${n}`;
}

export function newContainer(podSpec: unknown, init: boolean): Record<string, unknown> {
  const container: Record<string, unknown> = { name: newContainerName(podSpec, init), image: "busybox:1.36" };
  if (init) container.command = ["sh", "-c", "echo init"];
  return container;
}

export function newVolume(podSpec: unknown): Record<string, unknown> {
  const n = isMap(podSpec) && Array.isArray(podSpec.volumes) ? podSpec.volumes.length : 0;
  return { name: n === 0 ? "data" : `data${n + 1}`, emptyDir: {} };
}

export type ProbeMode = "Off" | "HTTP" | "TCP" | "Exec";
const TIMING = ["initialDelaySeconds", "periodSeconds", "timeoutSeconds", "failureThreshold", "successThreshold"];

export function probeMode(probe: unknown): ProbeMode {
  if (!isMap(probe)) return "Off";
  if (probe.httpGet !== undefined) return "HTTP";
  if (probe.tcpSocket !== undefined) return "TCP";
  if (probe.exec !== undefined) return "Exec";
  return "Off";
}

/** The container's first port's name, else its number, else 8080. */
export function defaultProbePort(container: unknown): string | number {
  const first = isMap(container) && Array.isArray(container.ports) ? container.ports.find(isMap) : undefined;
  if (first && typeof first.name === "string" && first.name !== "") return first.name;
  if (first && typeof first.containerPort === "number") return first.containerPort;
  return 8080;
}

/** The probe in the new mode, keeping its timing; undefined for Off. */
export function switchProbe(probe: unknown, mode: ProbeMode, container: unknown): Record<string, unknown> | undefined {
  if (mode === "Off") return undefined;
  const old = isMap(probe) ? probe : {};
  const timing = Object.fromEntries(TIMING.filter((k) => old[k] !== undefined).map((k) => [k, old[k]]));
  const port = defaultProbePort(container);
  const action =
    mode === "HTTP" ? { httpGet: { path: "/healthz", port } } : mode === "TCP" ? { tcpSocket: { port } } : { exec: { command: ["cat", "/tmp/healthy"] } };
  return { ...action, ...(Object.keys(timing).length > 0 ? timing : { initialDelaySeconds: 5, periodSeconds: 10 }) };
}
