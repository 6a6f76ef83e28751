// A card of the random generator (its presets, settings and the batch of
// values, masked until shown) and the cards' slider and text settings.
import { type ReactNode } from "react";
import { FmtSelect } from "../shared/fmt/fmtControls";
import { CodeField } from "../shared/fmt/fmtPanels";
import { maskValue, presetName, type Preset } from "./passwords";

/** How many values a card makes at a time. */
export const BATCH = 8;
const STATUS = "Made on this computer · never saved · a copied value is masked and leaves the clipboard after 30 s";

interface RowsProps {
  values: string[];
  masked: ReadonlySet<string>;
  lastCopied: string | null;
  onToggle: (value: string) => void;
  onCopy: (value: string) => void;
}

export function ResultRows({ values, masked, lastCopied, onToggle, onCopy }: RowsProps) {
  return (
    <ol className="flex flex-col rounded-md border border-border">
      {Array.from({ length: BATCH }, (_, i) => {
        const value = values[i];
        if (value === undefined)
          return (
            <li key={i} className="flex h-8 items-center border-b border-border px-2 font-mono text-xs text-muted-foreground last:border-b-0">
              —
            </li>
          );
        const hidden = masked.has(value);
        const last = value === lastCopied;
        return (
          <li key={i} data-result={i} className={`flex h-8 items-center gap-2 border-b border-border px-2 last:border-b-0 ${last ? "bg-brand-teal/15" : ""}`}>
            <span
              data-value
              title={hidden ? "Masked: click the eye to show it" : undefined}
              className={`min-w-0 flex-1 truncate font-mono text-xs ${hidden ? "" : "select-text"}`}
            >
              {hidden ? maskValue(value) : value}
            </span>
            <span className="text-[0.6875rem] tabular-nums text-muted-foreground">{Array.from(value).length}</span>
            <button type="button" className="h-6 rounded px-1.5 text-xs hover:bg-accent" onClick={() => onToggle(value)}>
              {hidden ? "Show" : "Hide"}
            </button>
            <button
              type="button"
              title={last ? "Copied last. Copy again" : "Copy"}
              aria-label={last ? "Copied last. Copy again" : "Copy"}
              className="h-6 rounded px-1.5 text-xs hover:bg-accent"
              onClick={() => onCopy(value)}
            >
              {last ? "Copied last. Copy again" : "Copy"}
            </button>
          </li>
        );
      })}
    </ol>
  );
}

export function Card<T extends object>({
  title,
  presets,
  spec,
  onPreset,
  onGenerate,
  canGenerate,
  onReset,
  total,
  children,
  meter,
  rows,
}: {
  title: string;
  presets: readonly Preset<T>[];
  spec: T;
  onPreset: (preset: Preset<T>) => void;
  onGenerate: () => void;
  canGenerate: boolean;
  onReset: () => void;
  total: string;
  children: ReactNode;
  meter: ReactNode;
  rows: ReactNode;
}) {
  const current = presetName(presets, spec);
  return (
    <section aria-label={title} className="flex min-w-0 flex-col gap-3 rounded-md border border-border p-3">
      <div className="flex flex-wrap items-center gap-2">
        <h2 className="text-sm font-semibold">{title}</h2>
        <div className="ml-auto flex flex-wrap items-center gap-1">
          <FmtSelect
            title={presets.find((p) => p.name === current)?.note ?? "Presets"}
            label="Preset"
            value={current}
            options={[...presets.map((p) => ({ value: p.name, label: p.name })), ...(current === "Custom" ? [{ value: "Custom", label: "Custom" }] : [])]}
            onChange={(name) => {
              const preset = presets.find((p) => p.name === name);
              if (preset) onPreset(preset);
            }}
          />
          <button type="button" title="Default settings, generated values cleared" className="h-7 rounded-md px-2 text-xs hover:bg-accent" onClick={onReset}>
            Reset
          </button>
        </div>
      </div>
      <div className="flex flex-col gap-2 text-xs">{children}</div>
      <div className="flex items-center gap-3">
        <button
          type="button"
          title="Make new values"
          disabled={!canGenerate}
          className="h-8 rounded-md bg-brand-fill px-3 text-xs font-medium text-white disabled:opacity-40"
          onClick={onGenerate}
        >
          Generate
        </button>
        <span className="text-xs text-muted-foreground">{total}</span>
      </div>
      {meter}
      {rows}
      <p className="text-[0.6875rem] text-muted-foreground">{STATUS}</p>
    </section>
  );
}

export function Slider({ label, value, min, max, onChange }: { label: string; value: number; min: number; max: number; onChange: (n: number) => void }) {
  return (
    <label className="flex items-center gap-2">
      <span className="w-28 shrink-0">{label}</span>
      <input
        type="range"
        aria-label={label.replace(/: .*/, "")}
        min={min}
        max={max}
        step={1}
        value={value}
        onChange={(e) => onChange(Number(e.target.value))}
        className="flex-1"
      />
    </label>
  );
}

export function TextSetting({
  label,
  value,
  onChange,
  placeholder,
  title,
  disabled,
}: {
  label: string;
  value: string;
  onChange: (v: string) => void;
  placeholder?: string;
  title: string;
  disabled: boolean;
}) {
  return (
    <label className="flex items-center gap-2" title={title}>
      <span className="w-28 shrink-0">{label}</span>
      <CodeField
        aria-label={label}
        value={value}
        placeholder={placeholder}
        disabled={disabled}
        onValue={onChange}
        className="h-7 min-w-0 flex-1 text-xs disabled:opacity-50"
      />
    </label>
  );
}
