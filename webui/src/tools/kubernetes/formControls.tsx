// The controls every builder form is made of. Each reads its value from the
// manifest's first document and writes every change back into it.
import { useRef, useState, type ReactNode } from "react";
import { Hint } from "./CommandRow";
import type { ManifestPath } from "./manifest";
import { formatWordList, splitWordList } from "./shellWords";
import { useManifest } from "./useManifestModel";

export const samePath = (a: ManifestPath, b: ManifestPath) => a.length === b.length && a.every((k, i) => String(k) === String(b[i]));

/** The message of a problem at exactly this path, if any. */
export function useFieldProblem(path: ManifestPath): string | null {
  const { problems } = useManifest();
  return problems.find((p) => samePath(p.path, path))?.message ?? null;
}

export const fieldId = (path: ManifestPath) => `k8s-${path.join("-")}`;

export const inputClass = (problem: string | null, width = "w-full") =>
  `h-8 ${width} min-w-0 rounded-md border bg-background px-2 font-mono text-xs disabled:opacity-60 ${problem ? "border-destructive-strong" : "border-input"}`;

export function Field({ label, hint, htmlFor, children }: { label: string; hint?: string; htmlFor?: string; children: ReactNode }) {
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

export const noSpelling = { spellCheck: false, autoCorrect: "off", autoCapitalize: "off" } as const;

/** A typed number as a whole number; none for an empty or unreadable text. */
export const wholeNumber = (text: string): number | undefined => {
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

export function SelectInput({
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
