// Small controls the JSON family of pages share: option popover, selects,
// the JSONPath pane switch, the busy spinner, and the hook that keeps only
// the latest run's result.
import { useMemo, useRef, useState, type ReactNode } from "react";
import { BarButton } from "../../../formatters/frame/bars";
import { OptionsButton } from "../fmt/fmtControls";

export function Spinner() {
  return <span aria-hidden="true" className="inline-block h-3 w-3 animate-spin rounded-full border-2 border-current border-t-transparent" />;
}

/** The output bar's switch for the JSONPath pane under the output. */
export function JsonPathToggle({ shown, onShown }: { shown: boolean; onShown: (shown: boolean) => void }) {
  return (
    <BarButton
      icon="$"
      label="JSONPath"
      title={shown ? "Hide the JSONPath pane" : "Query the document with JSONPath, under the output"}
      pressed={shown}
      onClick={() => onShown(!shown)}
    />
  );
}

export function BarSelect<T extends string>({
  value,
  options,
  title,
  onChange,
}: {
  value: T;
  options: readonly (readonly [T, string])[];
  title: string;
  onChange: (value: T) => void;
}) {
  return (
    <select
      title={title}
      aria-label={title}
      value={value}
      onChange={(e) => onChange(e.target.value as T)}
      className="h-7 rounded-md border border-input bg-background px-1 text-xs"
    >
      {options.map(([v, label]) => (
        <option key={v} value={v}>
          {label}
        </option>
      ))}
    </select>
  );
}

/** "Options" with a badge counting the options that differ from their defaults, and Reset. */
export function OptionsPopover({ changed, onReset, children }: { changed: number; onReset: () => void; children: ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="relative">
      <OptionsButton changed={changed} onClick={() => setOpen((o) => !o)} />
      {open && (
        <div
          role="dialog"
          aria-label="Options"
          className="absolute right-0 top-8 z-30 w-64 rounded-md border border-border bg-background p-3 text-xs shadow-lg"
        >
          {children}
          <div className="mt-2 flex justify-end">
            <button type="button" disabled={changed === 0} onClick={onReset} className="text-xs underline disabled:opacity-40">
              Reset
            </button>
          </div>
        </div>
      )}
    </div>
  );
}

/** Run ids: a result is shown only when it answers the latest run. */
export function useLatestRun(): { next: () => number; isLatest: (id: number) => boolean } {
  const latest = useRef(0);
  // One object for the page's life, so effects that depend on it do not rerun.
  return useMemo(() => ({ next: () => ++latest.current, isLatest: (id: number) => id === latest.current }), []);
}

export function problemsLabel(n: number): string {
  return `${n.toLocaleString("en-US")} ${n === 1 ? "problem" : "problems"}`;
}
