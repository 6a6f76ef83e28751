// A list of objects edited as a table: one row per item, one column per
// field, with the port protocol column the kinds share.
import { type ManifestPath } from "./manifest";
import { PORT_PROTOCOLS } from "./patterns";
import { useManifest } from "./useManifestModel";
import { useFieldProblem, inputClass, noSpelling, wholeNumber, SelectOption, SelectInput, AddButton, RemoveButton } from "./formControls";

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
        <div className="flex gap-1 text-[0.6875rem] font-medium text-muted-foreground">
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
