// The controls every builder form is made of. Each reads its value from the
// manifest's first document and writes every change back into it.
import { createContext, useContext, useRef, useState, type ReactNode } from "react";
import { Hint, Section } from "./CommandRow";
import { setPath, under, type ManifestPath } from "./manifest";
import { isMap, PORT_PROTOCOLS } from "./patterns";
import { formatWordList, splitWordList } from "./shellWords";
import { useManifest } from "./useManifestModel";
import { countOf } from "../shared/text/plural";

const samePath = (a: ManifestPath, b: ManifestPath) => a.length === b.length && a.every((k, i) => String(k) === String(b[i]));

/** The message of a problem at exactly this path, if any. */
function useFieldProblem(path: ManifestPath): string | null {
  const { problems } = useManifest();
  return problems.find((p) => samePath(p.path, path))?.message ?? null;
}

export const fieldId = (path: ManifestPath) => `k8s-${path.join("-")}`;

const inputClass = (problem: string | null, width = "w-full") =>
  `h-8 ${width} min-w-0 rounded-md border bg-background px-2 font-mono text-xs disabled:opacity-60 ${problem ? "border-destructive-strong" : "border-input"}`;

function Field({ label, hint, htmlFor, children }: { label: string; hint?: string; htmlFor?: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1">
      <label htmlFor={htmlFor} className="flex items-center gap-1 text-xs font-medium">
        {label}
        {hint && <Hint text={hint} />}
      </label>
      {children}
    </div>
  );
}

const noSpelling = { spellCheck: false, autoCorrect: "off", autoCapitalize: "off" } as const;

/** A typed number as a whole number; none for an empty or unreadable text. */
const wholeNumber = (text: string): number | undefined => {
  const n = text === "" ? NaN : Number(text);
  return Number.isFinite(n) ? Math.trunc(n) : undefined;
};

/** What the input of a labelled field takes from its path: its id, the read-only state and the problem there. */
function useFieldInput(path: ManifestPath) {
  const model = useManifest();
  const problem = useFieldProblem(path);
  const input = { id: fieldId(path), disabled: model.readOnly, title: problem ?? undefined, className: inputClass(problem) };
  return { model, value: model.get(path), input };
}

export function TextField({
  path,
  label,
  hint,
  required,
  placeholder,
  onChange,
}: {
  path: ManifestPath;
  label: string;
  hint?: string;
  required?: boolean;
  placeholder?: string;
  /** Replaces the plain write (the name field writes its linked paths too). */
  onChange?: (text: string) => void;
}) {
  const { model, value, input } = useFieldInput(path);
  return (
    <Field label={label} hint={hint} htmlFor={input.id}>
      <input
        {...input}
        type="text"
        {...noSpelling}
        placeholder={placeholder}
        value={value === undefined || value === null ? "" : typeof value === "object" ? JSON.stringify(value) : String(value)}
        onChange={(e) => (onChange ? onChange(e.target.value) : model.set(path, e.target.value, required))}
      />
    </Field>
  );
}

export function NumberField({
  path,
  label,
  hint,
  min = 0,
  placeholder,
}: {
  path: ManifestPath;
  label: string;
  hint?: string;
  min?: number;
  placeholder?: string;
}) {
  const { model, value, input } = useFieldInput(path);
  return (
    <Field label={label} hint={hint} htmlFor={input.id}>
      <input
        {...input}
        type="number"
        min={min}
        placeholder={placeholder}
        value={typeof value === "number" ? value : ""}
        onChange={(e) => model.set(path, wholeNumber(e.target.value))}
      />
    </Field>
  );
}

export type SelectOption = readonly [value: string, label: string];

function selectValue(v: string): unknown {
  return v === "true" ? true : v === "false" ? false : v;
}

