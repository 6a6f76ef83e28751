// The Gateway API builder: a kind picker, and for each of the ten kinds its
// own builder on the frame.
import { useEffect, useState } from "react";
import { useOpenToolText } from "../../common/openTool";
import { usePersistentState } from "../../state/usePersistentState";
import type { ManifestPath } from "../kubernetes/manifest";
import { AddButton, NumberField, RemoveButton, SelectField, TextField, WordListField } from "../kubernetes/formControls";
import { ChoiceItem, ChoiceMenu } from "../kubernetes/ChoiceMenu";
import { RowTable } from "../kubernetes/RowTable";
import { KeyValueEditor } from "../kubernetes/KeyValueEditor";
import { FormSection, MetadataSection } from "../kubernetes/FormSections";
import { ManifestFrame } from "../kubernetes/ManifestFrame";
import { isMap } from "../kubernetes/schema";
import type { ManifestModel } from "../kubernetes/useManifestModel";
import {
  FILTER_PRESETS,
  GATEWAY_DEFS,
  gatewayKind,
  KIND_GROUPS,
  kindOfText,
  listenerForProtocol,
  ROUTE_KINDS,
  ruleSummary,
  type GatewayKind,
} from "./gatewayApi";
import { countOf } from "../shared/text/plural";
import { Segmented } from "../../common/segmented";

const list = (v: unknown) => (Array.isArray(v) ? v : []);
const PROTOCOLS = ["HTTP", "HTTPS", "TLS", "TCP", "UDP"] as const;
const TRUST = [
  { value: "own", label: "Own CA (ConfigMap)", title: "A ConfigMap with ca.crt" },
  { value: "system", label: "Public CAs (System)", title: "The gateway's trust store" },
] as const;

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

function ListenersSection({ model }: { model: ManifestModel }) {
  const listeners = list(model.get(["spec", "listeners"]));
  const summary = listeners.length > 0 ? listeners.map((l) => (isMap(l) ? `${String(l.protocol ?? "?")}:${String(l.port ?? "?")}` : "?:?")).join(", ") : "none";
  return (
    <FormSection title="Listeners" path={["spec", "listeners"]} summary={summary}>
      {listeners.map((raw, i) => {
        const l = isMap(raw) ? raw : {};
        const at = ["spec", "listeners", i];
        const protocol = String(l.protocol ?? "");
        const tls = isMap(l.tls) ? l.tls : null;
        const mode = tls ? String(tls.mode ?? "Terminate") : "";
        return (
          <div key={i} className="flex flex-col gap-2 rounded-md border border-border p-2">
            <div className="flex items-center justify-between text-xs font-semibold">
              <span>
                {typeof l.name === "string" && l.name ? l.name : "listener"} · {protocol || "?"} {String(l.port ?? "")}
              </span>
              <RemoveButton title="Remove this listener" onClick={() => model.remove(at)} box="h-7 w-7" />
            </div>
            <div className="grid grid-cols-2 gap-2">
              <TextField path={[...at, "name"]} label="Name" required hint="Routes pick a listener by this name (sectionName)" />
              <label className="flex flex-col gap-1 text-xs font-medium">
                Protocol
                <select
                  aria-label="Protocol"
                  disabled={model.readOnly}
                  value={protocol}
                  onChange={(e) => model.set(at, listenerForProtocol(l, e.target.value))}
                  className="h-8 rounded-md border border-input bg-background px-2 font-mono text-xs"
                >
                  {!PROTOCOLS.includes(protocol as (typeof PROTOCOLS)[number]) && <option value={protocol}>{protocol}</option>}
                  {PROTOCOLS.map((p) => (
                    <option key={p} value={p}>
                      {p}
                    </option>
                  ))}
                </select>
              </label>
              <NumberField path={[...at, "port"]} label="Port" min={1} />
              {protocol !== "TCP" && protocol !== "UDP" && (
                <TextField
                  path={[...at, "hostname"]}
                  label="Hostname"
                  placeholder="any"
                  hint="Only requests (or SNI) for this host are served; a leading *. covers subdomains"
                />
              )}
              {(protocol === "HTTPS" || protocol === "TLS") && (
                <label className="flex flex-col gap-1 text-xs font-medium">
                  TLS
                  <select
                    aria-label="TLS"
                    disabled={model.readOnly}
                    value={tls && tls.mode !== undefined ? String(tls.mode) : ""}
                    onChange={(e) =>
                      model.edit((doc) => {
                        const next = e.target.value;
                        if (next === "") doc.deleteIn([...at, "tls", "mode"]);
                        else doc.setIn([...at, "tls", "mode"], next);
                        if (next === "Passthrough") doc.deleteIn([...at, "tls", "certificateRefs"]);
                        else if (!Array.isArray(tls?.certificateRefs) || tls.certificateRefs.length === 0)
                          doc.setIn([...at, "tls", "certificateRefs"], doc.createNode([{ name: "" }]));
                      })
                    }
                    className="h-8 rounded-md border border-input bg-background px-2 font-mono text-xs"
                  >
                    <option value="">Default (Terminate)</option>
                    <option value="Terminate">Terminate at the gateway</option>
                    {protocol === "TLS" && <option value="Passthrough">Passthrough to the backend</option>}
                  </select>
                </label>
              )}
              {tls && mode === "Terminate" && (
                <TextField
                  path={[...at, "tls", "certificateRefs", 0, "name"]}
                  label="Certificate (Secret)"
                  required
                  placeholder="example-com-tls"
                  hint="A kubernetes.io/tls Secret; in another namespace it needs a ReferenceGrant there"
                />
              )}
            </div>
            <p className="text-xs text-muted-foreground">
              {protocol === "HTTP" || protocol === "HTTPS"
                ? "HTTPRoutes and GRPCRoutes attach to it."
                : protocol === "TLS"
                  ? mode === "Passthrough"
                    ? "TLSRoutes pick the backend by SNI; the backend ends TLS."
                    : "TLSRoutes or TCPRoutes behind it."
                  : ""}
            </p>
            <SelectField
              path={[...at, "allowedRoutes", "namespaces", "from"]}
              label="Routes from"
              options={[
                ["Same", "This namespace"],
                ["All", "Every namespace"],
                ["Selector", "Namespaces with labels"],
              ]}
              empty="Default (this namespace)"
              hint="Which namespaces' routes may attach to this listener"
            />
            {model.get([...at, "allowedRoutes", "namespaces", "from"]) === "Selector" && (
              <KeyValueEditor
                path={[...at, "allowedRoutes", "namespaces", "selector", "matchLabels"]}
                label="Namespace labels"
                keyPlaceholder="shared-gateway-access"
                addLabel="Namespace label"
              />
            )}
          </div>
        );
      })}
      <AddButton
        label="Listener"
        onClick={() =>
          model.add(["spec", "listeners"], { name: listeners.length === 0 ? "http" : `listener-${listeners.length + 1}`, protocol: "HTTP", port: 80 })
        }
      />
    </FormSection>
  );
}

