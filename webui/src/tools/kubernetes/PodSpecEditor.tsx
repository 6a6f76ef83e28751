// The pod-spec editor the workload builders share: containers, volumes, pod
// settings, pod security and scheduling.
import { useState } from "react";
import { under, type ManifestPath } from "./manifest";
import {
  AddButton,
  FormSection,
  KeyValueEditor,
  NumberField,
  RemoveButton,
  PROTOCOL_COLUMN,
  RowTable,
  SelectField,
  TextField,
  WordListField,
  type SelectOption,
} from "./formControls";
import { isMap } from "./schema";
import { useManifest } from "./useManifestModel";
import { newContainer, newVolume, probeMode, switchProbe, type ProbeMode } from "./podSpec";
import { countOf } from "../shared/text/plural";
import { Segmented } from "../../common/segmented";

const TRUE_FALSE: readonly SelectOption[] = [
  ["true", "true"],
  ["false", "false"],
];

const VOLUME_TYPES = [
  ["emptyDir", "emptyDir", null, null],
  ["configMap", "ConfigMap", "name", "configmap"],
  ["secret", "Secret", "secretName", "secret"],
  ["persistentVolumeClaim", "PVC", "claimName", "claim"],
  ["hostPath", "hostPath", "path", "/var/log"],
] as const;

const POD_FIELDS = ["metadata.name", "metadata.namespace", "metadata.uid", "spec.nodeName", "spec.serviceAccountName", "status.podIP", "status.hostIP"];

const list = (v: unknown) => (Array.isArray(v) ? v : []);
const smallButton = "h-7 rounded-md px-2 text-xs hover:bg-accent disabled:opacity-40";
const inputClass = "h-8 min-w-0 rounded-md border border-input bg-background px-2 font-mono text-xs";

export type RestartPolicies = "Deployment" | "Pod" | "CronJob";
const RESTART: Record<RestartPolicies, readonly string[]> = { Deployment: ["Always"], Pod: ["Always", "OnFailure", "Never"], CronJob: ["OnFailure", "Never"] };

export function PodSpecEditor({ path, kind }: { path: ManifestPath; kind: RestartPolicies }) {
  return (
    <>
      <ContainersSection path={path} />
      <VolumesSection path={path} />
      <PodSection path={path} kind={kind} />
      <PodSecuritySection path={path} />
      <SchedulingSection path={path} />
    </>
  );
}

function ContainersSection({ path }: { path: ManifestPath }) {
  const model = useManifest();
  const podSpec = model.get(path);
  const inits = list(model.get([...path, "initContainers"]));
  const regular = list(model.get([...path, "containers"]));
  const all = [
    ...inits.map((c, i) => ({ list: "initContainers", i, c, label: isMap(c) && typeof c.name === "string" && c.name ? c.name : `init ${i + 1}`, init: true })),
    ...regular.map((c, i) => ({
      list: "containers",
      i,
      c,
      label: isMap(c) && typeof c.name === "string" && c.name ? c.name : `container ${i + 1}`,
      init: false,
    })),
  ];
  const [selected, setSelected] = useState<{ list: string; i: number } | null>(null);
  const current = all.find((e) => selected && e.list === selected.list && e.i === selected.i) ?? all.find((e) => !e.init) ?? all[0];
  const summary = all.map((e) => (e.init ? `init ${e.label}` : e.label)).join(", ");
  const add = (init: boolean) => {
    const key = init ? "initContainers" : "containers";
    model.add([...path, key], newContainer(podSpec, init));
    setSelected({ list: key, i: (init ? inits : regular).length });
  };
  const hasError = (p: ManifestPath) => model.problems.some((x) => x.severity === "error" && under(x.path, p));
  return (
    <FormSection
      title="Containers"
      path={path}
      summary={summary}
      actions={
        <>
          <button
            type="button"
            className={smallButton}
            title="Add a container that runs beside the others"
            disabled={model.readOnly}
            onClick={() => add(false)}
          >
            + Container
          </button>
          <button
            type="button"
            className={smallButton}
            title="Add a container that runs to completion before the others start"
            disabled={model.readOnly}
            onClick={() => add(true)}
          >
            + Init
          </button>
        </>
      }
    >
      {all.length > 1 && (
        <div role="tablist" aria-label="Containers" className="flex flex-wrap gap-1">
          {all.map((e) => (
            <button
              key={`${e.list}-${e.i}`}
              type="button"
              role="tab"
              aria-selected={e === current}
              onClick={() => setSelected({ list: e.list, i: e.i })}
              className={`rounded-md border px-2 py-1 text-xs ${e === current ? "bg-brand-teal/20" : ""} ${hasError([...path, e.list, e.i]) ? "border-destructive-strong" : "border-border"}`}
            >
              {e.label}
              {e.init && <span className="ml-1 text-[10px] text-muted-foreground">init</span>}
            </button>
          ))}
        </div>
      )}
      {current ? (
        <ContainerEditor
          key={`${current.list}-${current.i}`}
          path={[...path, current.list, current.i]}
          podPath={path}
          removable={current.init || regular.length > 1}
          onRemove={() => {
            model.remove([...path, current.list, current.i]);
            setSelected(null);
          }}
        />
      ) : (
        <p className="text-xs text-muted-foreground">A pod needs at least one container.</p>
      )}
    </FormSection>
  );
}

