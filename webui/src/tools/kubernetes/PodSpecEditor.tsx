// The pod-spec editor the workload builders share: containers, volumes, pod
// settings, pod security and scheduling.
import { useState } from "react";
import { under, type ManifestPath } from "./manifest";
import { AddButton, NumberField, RemoveButton, SelectField, TextField } from "./formControls";
import { RowTable } from "./RowTable";
import { KeyValueEditor } from "./KeyValueEditor";
import { FormSection } from "./FormSections";
import { isMap } from "./schema";
import { useManifest } from "./useManifestModel";
import { newContainer, newVolume } from "./podSpec";
import { countOf } from "../shared/text/plural";
import { TRUE_FALSE, VOLUME_TYPES, list, smallButton, inputClass } from "./podFormParts";
import { ContainerEditor, RefInput } from "./ContainerEditor";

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
              {e.init && <span className="ml-1 text-[0.625rem] text-muted-foreground">init</span>}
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
