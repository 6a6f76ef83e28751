// The Secret builder: values typed as plain text whether they are kept as
// stringData or as base64 data. The text stays in memory only.
import { IMMUTABLE_OPTIONS, keyCount } from "../kubernetes/dataChecks";
import { FileButton, SelectField } from "../kubernetes/formControls";
import { KeyValueEditor } from "../kubernetes/KeyValueEditor";
import { FormSection, MetadataSection } from "../kubernetes/FormSections";
import { ManifestFrame } from "../kubernetes/ManifestFrame";
import { isMap } from "../kubernetes/schema";
import type { ManifestModel } from "../kubernetes/useManifestModel";
import { Segmented, type SegmentOption } from "../../common/segmented";
import { addFile, chooseType, decodeText, encodeText, fieldInUse, SECRET_DEF, SECRET_TYPES, switchStore, type ValueField } from "./secret";

function TypeField({ model }: { model: ManifestModel }) {
  const type = model.get(["type"]);
  const current = typeof type === "string" ? type : "";
  const known = SECRET_TYPES.some((t) => t.value === current);
  return (
    <div className="flex flex-col gap-1">
      <label htmlFor="k8s-type" className="text-xs font-medium" title="The type adds the keys it needs; Opaque takes any keys">
        Type
      </label>
      <select
        id="k8s-type"
        disabled={model.readOnly}
        value={current}
        onChange={(e) => model.edit((doc) => chooseType(doc, e.target.value === "" ? undefined : e.target.value))}
        className="h-8 w-full rounded-md border border-input bg-background px-2 font-mono text-xs"
      >
        <option value="">Default (Opaque)</option>
        {!known && current !== "" && <option value={current}>{current}</option>}
        {SECRET_TYPES.map((t) => (
          <option key={t.value} value={t.value}>
            {t.label}
          </option>
        ))}
      </select>
    </div>
  );
}

const STORES: readonly SegmentOption<ValueField>[] = [
  { value: "stringData", label: "Plain text (stringData)", title: "Readable in the YAML; the API server encodes it" },
  { value: "data", label: "Base64 (data)", title: "As kubectl get secret -o yaml shows it" },
];

function StoreSwitch({ model, field }: { model: ManifestModel; field: ValueField }) {
  return (
    <div className="flex items-center gap-2 text-xs">
      <span className="font-medium">Store as</span>
      <Segmented
        compact
        label="Store as"
        value={field}
        options={STORES}
        disabled={model.readOnly}
        onChange={(id) => model.edit((doc) => switchStore(doc, id))}
      />
    </div>
  );
}

const shownDecoded = (v: unknown) => (typeof v === "string" ? (decodeText(v) ?? v) : "");

function SecretForm({ model }: { model: ManifestModel }) {
  const field = fieldInUse(model.value);
  const data = model.get(["data"]);
  const stringData = model.get(["stringData"]);
  const keys = new Set([...(isMap(data) ? Object.keys(data) : []), ...(isMap(stringData) ? Object.keys(stringData) : [])]);
  const undecodable = field === "data" && isMap(data) && Object.values(data).some((v) => typeof v === "string" && decodeText(v) === null);
  return (
    <>
      <MetadataSection title="Secret">
        <TypeField model={model} />
        <SelectField path={["immutable"]} label="Immutable" options={IMMUTABLE_OPTIONS} empty="Default (false)" />
      </MetadataSection>
      <FormSection
        title="Values"
        path={[field]}
        summary={keyCount(keys.size)}
        actions={
          <FileButton
            disabled={model.readOnly}
            onFile={(file) => void file.arrayBuffer().then((buffer) => model.edit((doc) => addFile(doc, file.name, new Uint8Array(buffer))))}
          />
        }
      >
        <StoreSwitch model={model} field={field} />
        <p className="text-xs text-muted-foreground">
          Values are typed as plain text either way. Base64 is an encoding, not encryption: keep Secret YAML out of Git unless it is encrypted (SOPS, Sealed
          Secrets).
        </p>
        {data !== undefined && stringData !== undefined && (
          <p className="text-xs text-amber-700">Both data and stringData are set; stringData wins for a key in both. The switch moves everything into one.</p>
        )}
        {field === "data" ? (
          <KeyValueEditor
            path={["data"]}
            label="Values"
            keyPlaceholder="KEY"
            valuePlaceholder="value"
            addLabel="Key"
            multiline
            toDisplay={shownDecoded}
            fromDisplay={encodeText}
          />
        ) : (
          <KeyValueEditor path={["stringData"]} label="Values" keyPlaceholder="KEY" valuePlaceholder="value" addLabel="Key" multiline />
        )}
        {undecodable && <p className="text-xs text-muted-foreground">A value that isn&apos;t base64 text (binary, or not base64 at all) is shown as stored.</p>}
      </FormSection>
    </>
  );
}

export default function SecretsPage() {
  return <ManifestFrame def={SECRET_DEF} options={{ sensitive: true }} form={(model) => <SecretForm model={model} />} />;
}
