// The Gateway's listeners: one card per listener with its port, protocol,
// host name, TLS and the routes it allows.
import { AddButton, NumberField, RemoveButton, SelectField, TextField } from "../kubernetes/formControls";
import { KeyValueEditor } from "../kubernetes/KeyValueEditor";
import { FormSection } from "../kubernetes/FormSections";
import { isMap } from "../kubernetes/schema";
import type { ManifestModel } from "../kubernetes/useManifestModel";
import { listenerForProtocol } from "./gatewayApi";
import { list, PROTOCOLS } from "./gatewayFormParts";

export function ListenersSection({ model }: { model: ManifestModel }) {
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
