// The sections of the route kinds: their parent Gateways, and the rules with
// their matches, filters, backends and timeouts.
import type { ManifestPath } from "../kubernetes/manifest";
import { AddButton, RemoveButton, TextField } from "../kubernetes/formControls";
import { ChoiceItem, ChoiceMenu } from "../kubernetes/ChoiceMenu";
import { RowTable } from "../kubernetes/RowTable";
import { FormSection } from "../kubernetes/FormSections";
import { isMap } from "../kubernetes/schema";
import type { ManifestModel } from "../kubernetes/useManifestModel";
import { FILTER_PRESETS, ruleSummary, type GatewayKind } from "./gatewayApi";
import { countOf } from "../shared/text/plural";
import { list } from "./gatewayFormParts";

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

export function RouteSections({ model, kind }: { model: ManifestModel; kind: GatewayKind }) {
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
