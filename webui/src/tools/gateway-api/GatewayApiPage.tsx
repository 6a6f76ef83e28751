// The Gateway API builder: a kind picker, and for each of the ten kinds its
// own builder on the frame.
import { useEffect, useState } from "react";
import { useOpenToolText } from "../../common/openTool";
import { usePersistentState } from "../../state/usePersistentState";
import { SelectField, TextField, WordListField } from "../kubernetes/formControls";
import { RowTable } from "../kubernetes/RowTable";
import { FormSection, MetadataSection } from "../kubernetes/FormSections";
import { ManifestFrame } from "../kubernetes/ManifestFrame";
import type { ManifestModel } from "../kubernetes/useManifestModel";
import { GATEWAY_DEFS, gatewayKind, KIND_GROUPS, kindOfText, ROUTE_KINDS, type GatewayKind } from "./gatewayApi";
import { countOf } from "../shared/text/plural";
import { Segmented } from "../../common/segmented";
import { list, TRUST } from "./gatewayFormParts";
import { ListenersSection } from "./GatewayListeners";
import { RouteSections } from "./GatewayRoutes";

function KindPicker({ kind, onChoose }: { kind: GatewayKind; onChoose: (k: GatewayKind) => void }) {
  return (
    <select
      aria-label="Gateway API kind"
      title="Gateway API kind"
      value={kind}
      onChange={(e) => onChoose(gatewayKind(e.target.value))}
      className="h-7 min-w-0 max-w-full rounded-md border border-input bg-background px-1 text-sm font-semibold"
    >
      {KIND_GROUPS.map(([group, kinds]) => (
        <optgroup key={group} label={group}>
          {kinds.map(([k, note]) => (
            <option key={k} value={k}>
              {k} — {note}
            </option>
          ))}
        </optgroup>
      ))}
    </select>
  );
}

