// Pieces of the encoder, converter and generator pages: labelled result rows
// with a copy button, a plain text area and the samples menu with Clear.
import { useLayoutEffect, useRef, type ReactNode } from "react";
import { clipboard } from "../../../bridge";
import { SamplesMenu, SmallButton } from "../fmt/fmtPanels";
import { LiteralTextArea, withinLimit } from "../page/literalFields";
import { LongText } from "../page/LongText";
import { editShown, replaceShown, shownText } from "../../../formatters/frame/lineBreaks";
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
        <div data-value>
          <LongText text={value} label={label} className="min-h-5 whitespace-pre-wrap break-all font-mono text-xs select-text" />
        </div>
        {hint && <div className={`text-[0.6875rem] ${hintError ? "text-destructive-strong" : "text-muted-foreground"}`}>{hint}</div>}
      </div>
      {children}
      <CopyButton text={value} title={`Copy ${label}`} />
    </div>
  );
}

/**
 * A multi-line text field with no spelling help for texts whose bytes
 * matter: a CR LF or a lone CR stays in the value as pasted or set, though
 * the field shows it as a line break.
 */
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
  const field = useRef<HTMLTextAreaElement>(null);
  const caret = useRef<number | null>(null);
  useLayoutEffect(() => {
    const at = caret.current;
    caret.current = null;
    if (at !== null && field.current) field.current.setSelectionRange(at, at);
  });
  return (
    <LiteralTextArea
      ref={field}
      aria-label={label}
      placeholder={placeholder}
      value={shownText(value)}
      rows={rows}
      onValue={(shown) => onValue(editShown(value, shown))}
      onPaste={(e) => {
        const pasted = e.clipboardData.getData("text/plain");
        if (!pasted.includes("\r")) return;
        e.preventDefault();
        const { selectionStart, selectionEnd } = e.currentTarget;
        caret.current = selectionStart + shownText(pasted).length;
        withinLimit(replaceShown(value, selectionStart, selectionEnd, pasted), onValue);
      }}
      className="min-h-24 resize-y bg-background p-2 font-mono text-xs"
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
