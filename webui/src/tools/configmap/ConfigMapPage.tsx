// The ConfigMap builder: immutability and the data map, values typed or read from files.
import { FileButton, SelectField } from "../kubernetes/formControls";
import { KeyValueEditor } from "../kubernetes/KeyValueEditor";
import { FormSection, MetadataSection } from "../kubernetes/FormSections";
import { ManifestFrame } from "../kubernetes/ManifestFrame";
import { isMap } from "../kubernetes/schema";
import type { ManifestModel } from "../kubernetes/useManifestModel";
import { CONFIGMAP_DEF } from "./configMap";
import { IMMUTABLE_OPTIONS, keyCount } from "../kubernetes/dataChecks";

function ConfigMapForm({ model }: { model: ManifestModel }) {
  const data = model.get(["data"]);
  const binary = model.get(["binaryData"]);
  const binaryKeys = isMap(binary) ? Object.keys(binary) : [];
  return (
    <>
      <MetadataSection title="ConfigMap">
        <SelectField
          path={["immutable"]}
          label="Immutable"
          options={IMMUTABLE_OPTIONS}
          empty="Default (false)"
          hint="An immutable ConfigMap can't be changed, only deleted and recreated; the kubelet stops watching it"
        />
      </MetadataSection>
      <FormSection
        title="Data"
        path={["data"]}
        summary={keyCount(isMap(data) ? Object.keys(data).length : 0)}
        actions={<FileButton disabled={model.readOnly} onFile={(file) => void file.text().then((text) => model.set(["data", file.name], text, true))} />}
      >
        <p className="text-xs text-muted-foreground">
          One-line values suit environment variables (envFrom); multi-line values are files when the ConfigMap is mounted as a volume. Keys: letters, digits,
          &apos;-&apos;, &apos;_&apos;, &apos;.&apos;.
        </p>
        <KeyValueEditor path={["data"]} label="Values" keyPlaceholder="KEY" valuePlaceholder="value" addLabel="Key" multiline />
        {binaryKeys.length > 0 && <p className="text-xs text-muted-foreground">binaryData: {binaryKeys.join(", ")} (base64, edit in the YAML)</p>}
      </FormSection>
    </>
  );
}

export default function ConfigMapPage() {
  return <ManifestFrame def={CONFIGMAP_DEF} form={(model) => <ConfigMapForm model={model} />} />;
}