function ContainerEditor({ path, podPath, removable, onRemove }: { path: ManifestPath; podPath: ManifestPath; removable: boolean; onRemove: () => void }) {
  const model = useManifest();
  const container = model.get(path);
  const c = isMap(container) ? container : {};
  const ports = list(c.ports);
  const env = list(c.env);
  const envFrom = list(c.envFrom);
  const mounts = list(c.volumeMounts);
  const volumeNames = list(model.get([...podPath, "volumes"]))
    .filter(isMap)
    .map((v) => String(v.name ?? ""));
  const res = isMap(c.resources) ? c.resources : {};
  const r = (kind: string, name: string) => {
    const m = res[kind];
    return isMap(m) && m[name] !== undefined ? String(m[name]) : "–";
  };
  const hasResources = isMap(res.requests) || isMap(res.limits);
  const probes = (
    [
      ["livenessProbe", "liveness"],
      ["readinessProbe", "readiness"],
      ["startupProbe", "startup"],
    ] as const
  )
    .filter(([k]) => c[k] !== undefined)
    .map(([, l]) => l);
  const security = isMap(c.securityContext) ? Object.keys(c.securityContext) : [];
  return (
    <div className="flex flex-col gap-3">
      <div className="grid grid-cols-4 items-end gap-2">
        <TextField path={[...path, "name"]} label="Name" required />
        <div className="col-span-2">
          <TextField path={[...path, "image"]} label="Image" required placeholder="nginx:1.27" />
        </div>
        <div className="flex items-end gap-1">
          <div className="flex-1">
            <SelectField
              path={[...path, "imagePullPolicy"]}
              label="Pull"
              options={[
                ["IfNotPresent", "IfNotPresent"],
                ["Always", "Always"],
                ["Never", "Never"],
              ]}
              hint="Default: Always for :latest or no tag, otherwise IfNotPresent"
            />
          </div>
          {removable && <RemoveButton title="Remove this container" onClick={onRemove} />}
        </div>
      </div>
      <div className="grid grid-cols-2 gap-2">
        <WordListField
          path={[...path, "command"]}
          label="Command"
          placeholder="image's ENTRYPOINT"
          hint="Replaces the image's ENTRYPOINT. Type it as in a shell: quotes group words."
        />
        <WordListField path={[...path, "args"]} label="Args" placeholder="image's CMD" hint="Replaces the image's CMD." />
      </div>
      <FormSection
        title="Ports"
        path={[...path, "ports"]}
        defaultOpen={ports.length > 0}
        summary={ports.length > 0 ? ports.map((p) => (isMap(p) ? String(p.containerPort ?? "") : "")).join(", ") : "none"}
      >
        <RowTable
          path={[...path, "ports"]}
          columns={[
            { field: "name", label: "Name", type: "text", placeholder: "http" },
            { field: "containerPort", label: "Port", type: "number", placeholder: "8080" },
            PROTOCOL_COLUMN,
          ]}
          newItem={() => ({ containerPort: 8080 })}
          addLabel="Port"
        />
      </FormSection>
      <FormSection
        title="Environment"
        path={[...path, "env"]}
        defaultOpen={false}
        summary={`${countOf(env.length, "variable")}${envFrom.length > 0 ? `, ${envFrom.length} from ConfigMap/Secret` : ""}`}
      >
        <EnvList path={[...path, "env"]} />
        <EnvFromList path={[...path, "envFrom"]} />
      </FormSection>
      <FormSection
        title="Resources"
        path={[...path, "resources"]}
        defaultOpen={false}
        summary={
          hasResources
            ? `${r("requests", "cpu")}/${r("limits", "cpu")} CPU · ${r("requests", "memory")}/${r("limits", "memory")} memory`
            : "none (no requests or limits)"
        }
      >
        <div className="grid grid-cols-2 gap-2">
          <TextField
            path={[...path, "resources", "requests", "cpu"]}
            label="CPU request"
            placeholder="250m"
            hint="Cores: 250m = a quarter core, 1 = one core"
          />
          <TextField path={[...path, "resources", "limits", "cpu"]} label="CPU limit" placeholder="1" />
          <TextField
            path={[...path, "resources", "requests", "memory"]}
            label="Memory request"
            placeholder="128Mi"
            hint="Bytes: 128Mi, 1Gi (Mi/Gi are powers of 2; M/G powers of 10)"
          />
          <TextField path={[...path, "resources", "limits", "memory"]} label="Memory limit" placeholder="256Mi" />
        </div>
      </FormSection>
      <FormSection title="Health probes" defaultOpen={false} summary={probes.length > 0 ? probes.join(", ") : "none"}>
        <ProbeEditor path={[...path, "readinessProbe"]} label="Readiness" container={c} />
        <ProbeEditor path={[...path, "livenessProbe"]} label="Liveness" container={c} />
        <ProbeEditor path={[...path, "startupProbe"]} label="Startup" container={c} />
      </FormSection>
      <FormSection
        title="Volume mounts"
        path={[...path, "volumeMounts"]}
        defaultOpen={mounts.length > 0}
        summary={mounts.length > 0 ? countOf(mounts.length, "mount") : "none"}
      >
        {volumeNames.length === 0 && mounts.length === 0 ? (
          <p className="text-xs text-muted-foreground">Add a volume to the pod first (Volumes, below)</p>
        ) : (
          <RowTable
            path={[...path, "volumeMounts"]}
            columns={[
              volumeNames.length > 0
                ? { field: "name", label: "Volume", type: "select", placeholder: "Pick…", options: volumeNames.map((n) => [n, n] as const) }
                : { field: "name", label: "Volume", type: "text", placeholder: "volume" },
              { field: "mountPath", label: "Mount path", type: "text", placeholder: "/data" },
              { field: "subPath", label: "Sub path", type: "text", placeholder: "(all)" },
              { field: "readOnly", label: "Read-only", type: "boolean", placeholder: "false" },
            ]}
            newItem={() => ({ name: volumeNames[0] ?? "", mountPath: "" })}
            addLabel="Mount"
          />
        )}
      </FormSection>
      <FormSection
        title="Container security"
        path={[...path, "securityContext"]}
        defaultOpen={false}
        summary={security.length > 0 ? security.join(", ") : "none"}
      >
        <div className="grid grid-cols-2 gap-2">
          <SelectField path={[...path, "securityContext", "allowPrivilegeEscalation"]} label="Privilege escalation" options={TRUE_FALSE} />
          <SelectField path={[...path, "securityContext", "readOnlyRootFilesystem"]} label="Read-only root FS" options={TRUE_FALSE} />
          <SelectField path={[...path, "securityContext", "runAsNonRoot"]} label="Run as non-root" options={TRUE_FALSE} />
          <SelectField path={[...path, "securityContext", "privileged"]} label="Privileged" options={TRUE_FALSE} />
        </div>
      </FormSection>
    </div>
  );
}

