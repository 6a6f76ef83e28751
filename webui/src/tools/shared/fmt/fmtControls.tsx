// Small controls of the formatter and tester pages: a titled select, the
// Options popover with its changed count, and the storage badge.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { textSize, WEB_STORAGE_LIMIT } from "../../../state/persistentStorage";
import { sizeLabel } from "../../../formatters/frame/text";

export function FmtSelect<T extends string>({
  value,
  onChange,
  options,
  title,
  label,
  disabled,
}: {
  disabled?: boolean;
  value: T;
  onChange: (value: T) => void;
  options: readonly { value: T; label: string }[];
  title: string;
  label?: string;
}) {
  return (
    <label className="inline-flex min-w-0 items-center gap-1 text-xs">
      {label && <span className="shrink-0">{label}</span>}
      <select
        title={title}
        aria-label={label ?? title}
        value={value}
        disabled={disabled}
        onChange={(e) => onChange(e.target.value as T)}
        className="h-7 min-w-0 max-w-full rounded-md border border-border bg-background px-1 text-xs"
      >
        {options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    </label>
  );
}

/** "Options", with a badge counting the options that differ from their defaults. */
export function OptionsButton({ changed, expanded, onClick }: { changed: number; expanded?: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      title={changed > 0 ? `Options (${changed} changed)` : "Options"}
      aria-expanded={expanded}
      className="inline-flex h-7 items-center gap-1 rounded-md px-2 text-xs hover:bg-accent"
      onClick={onClick}
    >
      Options
      {changed > 0 && <span className="rounded-full bg-brand-teal-fill px-1.5 text-[0.625rem] text-white">{changed}</span>}
    </button>
  );
}

/** The "Options" button with its panel with Reset; a click outside closes the panel. */
export function OptionsPopover({ changed, onReset, children }: { changed: number; onReset: () => void; children: ReactNode }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const close = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", close);
    return () => document.removeEventListener("mousedown", close);
  }, [open]);
  return (
    <div ref={box} className="relative">
      <OptionsButton changed={changed} expanded={open} onClick={() => setOpen((o) => !o)} />
      {open && (
        <div
          role="dialog"
          aria-label="Options"
          className="absolute left-0 top-8 z-30 flex w-72 flex-col gap-2 rounded-md border border-border bg-background p-3 text-xs shadow-lg"
        >
          {children}
          <div className="flex justify-end">
            <button type="button" disabled={changed === 0} className="text-xs text-brand-teal-strong disabled:opacity-40" onClick={onReset}>
              Reset
            </button>
          </div>
        </div>
      )}
    </div>
  );
}

export function FmtCheckbox({
  checked,
  onChange,
  label,
  hint,
  disabled,
}: {
  checked: boolean;
  onChange: (on: boolean) => void;
  label: string;
  hint?: string;
  disabled?: boolean;
}) {
  return (
    <label className={`flex items-center gap-2 ${disabled ? "opacity-50" : ""}`}>
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      <span>{label}</span>
      {hint && <span className="text-muted-foreground">{hint}</span>}
    </label>
  );
}

/** The size the two-tier store counts for a persisted input (its JSON text). */
export function storedInputSize(input: string): number {
  return textSize(JSON.stringify(input));
}

/** For 3 seconds after the stored size changes: which store took the input. */
export function StorageBadge({ size }: { size: number | null }) {
  const [shown, setShown] = useState(false);
  const first = useRef(true);
  useEffect(() => {
    if (first.current || size === null) {
      first.current = false;
      return;
    }
    setShown(true);
    const timer = setTimeout(() => setShown(false), 3000);
    return () => clearTimeout(timer);
  }, [size]);
  if (!shown || size === null) return null;
  const large = size > WEB_STORAGE_LIMIT;
  const title = large ? `Large Data Storage\nSaved to IndexedDB (${sizeLabel(size)})` : `Fast Storage\nSaved to localStorage (${sizeLabel(size)})`;
  return (
    <span title={title} data-testid="storage-badge" className="inline-flex h-5 items-center gap-1 rounded bg-muted px-1 text-[0.625rem] text-muted-foreground">
      {large ? <>🗄 {sizeLabel(size)}</> : <span className="inline-block h-2 w-2 rounded-full bg-brand-teal" />}
    </span>
  );
}