function SelectInput({
  id,
  value,
  options,
  empty,
  problem,
  disabled,
  onChoose,
  label,
}: {
  id?: string;
  value: unknown;
  options: readonly SelectOption[];
  empty: string | null;
  problem: string | null;
  disabled: boolean;
  onChoose: (value: unknown) => void;
  label?: string;
}) {
  const current = value === undefined || value === null ? "" : String(value);
  const extra = current !== "" && !options.some(([v]) => v === current);
  return (
    <select
      id={id}
      aria-label={label}
      disabled={disabled}
      title={problem ?? undefined}
      value={current}
      onChange={(e) => onChoose(e.target.value === "" ? undefined : selectValue(e.target.value))}
      className={inputClass(problem)}
    >
      {empty !== null && <option value="">{empty}</option>}
      {extra && <option value={current}>{current}</option>}
      {options.map(([v, l]) => (
        <option key={v} value={v}>
          {l}
        </option>
      ))}
    </select>
  );
}

export function SelectField({
  path,
  label,
  hint,
  options,
  empty = "Default",
}: {
  path: ManifestPath;
  label: string;
  hint?: string;
  options: readonly SelectOption[];
  empty?: string | null;
}) {
  const model = useManifest();
  const problem = useFieldProblem(path);
  const id = fieldId(path);
  return (
    <Field label={label} hint={hint} htmlFor={id}>
      <SelectInput
        id={id}
        value={model.get(path)}
        options={options}
        empty={empty}
        problem={problem}
        disabled={model.readOnly}
        onChoose={(v) => model.set(path, v)}
      />
    </Field>
  );
}

export function WordListField({ path, label, hint, placeholder }: { path: ManifestPath; label: string; hint?: string; placeholder?: string }) {
  const { model, value, input } = useFieldInput(path);
  const [typed, setTyped] = useState<string | null>(null);
  const shown = typed ?? (Array.isArray(value) ? formatWordList(value) : typeof value === "string" ? value : "");
  return (
    <Field label={label} hint={hint} htmlFor={input.id}>
      <input
        {...input}
        type="text"
        {...noSpelling}
        placeholder={placeholder}
        value={shown}
        onFocus={() => setTyped(shown)}
        onBlur={() => setTyped(null)}
        onChange={(e) => {
          setTyped(e.target.value);
          model.set(path, splitWordList(e.target.value));
        }}
      />
    </Field>
  );
}

/** "+ {label}" under a list of a form: adds an item. */
export function AddButton({ label, onClick }: { label: string; onClick: () => void }) {
  const { readOnly } = useManifest();
  return (
    <button
      type="button"
      disabled={readOnly}
      onClick={onClick}
      className="h-7 self-start rounded-md px-2 text-xs text-brand-teal-strong hover:bg-accent disabled:opacity-40"
    >
      + {label}
    </button>
  );
}

/** "✕" beside an item of a form: removes it. `box` sizes it to the row it stands in. */
export function RemoveButton({ title, onClick, box = "h-8 w-7" }: { title: string; onClick: () => void; box?: string }) {
  const { readOnly } = useManifest();
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      disabled={readOnly}
      onClick={onClick}
      className={`${box} shrink-0 rounded text-xs hover:text-destructive-strong disabled:opacity-40`}
    >
      ✕
    </button>
  );
}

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

export interface RowColumn {
  /** The item's field; dotted for a nested one (`path.type`). */
  field: string;
  label: string;
  type: "text" | "number" | "select" | "boolean" | "intOrString";
  options?: readonly SelectOption[];
  placeholder?: string;
  width?: string;
}

/** The Protocol column of a table of ports. */
export const PROTOCOL_COLUMN: RowColumn = {
  field: "protocol",
  label: "Protocol",
  type: "select",
  placeholder: "TCP",
  options: PORT_PROTOCOLS.map((p) => [p, p] as const),
};

export function RowTable({
  path,
  columns,
  newItem,
  addLabel,
  emptyText,
}: {
  path: ManifestPath;
  columns: readonly RowColumn[];
  newItem: () => unknown;
  addLabel: string;
  emptyText?: string;
}) {
  const model = useManifest();
  const list = model.get(path);
  const rows = Array.isArray(list) ? list : [];
  const cell = (row: number, column: RowColumn): ManifestPath => [...path, row, ...column.field.split(".")];
  return (
    <div className="flex flex-col gap-1">
      {rows.length > 0 ? (
        <div className="flex gap-1 text-[11px] font-medium text-muted-foreground">
          {columns.map((c) => (
            <span key={c.field} style={{ width: c.width }} className={c.width ? "shrink-0" : "min-w-0 flex-1"}>
              {c.label}
            </span>
          ))}
          <span className="w-7 shrink-0" />
        </div>
      ) : (
        emptyText && <p className="text-xs text-muted-foreground">{emptyText}</p>
      )}
      {rows.map((_, i) => (
        <div key={i} className="flex gap-1">
          {columns.map((c) => (
            <div key={c.field} style={{ width: c.width }} className={c.width ? "shrink-0" : "min-w-0 flex-1"}>
              <RowCell path={cell(i, c)} column={c} />
            </div>
          ))}
          <RemoveButton title="Remove this row" onClick={() => model.remove([...path, i])} />
        </div>
      ))}
      <AddButton label={addLabel} onClick={() => model.add(path, newItem())} />
    </div>
  );
}