type EnvSource = "value" | "configMap" | "secret" | "field" | "resource";

function envSource(entry: Record<string, unknown>): EnvSource {
  const from = isMap(entry.valueFrom) ? entry.valueFrom : null;
  if (!from) return "value";
  if (from.configMapKeyRef !== undefined) return "configMap";
  if (from.secretKeyRef !== undefined) return "secret";
  if (from.resourceFieldRef !== undefined) return "resource";
  return "field";
}

function EnvList({ path }: { path: ManifestPath }) {
  const model = useManifest();
  const entries = list(model.get(path));
  const replace = (i: number, next: Record<string, unknown>) => model.set([...path, i], next);
  return (
    <div className="flex flex-col gap-1">
      {entries.map((raw, i) => {
        const e = isMap(raw) ? raw : {};
        const name = typeof e.name === "string" ? e.name : "";
        const source = envSource(e);
        const ref = (key: string) => [...path, i, "valueFrom", key];
        return (
          <div key={i} className="flex items-center gap-1">
            <input
              aria-label="Variable name"
              placeholder="NAME"
              disabled={model.readOnly}
              value={name}
              onChange={(ev) => model.set([...path, i, "name"], ev.target.value, true)}
              className={`${inputClass} w-[30%]`}
            />
            <select
              aria-label="Source"
              disabled={model.readOnly}
              value={source}
              onChange={(ev) => {
                const s = ev.target.value as EnvSource;
                if (s === "value") replace(i, { name, value: "" });
                else if (s === "configMap") replace(i, { name, valueFrom: { configMapKeyRef: { name: "", key: "" } } });
                else if (s === "secret") replace(i, { name, valueFrom: { secretKeyRef: { name: "", key: "" } } });
                else if (s === "field") replace(i, { name, valueFrom: { fieldRef: { fieldPath: "metadata.name" } } });
              }}
              className={inputClass}
            >
              <option value="value">Value</option>
              <option value="configMap">ConfigMap key</option>
              <option value="secret">Secret key</option>
              <option value="field">Pod field</option>
              {source === "resource" && <option value="resource">Resource</option>}
            </select>
            {source === "value" && (
              <input
                aria-label="Variable value"
                placeholder="value"
                disabled={model.readOnly}
                value={typeof e.value === "string" ? e.value : e.value === undefined ? "" : String(e.value)}
                onChange={(ev) => model.set([...path, i, "value"], ev.target.value, true)}
                className={`${inputClass} flex-1`}
              />
            )}
            {(source === "configMap" || source === "secret") && (
              <>
                <RefInput
                  path={[...ref(source === "configMap" ? "configMapKeyRef" : "secretKeyRef"), "name"]}
                  placeholder={source === "configMap" ? "configmap" : "secret"}
                />
                <RefInput path={[...ref(source === "configMap" ? "configMapKeyRef" : "secretKeyRef"), "key"]} placeholder="key" />
              </>
            )}
            {source === "field" && (
              <select
                aria-label="Pod field"
                disabled={model.readOnly}
                value={String(model.get([...ref("fieldRef"), "fieldPath"]) ?? "")}
                onChange={(ev) => model.set([...ref("fieldRef"), "fieldPath"], ev.target.value)}
                className={`${inputClass} flex-1`}
              >
                {POD_FIELDS.map((f) => (
                  <option key={f} value={f}>
                    {f}
                  </option>
                ))}
              </select>
            )}
            {source === "resource" && (
              <span className="flex-1 text-xs text-muted-foreground">{String(model.get([...ref("resourceFieldRef"), "resource"]) ?? "")} (edit in YAML)</span>
            )}
            <RemoveButton title="Remove this variable" onClick={() => model.remove([...path, i])} />
          </div>
        );
      })}
      <AddButton label="Variable" onClick={() => model.add(path, { name: "", value: "" })} />
    </div>
  );
}

