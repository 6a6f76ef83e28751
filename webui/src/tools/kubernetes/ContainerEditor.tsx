// One container of the pod-spec editor: image, ports, command, environment,
// resources, probes and its security settings.
import { type ManifestPath } from "./manifest";
import { AddButton, NumberField, RemoveButton, SelectField, TextField, WordListField } from "./formControls";
import { PROTOCOL_COLUMN, RowTable } from "./RowTable";
import { FormSection } from "./FormSections";
import { isMap } from "./schema";
import { useManifest } from "./useManifestModel";
import { probeMode, switchProbe, type ProbeMode } from "./podSpec";
import { countOf } from "../shared/text/plural";
import { Segmented } from "../../common/segmented";
import { TRUE_FALSE, POD_FIELDS, list, inputClass } from "./podFormParts";

export function ContainerEditor({
  path,
  podPath,
  removable,
  onRemove,
}: {
  path: ManifestPath;
  podPath: ManifestPath;
  removable: boolean;
  onRemove: () => void;
}) {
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

export function RefInput({ path, placeholder }: { path: ManifestPath; placeholder: string }) {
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