function FiltersRow({ model, at }: { model: ManifestModel; at: ManifestPath }) {
  const filters = list(model.get([...at, "filters"]));
  return (
    <div className="flex flex-col gap-1 text-xs">
      <div className="flex items-center gap-2">
        <span className="font-medium">Filters</span>
        <span className="text-muted-foreground">{filters.length > 0 ? "details in the YAML" : "none"}</span>
        <ChoiceMenu
          label="Add"
          disabled={model.readOnly}
          className="relative"
          buttonClassName="h-6 rounded-md px-2 hover:bg-accent"
          menuClassName="left-0 top-7 w-56"
        >
          {FILTER_PRESETS.map(([label, filter]) => (
            <ChoiceItem key={label} onChoose={() => model.add([...at, "filters"], filter)} className="block w-full rounded px-2 py-1 text-left hover:bg-accent">
              {label}
            </ChoiceItem>
          ))}
        </ChoiceMenu>
      </div>
      {filters.map((f, i) => (
        <div key={i} className="flex items-center gap-2">
          <span className="font-mono">{isMap(f) ? String(f.type ?? "?") : "?"}</span>
          <RemoveButton title="Remove this filter" onClick={() => model.remove([...at, "filters", i])} box="" />
        </div>
      ))}
    </div>
  );
}