function RefInput({ path, placeholder }: { path: ManifestPath; placeholder: string }) {
  const model = useManifest();
  const v = model.get(path);
  return (
    <input
      aria-label={placeholder}
      placeholder={placeholder}
      disabled={model.readOnly}
      value={typeof v === "string" ? v : ""}
      onChange={(ev) => model.set(path, ev.target.value, true)}
      className={`${inputClass} flex-1`}
    />
  );
}

function EnvFromList({ path }: { path: ManifestPath }) {
  const model = useManifest();
  const entries = list(model.get(path));
  return (
    <div className="flex flex-col gap-1">
      <span className="text-xs font-medium">All keys of</span>
      {entries.map((raw, i) => {
        const e = isMap(raw) ? raw : {};
        const kind = e.secretRef !== undefined ? "secretRef" : "configMapRef";
        const ref = isMap(e[kind]) ? (e[kind] as Record<string, unknown>) : {};
        return (
          <div key={i} className="flex items-center gap-1">
            <select
              aria-label="Kind"
              disabled={model.readOnly}
              value={kind}
              onChange={(ev) =>
                model.set([...path, i], { [ev.target.value]: { name: ref.name ?? "" }, ...(e.prefix !== undefined ? { prefix: e.prefix } : {}) })
              }
              className={inputClass}
            >
              <option value="configMapRef">ConfigMap</option>
              <option value="secretRef">Secret</option>
            </select>
            <RefInput path={[...path, i, kind, "name"]} placeholder="name" />
            <input
              aria-label="prefix"
              placeholder="prefix (optional)"
              disabled={model.readOnly}
              value={typeof e.prefix === "string" ? e.prefix : ""}
              onChange={(ev) => model.set([...path, i, "prefix"], ev.target.value)}
              className={`${inputClass} flex-1`}
            />
            <RemoveButton title="Remove this source" onClick={() => model.remove([...path, i])} />
          </div>
        );
      })}
      <AddButton label="ConfigMap or Secret" onClick={() => model.add(path, { configMapRef: { name: "" } })} />
    </div>
  );
}

