// The segmented switch of the tool pages and the settings: a row of mutually
// exclusive buttons.
import type { ReactNode } from "react";

/** A value a segment stands for: a word, a number or on/off. */
export type SegmentValue = string | number | boolean;

export interface SegmentOption<T extends SegmentValue> {
  value: T;
  /** Text, or text with an icon. */
  label: ReactNode;
  title?: string;
}

/**
 * A row of mutually exclusive buttons. `compact` gives the lower buttons of a
 * pane bar; `wrap` lets a long row run onto several lines; `tabs` makes them
 * the tabs of the view beneath instead of a choice of value.
 */
export function Segmented<T extends SegmentValue>({
  label,
  value,
  options,
  onChange,
  disabled,
  compact,
  wrap,
  tabs,
}: {
  label: string;
  value: T;
  options: readonly SegmentOption<T>[];
  onChange: (value: T) => void;
  disabled?: boolean;
  compact?: boolean;
  wrap?: boolean;
  tabs?: boolean;
}) {
  return (
    <div
      role={tabs ? "tablist" : "radiogroup"}
      aria-label={label}
      className={`inline-flex ${wrap ? "flex-wrap" : "shrink-0"} rounded-md border border-border text-xs ${disabled ? "opacity-50" : ""}`}
    >
      {options.map((o) => (
        <button
          key={String(o.value)}
          type="button"
          role={tabs ? "tab" : "radio"}
          aria-checked={tabs ? undefined : value === o.value}
          aria-selected={tabs ? value === o.value : undefined}
          title={o.title}
          disabled={disabled}
          className={`${compact ? "h-6" : "h-7"} whitespace-nowrap px-2 ${value === o.value ? "bg-brand-teal/20 text-brand-teal-strong" : "hover:bg-accent"}`}
          onClick={() => onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}