function RowCell({ path, column }: { path: ManifestPath; column: RowColumn }) {
  const model = useManifest();
  const problem = useFieldProblem(path);
  const value = model.get(path);
  const empty = column.placeholder ?? "Default";
  if (column.type === "select" || column.type === "boolean") {
    const options =
      column.type === "boolean"
        ? ([
            ["true", "true"],
            ["false", "false"],
          ] as const)
        : (column.options ?? []);
    return (
      <SelectInput
        label={column.label}
        value={value}
        options={options}
        empty={empty}
        problem={problem}
        disabled={model.readOnly}
        onChoose={(v) => model.set(path, v)}
      />
    );
  }
  return (
    <input
      type={column.type === "number" ? "number" : "text"}
      aria-label={column.label}
      {...noSpelling}
      disabled={model.readOnly}
      placeholder={column.placeholder}
      title={problem ?? undefined}
      value={value === undefined || value === null ? "" : String(value)}
      onChange={(e) => {
        const text = e.target.value;
        if (column.type === "number") model.set(path, wholeNumber(text));
        else if (column.type === "intOrString") model.set(path, /^\d+$/.test(text.trim()) ? Number(text.trim()) : text.trim());
        else model.set(path, text);
      }}
      className={inputClass(problem)}
    />
  );
}

/** "File": picks one file and hands it over; the picker is emptied so the same file can be picked again. */
export function FileButton({ onFile, disabled }: { onFile: (file: File) => void; disabled?: boolean }) {
  const input = useRef<HTMLInputElement>(null);
  return (
    <>
      <button
        type="button"
        title="Add a file as a key named after it"
        disabled={disabled}
        onClick={() => input.current?.click()}
        className="h-7 rounded-md px-2 text-xs hover:bg-accent disabled:opacity-40"
      >
        File
      </button>
      <input
        ref={input}
        type="file"
        hidden
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = "";
          if (file) onFile(file);
        }}
      />
    </>
  );
}

const CloseChoiceMenu = createContext<() => void>(() => undefined);

/** A button that drops a menu of ready-made values, the `ChoiceItem`s among its children. */
export function ChoiceMenu({
  label,
  disabled,
  className,
  buttonClassName,
  menuClassName,
  children,
}: {
  label: string;
  disabled?: boolean;
  className: string;
  buttonClassName: string;
  /** Where the menu stands and how wide it is. */
  menuClassName: string;
  children: ReactNode;
}) {
  const [open, setOpen] = useState(false);
  return (
    <div className={className}>
      <button type="button" aria-haspopup="menu" disabled={disabled} onClick={() => setOpen((o) => !o)} className={buttonClassName}>
        {label} ▾
      </button>
      {open && (
        <div role="menu" className={`absolute z-30 rounded-md border border-border bg-background p-1 shadow-lg ${menuClassName}`}>
          <CloseChoiceMenu.Provider value={() => setOpen(false)}>{children}</CloseChoiceMenu.Provider>
        </div>
      )}
    </div>
  );
}

/** One value of a `ChoiceMenu`: choosing it closes the menu, then `onChoose` applies it. */
export function ChoiceItem({ onChoose, disabled, className, children }: { onChoose: () => void; disabled?: boolean; className: string; children: ReactNode }) {
  const close = useContext(CloseChoiceMenu);
  return (
    <button
      type="button"
      role="menuitem"
      disabled={disabled}
      onClick={() => {
        close();
        onChoose();
      }}
      className={className}
    >
      {children}
    </button>
  );
}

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