const PROBE_MODES = (["Off", "HTTP", "TCP", "Exec"] as const satisfies readonly ProbeMode[]).map((m) => ({ value: m, label: m }));

function ProbeEditor({ path, label, container }: { path: ManifestPath; label: string; container: Record<string, unknown> }) {
  const model = useManifest();
  const probe = model.get(path);
  const mode = probeMode(probe);
  const portPath = mode === "HTTP" ? [...path, "httpGet", "port"] : [...path, "tcpSocket", "port"];
  const port = model.get(portPath);
  return (
    <div className="flex flex-col gap-2 rounded-md border border-border/60 p-2">
      <div className="flex items-center gap-2 text-xs">
        <span className="w-20 font-medium">{label}</span>
        <Segmented
          compact
          label={`${label} probe`}
          value={mode}
          options={PROBE_MODES}
          disabled={model.readOnly}
          onChange={(m) => m !== mode && model.set(path, switchProbe(probe, m, container))}
        />
      </div>
      {mode !== "Off" && (
        <div className="grid grid-cols-4 gap-2">
          {mode === "HTTP" && <TextField path={[...path, "httpGet", "path"]} label="Path" placeholder="/healthz" />}
          {(mode === "HTTP" || mode === "TCP") && (
            <div className="flex flex-col gap-1">
              <label className="text-xs font-medium" title="A number, or the name of one of the container's ports">
                Port
                <input
                  aria-label={`${label} port`}
                  disabled={model.readOnly}
                  value={port === undefined || port === null ? "" : String(port)}
                  onChange={(ev) => {
                    const t = ev.target.value.trim();
                    model.set(portPath, /^\d+$/.test(t) ? Number(t) : t, true);
                  }}
                  className={`${inputClass} mt-1 w-full`}
                />
              </label>
              {(port === undefined || port === "") && <span className="text-xs text-destructive-strong">The probe needs a port</span>}
            </div>
          )}
          {mode === "Exec" && (
            <div className="col-span-2">
              <WordListField path={[...path, "exec", "command"]} label="Command" placeholder="cat /tmp/healthy" />
            </div>
          )}
          <NumberField path={[...path, "initialDelaySeconds"]} label="Delay (s)" placeholder="0" />
          <NumberField path={[...path, "periodSeconds"]} label="Every (s)" placeholder="10" />
          <NumberField path={[...path, "timeoutSeconds"]} label="Timeout (s)" placeholder="1" />
          <NumberField path={[...path, "failureThreshold"]} label="Failures" placeholder="3" min={1} />
        </div>
      )}
    </div>
  );
}

