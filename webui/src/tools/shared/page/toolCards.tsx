// Cards, notices and copy buttons of the browser-only network, web and
// reference tools: a card is a bar, a body and an optional status line.
import { useState, type ReactNode } from "react";
import { Info, X } from "lucide-react";
import { PaneBar } from "../../../formatters/frame/bars";
import { LiteralInput } from "./literalFields";

export function Card({
  title,
  bar,
  right,
  status,
  children,
  className,
}: {
  title: ReactNode;
  bar?: ReactNode;
  right?: ReactNode;
  status?: ReactNode;
  children: ReactNode;
  className?: string;
}) {
  return (
    <section className={`flex min-h-0 flex-col overflow-hidden rounded-md border border-border bg-background ${className ?? ""}`}>
      <PaneBar title={title} right={right}>
        {bar}
      </PaneBar>
      <div className="min-h-0 flex-1 overflow-auto p-3 text-sm">{children}</div>
      {status !== undefined && (
        <div
          data-testid="card-status"
          className="flex min-h-7 shrink-0 items-center gap-2 border-t border-border bg-workspace-band px-2 py-1 text-xs text-muted-foreground"
        >
          {status}
        </div>
      )}
    </section>
  );
}

/** A dismissible red notice. */
export function Notice({ text, onDismiss }: { text: string; onDismiss: () => void }) {
  return (
    <div role="alert" className="flex items-start gap-2 rounded-md border border-destructive/50 bg-destructive/10 px-3 py-2 text-sm text-destructive-strong">
      <span className="min-w-0 flex-1 whitespace-pre-wrap break-words">{text}</span>
      <button type="button" aria-label="Dismiss" title="Dismiss" className="rounded px-1 hover:bg-destructive/20" onClick={onDismiss}>
        <X aria-hidden="true" className="h-4 w-4" />
      </button>
    </div>
  );
}

export function TextInput(props: Omit<React.InputHTMLAttributes<HTMLInputElement>, "onChange"> & { onValue: (v: string) => void; invalid?: boolean }) {
  const { onValue, invalid, className, ...rest } = props;
  return (
    <LiteralInput
      {...rest}
      onValue={onValue}
      className={`h-8 min-w-0 rounded-md border bg-background px-2 font-mono text-sm ${invalid ? "border-destructive" : "border-border"} ${className ?? ""}`}
    />
  );
}

export function ActionButton({
  children,
  onClick,
  disabled,
  title,
  primary,
}: {
  children: ReactNode;
  onClick: () => void;
  disabled?: boolean;
  title?: string;
  primary?: boolean;
}) {
  return (
    <button
      type="button"
      title={title}
      disabled={disabled}
      onClick={onClick}
      className={`inline-flex h-8 shrink-0 items-center gap-1 rounded-md px-3 text-sm disabled:opacity-40 ${primary ? "bg-brand-teal-fill text-white hover:opacity-90" : "border border-border hover:bg-accent"}`}
    >
      {children}
    </button>
  );
}

/** A question-mark button with a pop-over of help. */
export function HelpPopover({ label, children }: { label: string; children: ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <span className="relative inline-flex">
      <button
        type="button"
        aria-label={label}
        title={label}
        aria-expanded={open}
        className="inline-flex h-6 w-6 items-center justify-center rounded-full hover:bg-accent"
        onClick={() => setOpen((o) => !o)}
      >
        <Info aria-hidden="true" className="h-3.5 w-3.5" />
      </button>
      {open && (
        <div
          role="dialog"
          aria-label={label}
          className="absolute left-0 top-7 z-40 max-h-[70vh] w-[28rem] overflow-auto rounded-md border border-border bg-background p-3 text-xs font-normal shadow-lg"
        >
          {children}
        </div>
      )}
    </span>
  );
}
