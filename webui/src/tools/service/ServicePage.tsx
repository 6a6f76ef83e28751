// The Service builder: a form that follows the Service type.
import { SelectField, TextField } from "../kubernetes/formControls";
import { PROTOCOL_COLUMN, RowTable, type RowColumn } from "../kubernetes/RowTable";
import { KeyValueEditor } from "../kubernetes/KeyValueEditor";
import { FormSection, MetadataSection } from "../kubernetes/FormSections";
import { ManifestFrame } from "../kubernetes/ManifestFrame";
import { isMap } from "../kubernetes/schema";
import { selectorText } from "../kubernetes/shellWords";
import type { ManifestModel } from "../kubernetes/useManifestModel";
import { chooseServiceType, PLACEHOLDER_HOST, SERVICE_DEF, SERVICE_TYPES } from "./service";

const CLUSTER_LOCAL = [
  ["Cluster", "Cluster"],
  ["Local", "Local"],
] as const;

function TypeSelect({ model }: { model: ManifestModel }) {
  const type = model.get(["spec", "type"]);
  const current = typeof type === "string" ? type : "";
  return (
    <label className="flex flex-col gap-1 text-xs font-medium">
      Type
      <select
        id="k8s-spec-type"
        disabled={model.readOnly}
        value={current}
        onChange={(e) => model.edit((doc) => chooseServiceType(doc, e.target.value === "" ? undefined : e.target.value))}
        className="h-8 rounded-md border border-input bg-background px-2 font-mono text-xs"
      >
        <option value="">Default (ClusterIP)</option>
        {current !== "" && !SERVICE_TYPES.some(([t]) => t === current) && <option value={current}>{current}</option>}
        {SERVICE_TYPES.map(([v, l]) => (
          <option key={v} value={v}>
            {l}
          </option>
        ))}
      </select>
    </label>
  );
}

function ServiceForm({ model }: { model: ManifestModel }) {
  const type = String(model.get(["spec", "type"]) ?? "ClusterIP");
  const nodePorts = type === "NodePort" || type === "LoadBalancer";
  const headless = model.get(["spec", "clusterIP"]) === "None";
  const selector = model.get(["spec", "selector"]);
  const ports = model.get(["spec", "ports"]);
  const count = Array.isArray(ports) ? ports.length : 0;
  const external = model.get(["spec", "externalTrafficPolicy"]);
  const sticky = model.get(["spec", "sessionAffinity"]) === "ClientIP";
  const traffic = [nodePorts && typeof external === "string" ? `external ${external}` : null, sticky ? "sticky" : null].filter(Boolean);
  const columns: RowColumn[] = [
    { field: "name", label: "Name", type: "text", placeholder: "http" },
    { field: "port", label: "Port", type: "number", placeholder: "80" },
    { field: "targetPort", label: "Target port", type: "intOrString", placeholder: "same" },
    PROTOCOL_COLUMN,
    ...(nodePorts ? [{ field: "nodePort", label: "Node port", type: "number", placeholder: "auto" } as const] : []),
  ];
  return (
    <>
      <MetadataSection title="Service">
        <TypeSelect model={model} />
        {type === "ExternalName" && <TextField path={["spec", "externalName"]} label="External name" required placeholder={PLACEHOLDER_HOST} />}
        {type === "ClusterIP" && (
          <SelectField
            path={["spec", "clusterIP"]}
            label="Cluster IP"
            options={[["None", "None (headless)"]]}
            empty="Assigned"
            hint="Headless: no virtual IP; DNS returns each pod's address (StatefulSets, client-side balancing)"
          />
        )}
      </MetadataSection>
      {type !== "ExternalName" && (
        <>
          <FormSection
            title="Selector"
            path={["spec", "selector"]}
            summary={isMap(selector) && Object.keys(selector).length > 0 ? selectorText(selector).replace(/,/g, ", ") : "none"}
          >
            <p className="text-xs text-muted-foreground">Traffic goes to the pods with all of these labels (a Deployment&apos;s pod template labels).</p>
            <KeyValueEditor path={["spec", "selector"]} label="Selector" keyPlaceholder="app" addLabel="Selector label" />
          </FormSection>
          <FormSection title="Ports" path={["spec", "ports"]} summary={count > 0 ? `${count} ${count === 1 ? "port" : "ports"}` : "none"}>
            <RowTable
              path={["spec", "ports"]}
              columns={columns}
              newItem={() => ({ name: count === 0 ? "http" : `port${count + 1}`, port: 80, targetPort: 80 })}
              addLabel="Port"
            />
            <p className="text-xs text-muted-foreground">
              Target port: the container&apos;s port number, or the name of a container port. Node ports are 30000–32767.
            </p>
          </FormSection>
          <FormSection title="Traffic" defaultOpen={false} summary={traffic.length > 0 ? traffic.join(", ") : "defaults"}>
            <div className="grid grid-cols-2 gap-2">
              {nodePorts && (
                <SelectField
                  path={["spec", "externalTrafficPolicy"]}
                  label="External traffic"
                  options={CLUSTER_LOCAL}
                  empty="Default (Cluster)"
                  hint="Local keeps the client's IP and skips the extra hop, but only nodes running a pod receive traffic"
                />
              )}
              <SelectField
                path={["spec", "internalTrafficPolicy"]}
                label="Internal traffic"
                options={CLUSTER_LOCAL}
                empty="Default (Cluster)"
                hint="Local: pods only reach endpoints on their own node"
              />
              <SelectField
                path={["spec", "sessionAffinity"]}
                label="Session affinity"
                options={[
                  ["None", "None"],
                  ["ClientIP", "ClientIP"],
                ]}
                empty="Default (None)"
                hint="ClientIP sends a client to the same pod each time"
              />
              {headless && (
                <SelectField
                  path={["spec", "publishNotReadyAddresses"]}
                  label="Not-ready pods in DNS"
                  options={[
                    ["true", "true"],
                    ["false", "false"],
                  ]}
                />
              )}
              {type === "LoadBalancer" && <TextField path={["spec", "loadBalancerClass"]} label="Load balancer class" placeholder="cloud default" />}
            </div>
          </FormSection>
        </>
      )}
    </>
  );
}

export default function ServicePage() {
  return <ManifestFrame def={SERVICE_DEF} form={(model) => <ServiceForm model={model} />} />;
}