function VolumesSection({ path }: { path: ManifestPath }) {
  const model = useManifest();
  const volumes = list(model.get([...path, "volumes"]));
  const names = volumes.filter(isMap).map((v) => String(v.name ?? ""));
  return (
    <FormSection title="Volumes" path={[...path, "volumes"]} defaultOpen={volumes.length > 0} summary={names.length > 0 ? names.join(", ") : "none"}>
      {volumes.map((raw, i) => {
        const v = isMap(raw) ? raw : {};
        const type = VOLUME_TYPES.find(([key]) => v[key] !== undefined);
        const name = typeof v.name === "string" ? v.name : "";
        return (
          <div key={i} className="flex items-center gap-1">
            <input
              aria-label="Volume name"
              disabled={model.readOnly}
              value={name}
              onChange={(ev) => model.set([...path, "volumes", i, "name"], ev.target.value, true)}
              className={`${inputClass} w-[30%]`}
            />
            <select
              aria-label="Volume type"
              disabled={model.readOnly}
              value={type?.[0] ?? "other"}
              onChange={(ev) => {
                const next = VOLUME_TYPES.find(([key]) => key === ev.target.value);
                if (next) model.set([...path, "volumes", i], { name, [next[0]]: next[2] ? { [next[2]]: "" } : {} });
              }}
              className={inputClass}
            >
              {VOLUME_TYPES.map(([key, label]) => (
                <option key={key} value={key}>
                  {label}
                </option>
              ))}
              {!type && <option value="other">Other (YAML)</option>}
            </select>
            {type && type[2] ? (
              <RefInput path={[...path, "volumes", i, type[0], type[2]]} placeholder={type[3]!} />
            ) : (
              <span className="flex-1 text-xs text-muted-foreground">{type ? "Empty, removed with the pod" : "Edit in the YAML"}</span>
            )}
            <RemoveButton title="Remove this volume" onClick={() => model.remove([...path, "volumes", i])} />
          </div>
        );
      })}
      <AddButton label="Volume" onClick={() => model.add([...path, "volumes"], newVolume(model.get(path)))} />
    </FormSection>
  );
}