function GatewayForm({ model, kind }: { model: ManifestModel; kind: GatewayKind }) {
  if (kind === "GatewayClass") {
    return (
      <>
        <MetadataSection title="GatewayClass" clusterScoped>
          <TextField
            path={["spec", "controllerName"]}
            label="Controller"
            required
            placeholder="example.com/gateway-controller"
            hint="Which installed controller runs Gateways of this class; it can't be changed later"
          />
          <TextField path={["spec", "description"]} label="Description" placeholder="optional" />
        </MetadataSection>
        <FormSection
          title="Parameters"
          path={["spec", "parametersRef"]}
          defaultOpen={false}
          summary={String(model.get(["spec", "parametersRef", "name"]) ?? "none")}
        >
          <p className="text-xs text-muted-foreground">
            A controller-specific resource with settings for every Gateway of this class (Envoy Gateway&apos;s EnvoyProxy, for example).
          </p>
          <div className="grid grid-cols-2 gap-2">
            <TextField path={["spec", "parametersRef", "group"]} label="Group" placeholder="gateway.envoyproxy.io" />
            <TextField path={["spec", "parametersRef", "kind"]} label="Kind" placeholder="EnvoyProxy" />
            <TextField path={["spec", "parametersRef", "name"]} label="Name" />
            <TextField path={["spec", "parametersRef", "namespace"]} label="Namespace" placeholder="none" />
          </div>
        </FormSection>
      </>
    );
  }
  if (kind === "Gateway" || kind === "ListenerSet") {
    return (
      <>
        <MetadataSection title={kind}>
          {kind === "Gateway" ? (
            <>
              <TextField
                path={["spec", "gatewayClassName"]}
                label="GatewayClass"
                required
                placeholder="example"
                hint="kubectl get gatewayclass lists the installed ones"
              />
              <SelectField
                path={["spec", "allowedListeners", "namespaces", "from"]}
                label="ListenerSets from"
                options={[
                  ["None", "None"],
                  ["Same", "This namespace"],
                  ["All", "Every namespace"],
                  ["Selector", "Namespaces with labels"],
                ]}
                empty="Default (none)"
                hint="Which namespaces may add listeners to this Gateway with a ListenerSet"
              />
            </>
          ) : (
            <>
              <TextField
                path={["spec", "parentRef", "name"]}
                label="Gateway"
                required
                hint="The Gateway these listeners join; it must allow ListenerSets from this namespace (allowedListeners)"
              />
              <TextField path={["spec", "parentRef", "namespace"]} label="Its namespace" placeholder="this one" />
            </>
          )}
        </MetadataSection>
        <ListenersSection model={model} />
      </>
    );
  }
  if ((ROUTE_KINDS as readonly string[]).includes(kind)) {
    const named = kind === "HTTPRoute" || kind === "GRPCRoute" || kind === "TLSRoute";
    return (
      <>
        <MetadataSection title={kind}>
          {named && (
            <WordListField
              path={["spec", "hostnames"]}
              label={kind === "TLSRoute" ? "Hostnames (required)" : "Hostnames"}
              placeholder={kind === "TLSRoute" ? "db.example.com" : "any host the listener accepts"}
              hint="Separated by blanks; a leading *. matches one or more subdomain levels; they must overlap the listener's hostname, if it has one"
            />
          )}
        </MetadataSection>
        <RouteSections model={model} kind={kind} />
      </>
    );
  }
  if (kind === "ReferenceGrant") {
    const from = list(model.get(["spec", "from"]));
    const to = list(model.get(["spec", "to"]));
    return (
      <>
        <MetadataSection title="ReferenceGrant" />
        <p className="text-xs text-muted-foreground">Lives in the namespace of what is referred to: it lets resources in other namespaces point here.</p>
        <FormSection title="From" path={["spec", "from"]} summary={countOf(from.length, "source")}>
          <RowTable
            path={["spec", "from"]}
            columns={[
              { field: "group", label: "Group", type: "text", placeholder: "gateway.networking.k8s.io" },
              {
                field: "kind",
                label: "Kind",
                type: "select",
                placeholder: "Pick…",
                options: ["HTTPRoute", "GRPCRoute", "TLSRoute", "TCPRoute", "UDPRoute", "Gateway", "ListenerSet"].map((k) => [k, k] as const),
              },
              { field: "namespace", label: "Namespace", type: "text" },
            ]}
            newItem={() => ({ group: "gateway.networking.k8s.io", kind: "HTTPRoute", namespace: "" })}
            addLabel="Source"
          />
        </FormSection>
        <FormSection title="To" path={["spec", "to"]} summary={countOf(to.length, "target")}>
          <RowTable
            path={["spec", "to"]}
            columns={[
              { field: "group", label: "Group", type: "text", placeholder: '"" (core)' },
              { field: "kind", label: "Kind", type: "select", placeholder: "Pick…", options: ["Service", "Secret", "ConfigMap"].map((k) => [k, k] as const) },
              { field: "name", label: "Name", type: "text", placeholder: "any" },
            ]}
            newItem={() => ({ group: "", kind: "Service" })}
            addLabel="Target"
          />
          <p className="text-xs text-muted-foreground">
            Group &quot;&quot; is the core API (Services, Secrets). An empty name allows every resource of that kind here.
          </p>
        </FormSection>
      </>
    );
  }
  // BackendTLSPolicy
  const targets = list(model.get(["spec", "targetRefs"]));
  const system = model.get(["spec", "validation", "wellKnownCACertificates"]) !== undefined;
  const trust = (toSystem: boolean) =>
    model.edit((doc) => {
      if (toSystem) {
        doc.deleteIn(["spec", "validation", "caCertificateRefs"]);
        doc.setIn(["spec", "validation", "wellKnownCACertificates"], "System");
      } else {
        doc.deleteIn(["spec", "validation", "wellKnownCACertificates"]);
        doc.setIn(["spec", "validation", "caCertificateRefs"], doc.createNode([{ group: "", kind: "ConfigMap", name: "" }]));
      }
    });
  return (
    <>
      <MetadataSection title="BackendTLSPolicy" />
      <FormSection title="Services" path={["spec", "targetRefs"]} summary={countOf(targets.length, "target")}>
        <p className="text-xs text-muted-foreground">
          The gateway connects to these with TLS. Port name: one port of the Service (sectionName); empty means all of them.
        </p>
        <RowTable
          path={["spec", "targetRefs"]}
          columns={[
            { field: "name", label: "Service", type: "text" },
            { field: "sectionName", label: "Port name", type: "text", placeholder: "all ports" },
          ]}
          newItem={() => ({ group: "", kind: "Service", name: "" })}
          addLabel="Service"
        />
      </FormSection>
      <FormSection title="Validation" path={["spec", "validation"]} summary={String(model.get(["spec", "validation", "hostname"]) ?? "")}>
        <TextField
          path={["spec", "validation", "hostname"]}
          label="Hostname"
          required
          placeholder="api.default.svc.cluster.local"
          hint="Sent as SNI and checked against the backend's certificate"
        />
        <div className="self-start">
          <Segmented
            compact
            label="Trust"
            value={system ? "system" : "own"}
            options={TRUST}
            disabled={model.readOnly}
            onChange={(v) => trust(v === "system")}
          />
        </div>
        {!system && (
          <RowTable
            path={["spec", "validation", "caCertificateRefs"]}
            columns={[
              { field: "name", label: "ConfigMap with ca.crt", type: "text" },
              { field: "kind", label: "Kind", type: "select", placeholder: "Pick…", options: [["ConfigMap", "ConfigMap"]] },
            ]}
            newItem={() => ({ group: "", kind: "ConfigMap", name: "" })}
            addLabel="CA"
          />
        )}
      </FormSection>
    </>
  );
}

/** Puts a handed-over text into the builder once its stored text has loaded. */
function TakePending({ model, pending, onTaken }: { model: ManifestModel; pending: string | null; onTaken: () => void }) {
  useEffect(() => {
    if (pending === null || !model.loaded) return;
    onTaken();
    void model.replace(pending, "Clipboard");
  }, [pending, model, onTaken]);
  return null;
}

export default function GatewayApiPage() {
  const [stored, setStored, , loaded] = usePersistentState<string>("kind", "HTTPRoute", "k8s-gateway-api");
  const kind = gatewayKind(stored);
  const [pending, setPending] = useState<{ kind: GatewayKind; text: string } | null>(null);
  useOpenToolText("gateway-api", loaded, (text) => {
    const target = kindOfText(text) ?? kind;
    setStored(target);
    setPending({ kind: target, text });
  });
  const taken = () => setPending(null);
  return (
    <ManifestFrame
      key={kind}
      def={GATEWAY_DEFS[kind]!}
      handoff={false}
      title={<KindPicker kind={kind} onChoose={setStored} />}
      form={(model) => (
        <>
          <TakePending model={model} pending={pending && pending.kind === kind ? pending.text : null} onTaken={taken} />
          <GatewayForm model={model} kind={kind} />
        </>
      )}
    />
  );
}
