// The Ingress builder: hosts with their paths, TLS, controller annotations and a default backend.
import { useState } from "react";
import { under, type ManifestPath } from "../kubernetes/manifest";
import { AddButton, RemoveButton, TextField } from "../kubernetes/formControls";
import { ChoiceItem, ChoiceMenu } from "../kubernetes/ChoiceMenu";
import { KeyValueEditor } from "../kubernetes/KeyValueEditor";
import { FormSection, MetadataSection } from "../kubernetes/FormSections";
import { ManifestFrame } from "../kubernetes/ManifestFrame";
import { isMap } from "../kubernetes/schema";
import { splitWordList } from "../kubernetes/shellWords";
import { useManifest, type ManifestModel } from "../kubernetes/useManifestModel";
import { COMMON_ANNOTATIONS, INGRESS_DEF, newPath, newTls, portFromText } from "./ingress";

const inputClass = (problem: boolean) =>
  `h-8 min-w-0 rounded-md border bg-background px-2 font-mono text-xs ${problem ? "border-destructive-strong" : "border-input"}`;

function useProblem(path: ManifestPath): string | null {
  const { problems } = useManifest();
  return problems.find((p) => p.severity === "error" && under(p.path, path))?.message ?? null;
}

/** A Service port: a number or a port name; cleared it goes back to 80. */
export function PortControl({ path }: { path: ManifestPath }) {
  const model = useManifest();
  const port = model.get(path);
  const problem = useProblem(path);
  const shown = isMap(port) ? (port.number !== undefined ? String(port.number) : port.name !== undefined ? String(port.name) : "") : "";
  return (
    <input
      aria-label="Port"
      placeholder="80 or http"
      disabled={model.readOnly}
      title={problem ?? "A port number, or the name of one of the Service's ports"}
      value={shown}
      onChange={(e) => model.set(path, portFromText(e.target.value))}
      className={`${inputClass(problem !== null)} w-24`}
    />
  );
}

function PlainInput({
  path,
  label,
  placeholder,
  keepEmpty,
  width = "flex-1",
}: {
  path: ManifestPath;
  label: string;
  placeholder: string;
  keepEmpty?: boolean;
  width?: string;
}) {
  const model = useManifest();
  const v = model.get(path);
  const problem = useProblem(path);
  return (
    <input
      aria-label={label}
      placeholder={placeholder}
      disabled={model.readOnly}
      title={problem ?? undefined}
      value={v === undefined || v === null ? "" : String(v)}
      onChange={(e) => model.set(path, e.target.value, keepEmpty)}
      className={`${inputClass(problem !== null)} ${width}`}
    />
  );
}

function RuleBox({ index }: { index: number }) {
  const model = useManifest();
  const at = ["spec", "rules", index];
  const paths = model.get([...at, "http", "paths"]);
  const rows = Array.isArray(paths) ? paths : [];
  const problem = useProblem(at);
  return (
    <div className={`flex flex-col gap-1 rounded-md border p-2 ${problem ? "border-destructive-strong" : "border-border"}`}>
      <div className="flex items-end gap-1">
        <div className="flex-1">
          <TextField
            path={[...at, "host"]}
            label="Host"
            placeholder="any host"
            hint="A DNS name; a leading *. matches one level of subdomain; empty means every host"
          />
        </div>
        <RemoveButton title="Remove this host" onClick={() => model.remove(at)} />
      </div>
      {rows.length > 0 && (
        <div className="flex gap-1 text-[0.6875rem] font-medium text-muted-foreground">
          <span className="flex-1">Path</span>
          <span className="w-40">Match</span>
          <span className="flex-1">Service</span>
          <span className="w-24">Port</span>
          <span className="w-7" />
        </div>
      )}
      {rows.map((_, j) => {
        const P = [...at, "http", "paths", j];
        return (
          <div key={j} className="flex gap-1">
            <PathInput path={P} />
            <MatchSelect path={[...P, "pathType"]} />
            <PlainInput path={[...P, "backend", "service", "name"]} label="Service" placeholder="service" keepEmpty />
            <PortControl path={[...P, "backend", "service", "port"]} />
            <RemoveButton title="Remove this path" onClick={() => model.remove(P)} />
          </div>
        );
      })}
      <AddButton label="Path" onClick={() => model.add([...at, "http", "paths"], newPath())} />
    </div>
  );
}

function PathInput({ path }: { path: ManifestPath }) {
  const model = useManifest();
  const v = model.get([...path, "path"]);
  const pathProblem = useProblem([...path, "path"]);
  const typeProblem = useProblem([...path, "pathType"]);
  const problem = pathProblem ?? typeProblem;
  return (
    <input
      aria-label="Path"
      placeholder="/"
      disabled={model.readOnly}
      title={problem ?? undefined}
      value={typeof v === "string" ? v : ""}
      onChange={(e) => model.set([...path, "path"], e.target.value, true)}
      className={`${inputClass(problem !== null)} flex-1`}
    />
  );
}

function MatchSelect({ path }: { path: ManifestPath }) {
  const model = useManifest();
  const v = model.get(path);
  return (
    <select
      aria-label="Match"
      disabled={model.readOnly}
      value={typeof v === "string" ? v : ""}
      onChange={(e) => model.set(path, e.target.value === "" ? undefined : e.target.value)}
      className={`${inputClass(false)} w-40`}
    >
      <option value="">Pick…</option>
      <option value="Prefix">Prefix</option>
      <option value="Exact">Exact</option>
      <option value="ImplementationSpecific">Controller-specific</option>
    </select>
  );
}

