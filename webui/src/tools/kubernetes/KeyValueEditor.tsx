// The editor of a map of texts (labels, annotations, ConfigMap and Secret
// data): one row per key, each key checked and unique.
import { useState } from "react";
import { type ManifestPath } from "./manifest";
import { isMap } from "./patterns";
import { useManifest } from "./useManifestModel";
import { samePath, useFieldProblem, inputClass, Field, noSpelling, AddButton, RemoveButton } from "./formControls";

function KeyInput({ path, name, placeholder, disabled }: { path: ManifestPath; name: string; placeholder: string; disabled: boolean }) {
  const model = useManifest();
  const [typed, setTyped] = useState<string | null>(null);
  const problem = useFieldProblem([...path, name]);
  const shown = typed ?? name;
  const stuck = typed !== null && typed !== name;
  return (
    <input
      type="text"
      {...noSpelling}
      aria-label="Key"
      disabled={disabled}
      placeholder={placeholder}
      value={shown}
      title={stuck ? "Empty or already used: not renamed yet" : (problem ?? undefined)}
      onBlur={() => setTyped(null)}
      onChange={(e) => {
        const next = e.target.value;
        setTyped(next);
        if (model.rename(path, name, next)) setTyped(null);
      }}
      className={`${inputClass(stuck ? "stuck" : problem, "w-[38%]")} shrink-0`}
    />
  );
}

export function KeyValueEditor({
  path,
  label,
  hint,
  keyPlaceholder,
  valuePlaceholder,
  addLabel,
  multiline,
  toDisplay = (v) => (v === undefined || v === null ? "" : typeof v === "string" ? v : String(v)),
  fromDisplay = (s) => s,
}: {
  path: ManifestPath;
  label: string;
  hint?: string;
  keyPlaceholder: string;
  valuePlaceholder?: string;
  addLabel: string;
  multiline?: boolean;
  toDisplay?: (value: unknown) => string;
  fromDisplay?: (text: string) => unknown;
}) {
  const model = useManifest();
  const map = model.get(path);
  const entries = isMap(map) ? Object.entries(map) : [];
  const add = () => {
    let n = entries.length + 1;
    while (entries.some(([k]) => k === `${keyPlaceholder}${n}`)) n++;
    model.set([...path, `${keyPlaceholder}${n}`], "", true);
  };
  return (
    <Field label={label} hint={hint}>
      <div className="flex flex-col gap-1">
        {entries.map(([key, v], i) => {
          const problem = model.problems.find((p) => samePath(p.path, [...path, key]))?.message ?? null;
          const text = toDisplay(v);
          return (
            <div key={i} className="flex items-start gap-1">
              <KeyInput path={path} name={key} placeholder={keyPlaceholder} disabled={model.readOnly} />
              {multiline ? (
                <textarea
                  aria-label="Value"
                  {...noSpelling}
                  disabled={model.readOnly}
                  rows={Math.min(10, Math.max(1, text.split("\n").length))}
                  value={text}
                  placeholder={valuePlaceholder}
                  title={problem ?? undefined}
                  onChange={(e) => model.set([...path, key], fromDisplay(e.target.value), true)}
                  className={`${inputClass(problem, "flex-1")} h-auto min-h-8 resize-y py-1`}
                />
              ) : (
                <input
                  type="text"
                  aria-label="Value"
                  {...noSpelling}
                  disabled={model.readOnly}
                  value={text}
                  placeholder={valuePlaceholder}
                  title={problem ?? undefined}
                  onChange={(e) => model.set([...path, key], fromDisplay(e.target.value), true)}
                  className={inputClass(problem, "flex-1")}
                />
              )}
              <RemoveButton title={`Remove ${key}`} onClick={() => model.remove([...path, key])} />
            </div>
          );
        })}
        <AddButton label={addLabel} onClick={add} />
      </div>
    </Field>
  );
}
