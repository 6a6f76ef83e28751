// The sections of a builder form: a titled section that folds, and the
// metadata section every kind starts with.
import { useState, type ReactNode } from "react";
import { Section } from "./CommandRow";
import { setPath, under, type ManifestPath } from "./manifest";
import { isMap } from "./patterns";
import { useManifest } from "./useManifestModel";
import { countOf } from "../shared/text/plural";
import { TextField } from "./formControls";
import { KeyValueEditor } from "./KeyValueEditor";

/** A collapsible form section; it shows a red dot while an error lies at or under `path`. */
export function FormSection({
  title,
  path,
  note,
  summary,
  defaultOpen = true,
  actions,
  children,
}: {
  title: string;
  path?: ManifestPath;
  note?: ReactNode;
  summary?: ReactNode;
  defaultOpen?: boolean;
  actions?: ReactNode;
  children: ReactNode;
}) {
  const { problems } = useManifest();
  const [open, setOpen] = useState(defaultOpen);
  const problem = path !== undefined && problems.some((p) => p.severity === "error" && under(p.path, path));
  return (
    <Section title={title} note={note} summary={summary} open={open} onToggle={() => setOpen((o) => !o)} right={actions} problem={problem}>
      <div className="flex flex-col gap-3 p-3">{children}</div>
    </Section>
  );
}

/** The first sections of every form: name, namespace and the builder's own fields, then labels and annotations. */
export function MetadataSection({
  title = "Metadata",
  clusterScoped,
  linkedPaths = [],
  children,
}: {
  title?: string;
  clusterScoped?: boolean;
  /** Paths that follow the name while they hold the old name (labels, selectors). */
  linkedPaths?: readonly ManifestPath[];
  children?: ReactNode;
}) {
  const model = useManifest();
  const labels = model.get(["metadata", "labels"]);
  const annotations = model.get(["metadata", "annotations"]);
  const count = (m: unknown) => (isMap(m) ? Object.keys(m).length : 0);
  const rename = (next: string) => {
    const old = model.get(["metadata", "name"]);
    model.edit((doc) => {
      if (typeof old === "string" && old !== "" && next !== "") {
        for (const linked of linkedPaths) if (doc.getIn(linked) === old) setPath(doc, linked, next);
      }
      setPath(doc, ["metadata", "name"], next, true);
    });
  };
  return (
    <>
      <FormSection title={title} path={["metadata"]}>
        <TextField
          path={["metadata", "name"]}
          label="Name"
          required
          hint={linkedPaths.length > 0 ? "Labels and selectors that matched the old name follow it" : undefined}
          onChange={rename}
        />
        {!clusterScoped && (
          <TextField path={["metadata", "namespace"]} label="Namespace" placeholder="current context's" hint="Leave empty to use kubectl's current namespace" />
        )}
        {children}
      </FormSection>
      <FormSection
        title="Labels and annotations"
        path={["metadata", "labels"]}
        defaultOpen={false}
        summary={`${countOf(count(labels), "label")}, ${countOf(count(annotations), "annotation")}`}
      >
        <KeyValueEditor path={["metadata", "labels"]} label="Labels" keyPlaceholder="app" addLabel="Label" />
        <KeyValueEditor path={["metadata", "annotations"]} label="Annotations" keyPlaceholder="example.com/note" addLabel="Annotation" />
      </FormSection>
    </>
  );
}