function TlsList({ model }: { model: ManifestModel }) {
  const tls = model.get(["spec", "tls"]);
  const entries = Array.isArray(tls) ? tls : [];
  return (
    <>
      <p className="text-xs text-muted-foreground">Hosts served over HTTPS with the certificate in a kubernetes.io/tls Secret (cert-manager can create it).</p>
      {entries.map((raw, i) => {
        const e = isMap(raw) ? raw : {};
        return <TlsRow key={i} index={i} hosts={Array.isArray(e.hosts) ? e.hosts.map(String) : []} />;
      })}
      <AddButton label="TLS certificate" onClick={() => model.add(["spec", "tls"], newTls(model.value))} />
    </>
  );
}

function TlsRow({ index, hosts }: { index: number; hosts: string[] }) {
  const model = useManifest();
  const [typed, setTyped] = useState<string | null>(null);
  const at = ["spec", "tls", index];
  const shown = typed ?? hosts.join(", ");
  return (
    <div className="flex gap-1">
      <input
        aria-label="TLS hosts"
        placeholder="www.example.com, example.com"
        disabled={model.readOnly}
        value={shown}
        onFocus={() => setTyped(shown)}
        onBlur={() => setTyped(null)}
        onChange={(e) => {
          setTyped(e.target.value);
          model.set(
            [...at, "hosts"],
            splitWordList(e.target.value.replace(/,/g, " ")).filter((h) => h !== ""),
          );
        }}
        className={`${inputClass(false)} flex-1`}
      />
      <PlainInput path={[...at, "secretName"]} label="Secret name" placeholder="tls secret" width="w-48" />
      <RemoveButton title="Remove this certificate" onClick={() => model.remove(at)} />
    </div>
  );
}

function CommonMenu({ model }: { model: ManifestModel }) {
  const annotations = model.get(["metadata", "annotations"]);
  const set = (key: string) => isMap(annotations) && key in annotations;
  const groups = [...new Set(COMMON_ANNOTATIONS.map(([g]) => g))];
  return (
    <ChoiceMenu
      label="Common"
      disabled={model.readOnly}
      className="relative"
      buttonClassName="h-7 rounded-md px-2 text-xs hover:bg-accent"
      menuClassName="right-0 top-8 max-h-96 w-96 overflow-y-auto"
    >
      {groups.map((g) => (
        <div key={g}>
          <div className="px-2 pt-1 text-[0.6875rem] font-semibold text-muted-foreground">{g}</div>
          {COMMON_ANNOTATIONS.filter(([group]) => group === g).map(([, key, value, note]) => (
            <ChoiceItem
              key={key}
              disabled={set(key)}
              onChoose={() => model.set(["metadata", "annotations", key], value)}
              className="flex w-full flex-col items-start rounded px-2 py-1 text-left text-xs hover:bg-accent disabled:opacity-40"
            >
              <span className="font-mono">{key.slice(key.indexOf("/") + 1)}</span>
              <span className="text-muted-foreground">{note}</span>
            </ChoiceItem>
          ))}
        </div>
      ))}
    </ChoiceMenu>
  );
}

function IngressForm({ model }: { model: ManifestModel }) {
  const rules = model.get(["spec", "rules"]);
  const ruleList = Array.isArray(rules) ? rules : [];
  const tls = model.get(["spec", "tls"]);
  const tlsCount = Array.isArray(tls) ? tls.length : 0;
  const annotations = model.get(["metadata", "annotations"]);
  const annotationCount = isMap(annotations) ? Object.keys(annotations).length : 0;
  const backend = model.get(["spec", "defaultBackend"]);
  const backendName = model.get(["spec", "defaultBackend", "service", "name"]);
  return (
    <>
      <MetadataSection title="Ingress">
        <TextField
          path={["spec", "ingressClassName"]}
          label="Ingress class"
          placeholder="cluster default"
          hint="Which controller serves it: nginx, alb, traefik… (kubectl get ingressclass)"
        />
      </MetadataSection>
      <FormSection
        title="Hosts and paths"
        path={["spec", "rules"]}
        summary={ruleList.length > 0 ? ruleList.map((r) => (isMap(r) && typeof r.host === "string" && r.host !== "" ? r.host : "any host")).join(", ") : "none"}
      >
        {ruleList.map((_, i) => (
          <RuleBox key={i} index={i} />
        ))}
        <AddButton label="Host" onClick={() => model.add(["spec", "rules"], { host: "", http: { paths: [newPath()] } })} />
      </FormSection>
      <FormSection
        title="TLS"
        path={["spec", "tls"]}
        defaultOpen={tlsCount > 0}
        summary={tlsCount > 0 ? `${tlsCount} ${tlsCount === 1 ? "certificate" : "certificates"}` : "none (HTTP only)"}
      >
        <TlsList model={model} />
      </FormSection>
      <FormSection title="Controller annotations" defaultOpen={annotationCount > 0} summary={`${annotationCount} set`} actions={<CommonMenu model={model} />}>
        <KeyValueEditor path={["metadata", "annotations"]} label="Annotations" keyPlaceholder="nginx.ingress.kubernetes.io/…" addLabel="Annotation" />
      </FormSection>
      <FormSection
        title="Default backend"
        path={["spec", "defaultBackend"]}
        defaultOpen={false}
        summary={backend === undefined ? "none" : typeof backendName === "string" && backendName !== "" ? backendName : "set"}
      >
        <p className="text-xs text-muted-foreground">Where requests go that match no host or path.</p>
        <div className="flex items-end gap-1">
          <div className="flex-1">
            <TextField path={["spec", "defaultBackend", "service", "name"]} label="Service" />
          </div>
          <PortControl path={["spec", "defaultBackend", "service", "port"]} />
        </div>
      </FormSection>
    </>
  );
}

export default function IngressPage() {
  return <ManifestFrame def={INGRESS_DEF} form={(model) => <IngressForm model={model} />} />;
}
