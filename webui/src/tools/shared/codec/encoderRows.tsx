// Pieces of the encoder, converter and generator pages: labelled result rows
// with a copy button, a plain text area and the samples menu with Clear.
import type { ReactNode } from "react";
import { clipboard } from "../../../bridge";
import { SamplesMenu, SmallButton } from "../fmt/fmtPanels";
import { LiteralTextArea } from "../page/literalFields";
import { CopyButton } from "../../../common/CopyButton";

/** Copies text to the clipboard; false when that failed. */
export async function copyText(text: string): Promise<boolean> {
  try {
    await clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

/** A result row: label, value (selectable, monospaced), hint and copy button. */
export function ValueRow({
  label,
  value,
  hint,
  hintError,
  children,
}: {
  label: string;
  value: string;
  hint?: ReactNode;
  hintError?: boolean;
  children?: ReactNode;
}) {
  return (
    <div data-row={label} className="flex items-start gap-2 border-b border-border px-2 py-1.5 last:border-b-0">
      <div className="w-40 shrink-0 pt-1 text-xs font-medium">{label}</div>
      <div className="min-w-0 flex-1">
        <div data-value className="min-h-5 whitespace-pre-wrap break-all font-mono text-xs select-text">
          {value}
        </div>
        {hint && <div className={`text-[11px] ${hintError ? "text-destructive-strong" : "text-muted-foreground"}`}>{hint}</div>}
      </div>
      {children}
      <CopyButton text={value} title={`Copy ${label}`} />
    </div>
  );
}

/** A multi-line text field with no spelling help. */
export function PlainTextArea({
  label,
  value,
  onValue,
  placeholder,
  rows = 6,
}: {
  label: string;
  value: string;
  onValue: (text: string) => void;
  placeholder?: string;
  rows?: number;
}) {
  return (
    <LiteralTextArea
      aria-label={label}
      placeholder={placeholder}
      value={value}
      rows={rows}
      onValue={onValue}
      className="min-h-24 resize-y bg-background p-2 font-mono text-xs outline-none"
    />
  );
}

/** The Samples menu and Clear button of an input panel. */
export function SamplesAndClear<S extends { name: string; note: string; badge?: string }>({
  samples,
  onChoose,
  clearTitle,
  canClear,
  onClear,
}: {
  samples: readonly S[];
  onChoose: (sample: S) => void;
  clearTitle: string;
  canClear: boolean;
  onClear: () => void;
}) {
  return (
    <>
      <SamplesMenu samples={samples} onChoose={onChoose} />
      <SmallButton title={clearTitle} disabled={!canClear} onClick={onClear}>
        Clear
      </SmallButton>
    </>
  );
}