function PodSection({ path, kind }: { path: ManifestPath; kind: RestartPolicies }) {
  const model = useManifest();
  const account = model.get([...path, "serviceAccountName"]);
  const policy = model.get([...path, "restartPolicy"]);
  const parts = [
    typeof account === "string" && account ? `account ${account}` : null,
    typeof policy === "string" && policy ? `restart ${policy}` : null,
  ].filter(Boolean);
  return (
    <FormSection title="Pod" path={[...path, "restartPolicy"]} defaultOpen={kind === "CronJob"} summary={parts.length > 0 ? parts.join(", ") : "defaults"}>
      <div className="grid grid-cols-2 gap-2">
        <TextField path={[...path, "serviceAccountName"]} label="Service account" placeholder="default" />
        <SelectField
          path={[...path, "restartPolicy"]}
          label="Restart policy"
          options={RESTART[kind].map((p) => [p, p] as const)}
          empty={kind === "CronJob" ? null : "Default (Always)"}
          hint={kind === "CronJob" ? "A Job's pods must use OnFailure (retry in place) or Never (a new pod per retry)" : undefined}
        />
        <NumberField
          path={[...path, "terminationGracePeriodSeconds"]}
          label="Grace period (s)"
          placeholder="30"
          hint="How long the containers get to stop after SIGTERM"
        />
        <TextField path={[...path, "priorityClassName"]} label="Priority class" />
      </div>
      <span className="text-xs font-medium">Image pull secrets</span>
      <RowTable
        path={[...path, "imagePullSecrets"]}
        columns={[{ field: "name", label: "Secret", type: "text", placeholder: "regcred" }]}
        newItem={() => ({ name: "" })}
        addLabel="Pull secret"
      />
    </FormSection>
  );
}

function PodSecuritySection({ path }: { path: ManifestPath }) {
  const model = useManifest();
  const sc = model.get([...path, "securityContext"]);
  const summary =
    isMap(sc) && Object.keys(sc).length > 0
      ? Object.entries(sc)
          .map(([k, v]) => `${k} ${typeof v === "object" ? "…" : String(v)}`)
          .join(", ")
      : "none";
  const at = (k: string) => [...path, "securityContext", k];
  return (
    <FormSection title="Pod security" path={[...path, "securityContext"]} defaultOpen={false} summary={summary}>
      <div className="grid grid-cols-2 gap-2">
        <NumberField path={at("runAsUser")} label="Run as user" placeholder="image's" />
        <NumberField path={at("runAsGroup")} label="Run as group" placeholder="image's" />
        <NumberField path={at("fsGroup")} label="fsGroup" hint="Group that owns mounted volumes" />
        <SelectField path={at("runAsNonRoot")} label="Run as non-root" options={TRUE_FALSE} />
      </div>
    </FormSection>
  );
}

function SchedulingSection({ path }: { path: ManifestPath }) {
  const model = useManifest();
  const selector = model.get([...path, "nodeSelector"]);
  const tolerations = list(model.get([...path, "tolerations"]));
  const affinity = model.get([...path, "affinity"]) !== undefined;
  const nodeLabels = isMap(selector) ? Object.keys(selector).length : 0;
  const parts = [
    nodeLabels > 0 ? countOf(nodeLabels, "node label") : null,
    tolerations.length > 0 ? countOf(tolerations.length, "toleration") : null,
    affinity ? "affinity (YAML)" : null,
  ].filter(Boolean);
  return (
    <FormSection title="Scheduling" defaultOpen={false} summary={parts.length > 0 ? parts.join(", ") : "anywhere"}>
      <KeyValueEditor path={[...path, "nodeSelector"]} label="Node selector" keyPlaceholder="kubernetes.io/os" valuePlaceholder="linux" addLabel="Node label" />
      <span className="text-xs font-medium">Tolerations</span>
      <RowTable
        path={[...path, "tolerations"]}
        columns={[
          { field: "key", label: "Key", type: "text" },
          {
            field: "operator",
            label: "Operator",
            type: "select",
            placeholder: "Equal",
            options: [
              ["Equal", "Equal"],
              ["Exists", "Exists"],
            ],
          },
          { field: "value", label: "Value", type: "text" },
          {
            field: "effect",
            label: "Effect",
            type: "select",
            placeholder: "Any",
            options: [
              ["NoSchedule", "NoSchedule"],
              ["PreferNoSchedule", "PreferNoSchedule"],
              ["NoExecute", "NoExecute"],
            ],
          },
        ]}
        newItem={() => ({ key: "", operator: "Equal", value: "", effect: "NoSchedule" })}
        addLabel="Toleration"
      />
      {affinity && <p className="text-xs text-muted-foreground">Affinity is set; edit it in the YAML.</p>}
    </FormSection>
  );
}