function RouteSections({ model, kind }: { model: ManifestModel; kind: GatewayKind }) {
  const parents = list(model.get(["spec", "parentRefs"]));
  const rules = list(model.get(["spec", "rules"]));
  const http = kind === "HTTPRoute";
  const grpc = kind === "GRPCRoute";
  const parentSummary =
    parents.length > 0
      ? parents.map((p) => (isMap(p) ? (p.sectionName ? `${String(p.name)}/${String(p.sectionName)}` : String(p.name ?? "")) : "")).join(", ")
      : "none";
  return (
    <>
      <FormSection title="Gateways" path={["spec", "parentRefs"]} summary={parentSummary}>
        <p className="text-xs text-muted-foreground">
          The Gateways (parentRefs) this route attaches to. Listener: one listener by name (sectionName); empty means every listener that allows the route.
        </p>
        <RowTable
          path={["spec", "parentRefs"]}
          columns={[
            { field: "name", label: "Gateway", type: "text", placeholder: "gateway name" },
            { field: "namespace", label: "Namespace", type: "text", placeholder: "the route's" },
            { field: "sectionName", label: "Listener", type: "text", placeholder: "any" },
            { field: "port", label: "Port", type: "number", placeholder: "any" },
          ]}
          newItem={() => ({ name: "" })}
          addLabel="Gateway"
        />
      </FormSection>
      <FormSection title="Rules" path={["spec", "rules"]} summary={countOf(rules.length, "rule")}>
        {(http || grpc) && (
          <p className="text-xs text-muted-foreground">A request uses the rule whose match is the most specific; a rule without matches catches everything.</p>
        )}
        {rules.map((_, i) => {
          const at = ["spec", "rules", i];
          return (
            <div key={i} className="flex flex-col gap-2 rounded-md border border-border p-2">
              <div className="flex items-center justify-between text-xs font-semibold">
                <span>
                  Rule {i + 1}
                  {ruleSummary(rules[i], kind)}
                </span>
                <RemoveButton title="Remove this rule" onClick={() => model.remove(at)} box="h-6 w-6" />
              </div>
              {(http || grpc) && (
                <>
                  <span className="text-xs font-medium">Matches</span>
                  <RowTable
                    path={[...at, "matches"]}
                    columns={
                      http
                        ? [
                            {
                              field: "path.type",
                              label: "Path match",
                              type: "select",
                              placeholder: "PathPrefix",
                              options: [
                                ["PathPrefix", "PathPrefix"],
                                ["Exact", "Exact"],
                                ["RegularExpression", "RegularExpression"],
                              ],
                            },
                            { field: "path.value", label: "Path", type: "text", placeholder: "/" },
                            {
                              field: "method",
                              label: "Method",
                              type: "select",
                              placeholder: "Any",
                              options: ["GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"].map((m) => [m, m] as const),
                            },
                          ]
                        : [
                            { field: "method.service", label: "Service", type: "text", placeholder: "pkg.v1.Service (any)" },
                            { field: "method.method", label: "Method", type: "text", placeholder: "any" },
                            {
                              field: "method.type",
                              label: "Match",
                              type: "select",
                              placeholder: "Exact",
                              options: [
                                ["Exact", "Exact"],
                                ["RegularExpression", "RegularExpression"],
                              ],
                            },
                          ]
                    }
                    newItem={() => (http ? { path: { type: "PathPrefix", value: "/" } } : { method: { service: "" } })}
                    addLabel="Match"
                    emptyText="Every request."
                  />
                  {http && <p className="text-xs text-muted-foreground">Header and query matches: in the YAML (headers, queryParams).</p>}
                </>
              )}
              <span className="text-xs font-medium">Backends</span>
              <RowTable
                path={[...at, "backendRefs"]}
                columns={[
                  { field: "name", label: "Service", type: "text", placeholder: "service name" },
                  { field: "port", label: "Port", type: "number", placeholder: "80" },
                  { field: "weight", label: "Weight", type: "number", placeholder: "1" },
                  { field: "namespace", label: "Namespace", type: "text", placeholder: "the route's" },
                ]}
                newItem={() => ({ name: "", port: 80 })}
                addLabel="Backend"
                emptyText="No backends: requests get a 500 (or the filter's response)."
              />
              {http && (
                <>
                  <FiltersRow model={model} at={at} />
                  <div className="grid grid-cols-2 gap-2">
                    <TextField
                      path={[...at, "timeouts", "request"]}
                      label="Request timeout"
                      placeholder="controller default"
                      hint="The whole request, e.g. 30s or 1m"
                    />
                    <TextField
                      path={[...at, "timeouts", "backendRequest"]}
                      label="Backend timeout"
                      placeholder="request timeout"
                      hint="One try at the backend, e.g. 10s"
                    />
                  </div>
                </>
              )}
            </div>
          );
        })}
        <AddButton
          label="Rule"
          onClick={() =>
            model.add(
              ["spec", "rules"],
              http
                ? { matches: [{ path: { type: "PathPrefix", value: "/" } }], backendRefs: [{ name: "", port: 80 }] }
                : { backendRefs: [{ name: "", port: grpc ? 50051 : 80 }] },
            )
          }
        />
      </FormSection>
    </>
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
