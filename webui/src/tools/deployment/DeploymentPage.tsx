// The Deployment builder: replicas, selector and pod labels, the update
// strategy and the shared pod-spec editor.
import { useState } from "react";
import { NumberField } from "../kubernetes/formControls";
import { KeyValueEditor } from "../kubernetes/KeyValueEditor";
import { FormSection, MetadataSection } from "../kubernetes/FormSections";
import { ManifestFrame } from "../kubernetes/ManifestFrame";
import { setPath } from "../kubernetes/manifest";
import { isMap } from "../kubernetes/schema";
import { selectorText } from "../kubernetes/shellWords";
import { ManifestContext, type ManifestModel } from "../kubernetes/useManifestModel";
import { PodSpecEditor } from "../kubernetes/PodSpecEditor";
import { DEPLOYMENT_DEF, selectorMismatch } from "./deployment";

const SELECTOR = ["spec", "selector", "matchLabels"];
const POD_LABELS = ["spec", "template", "metadata", "labels"];

function intOrPercent(model: ManifestModel, path: string[], text: string) {
  const t = text.trim();
  model.set(path, t === "" ? undefined : /^\d+$/.test(t) ? Number(t) : t);
}

function IntOrPercentField({ model, field, label, hint }: { model: ManifestModel; field: string; label: string; hint: string }) {
  const path = ["spec", "strategy", "rollingUpdate", field];
  const v = model.get(path);
  return (
    <label className="flex flex-col gap-1 text-xs font-medium" title={hint}>
      {label}
      <input
        disabled={model.readOnly}
        placeholder="25%"
        value={v === undefined || v === null ? "" : String(v)}
        onChange={(e) => intOrPercent(model, path, e.target.value)}
        className="h-8 rounded-md border border-input bg-background px-2 font-mono text-xs"
      />
    </label>
  );
}

function DeploymentForm({ model }: { model: ManifestModel }) {
  const [openedWithMismatch] = useState(() => selectorMismatch(model.value).length > 0);
  const mismatch = selectorMismatch(model.value);
  const selector = model.get(SELECTOR);
  const strategy = model.get(["spec", "strategy", "type"]);
  return (
    <>
      <MetadataSection
        linkedPaths={[
          ["metadata", "labels", "app"],
          [...SELECTOR, "app"],
          [...POD_LABELS, "app"],
        ]}
      >
        <div className="grid grid-cols-3 gap-2">
          <NumberField path={["spec", "replicas"]} label="Replicas" placeholder="1" />
          <NumberField
            path={["spec", "minReadySeconds"]}
            label="Min ready (s)"
            placeholder="0"
            hint="How long a new pod must be ready before it counts as available"
          />
          <NumberField path={["spec", "revisionHistoryLimit"]} label="History" placeholder="10" hint="Old ReplicaSets kept for rollback" />
        </div>
      </MetadataSection>
      <FormSection
        title="Selector and pod labels"
        path={["spec", "selector"]}
        defaultOpen={openedWithMismatch}
        summary={isMap(selector) && Object.keys(selector).length > 0 ? selectorText(selector).replace(/,/g, ", ") : "none"}
      >
        <p className="text-xs text-muted-foreground">
          The Deployment owns the pods whose labels match the selector, so every selector label must also be a pod label. The selector can&apos;t be changed
          after creation.
        </p>
        <SelectorEditor model={model} />
        <KeyValueEditor path={POD_LABELS} label="Pod template labels" keyPlaceholder="app" addLabel="Pod label" />
        {mismatch.length > 0 && (
          <button
            type="button"
            title="Add the selector's labels to the pod template"
            disabled={model.readOnly}
            onClick={() =>
              model.edit((doc) => {
                if (isMap(selector)) for (const [k, v] of Object.entries(selector)) setPath(doc, [...POD_LABELS, k], v);
              })
            }
            className="h-7 self-start rounded-md border border-border px-2 text-xs hover:bg-accent"
          >
            Copy the selector to the pod labels
          </button>
        )}
      </FormSection>
      <FormSection
        title="Update strategy"
        path={["spec", "strategy"]}
        defaultOpen={false}
        summary={typeof strategy === "string" ? strategy : "RollingUpdate (default)"}
      >
        <StrategySelect model={model} />
        {strategy !== "Recreate" && (
          <div className="grid grid-cols-2 gap-2">
            <IntOrPercentField model={model} field="maxSurge" label="Max surge" hint="Extra pods allowed during a rollout: a count or a percentage" />
            <IntOrPercentField
              model={model}
              field="maxUnavailable"
              label="Max unavailable"
              hint="Pods that may be down during a rollout; 0 keeps full capacity"
            />
          </div>
        )}
        <NumberField
          path={["spec", "progressDeadlineSeconds"]}
          label="Deadline (s)"
          placeholder="600"
          hint="A rollout without progress for this long is reported as failed"
        />
      </FormSection>
      <PodSpecEditor path={["spec", "template", "spec"]} kind="Deployment" />
    </>
  );
}

/** The selector's editor; renaming a key renames the matching pod label with it. */
function SelectorEditor({ model }: { model: ManifestModel }) {
  const wrapped: ManifestModel = {
    ...model,
    rename: (path, from, to) => {
      const labels = model.get(POD_LABELS);
      const follow = isMap(labels) && from in labels && !(to in labels) && to !== "";
      const done = model.rename(path, from, to);
      if (done && follow) {
        model.edit((doc) => {
          const value = doc.getIn([...POD_LABELS, from]);
          doc.deleteIn([...POD_LABELS, from]);
          doc.setIn([...POD_LABELS, to], value);
        });
      }
      return done;
    },
  };
  return (
    <ManifestContext.Provider value={wrapped}>
      <KeyValueEditor path={SELECTOR} label="Selector (matchLabels)" keyPlaceholder="app" addLabel="Selector label" />
    </ManifestContext.Provider>
  );
}

/** Choosing Recreate also drops the rolling-update settings. */
function StrategySelect({ model }: { model: ManifestModel }) {
  const type = model.get(["spec", "strategy", "type"]);
  const current = typeof type === "string" ? type : "";
  return (
    <label
      className="flex flex-col gap-1 text-xs font-medium"
      title="Recreate stops every old pod before starting new ones (downtime, but never two versions at once)"
    >
      Strategy
      <select
        id="k8s-spec-strategy-type"
        disabled={model.readOnly}
        value={current}
        onChange={(e) =>
          model.edit((doc) => {
            const next = e.target.value;
            setPath(doc, ["spec", "strategy", "type"], next === "" ? undefined : next);
            if (next === "Recreate") doc.deleteIn(["spec", "strategy", "rollingUpdate"]);
          })
        }
        className="h-8 rounded-md border border-input bg-background px-2 font-mono text-xs"
      >
        <option value="">Default (RollingUpdate)</option>
        {current !== "" && current !== "RollingUpdate" && current !== "Recreate" && <option value={current}>{current}</option>}
        <option value="RollingUpdate">RollingUpdate</option>
        <option value="Recreate">Recreate</option>
      </select>
    </label>
  );
}

export default function DeploymentPage() {
  return <ManifestFrame def={DEPLOYMENT_DEF} form={(model) => <DeploymentForm model={model} />} />;
}
