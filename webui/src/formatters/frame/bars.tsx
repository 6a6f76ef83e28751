// Bars and boxes of the formatter panes.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { linesLabel, sizeLabel, utf8Length } from "./text";

/** Whether the bar's content overflows, so its buttons drop their text labels. */
function useOverflow<T extends HTMLElement>(): [React.RefObject<T | null>, boolean] {
  const ref = useRef<T>(null);
  const [tight, setTight] = useState(false);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const check = () => {
      // Measure on one line with labels shown; hide them only when they do
      // not fit. What still does not fit then wraps to a second line.
      el.dataset.tight = "false";
      el.dataset.measuring = "true";
      const over = el.scrollWidth > el.clientWidth + 1;
      delete el.dataset.measuring;
      el.dataset.tight = String(over);
      setTight(over);
    };
    const observer = new ResizeObserver(check);
    observer.observe(el);
    check();
    return () => observer.disconnect();
  }, []);
  return [ref, tight];
}

export function PaneBar({ title, children, right }: { title?: ReactNode; children?: ReactNode; right?: ReactNode }) {
  const [ref, tight] = useOverflow<HTMLDivElement>();
  return (
    <div
      ref={ref}
      data-tight={tight}
      className="pane-bar group/bar flex min-h-10 shrink-0 flex-wrap items-center gap-x-2 gap-y-1 border-b border-border bg-pane-header px-2 py-1 text-sm text-pane-header-text data-[measuring=true]:flex-nowrap"
    >
      {title !== undefined && <span className="min-w-0 max-w-full shrink-0 font-semibold">{title}</span>}
      {title !== undefined && children && <span className="h-4 w-px shrink-0 bg-border" />}
      <div className="flex min-w-0 max-w-full flex-wrap items-center gap-1 group-data-[measuring=true]/bar:shrink-0 group-data-[measuring=true]/bar:flex-nowrap">
        {children}
      </div>
      {right && (
        <div className="ml-auto flex min-w-0 max-w-full flex-wrap items-center justify-end gap-1 group-data-[measuring=true]/bar:shrink-0 group-data-[measuring=true]/bar:flex-nowrap">
          {right}
        </div>
      )}
    </div>
  );
}

/** A bar button: its text label hides when its bar is too narrow, the icon stays. */
export function BarButton({
  icon,
  label,
  title,
  onClick,
  disabled,
  pressed,
}: {
  icon: ReactNode;
  label: string;
  title?: string;
  onClick?: () => void;
  disabled?: boolean;
  pressed?: boolean;
}) {
  return (
    <button
      type="button"
      title={title ?? label}
      aria-label={title ?? label}
      aria-pressed={pressed}
      disabled={disabled}
      onClick={onClick}
      className={`inline-flex h-7 items-center gap-1 rounded-md px-2 text-xs hover:bg-accent disabled:opacity-40 ${pressed ? "bg-brand-teal/20 text-brand-teal-strong" : ""}`}
    >
      {icon !== "" && <span aria-hidden="true">{icon}</span>}
      {/* A tight bar shows the icon alone; a button without one keeps its label. */}
      <span className={icon === "" ? "" : "group-data-[tight=true]/bar:hidden"}>{label}</span>
    </button>
  );
}

/** A pane's status line: it grows to hold a message of several lines (a failed save's path) rather than cut it off. */
export function StatusBar({ text, children }: { text: string; children?: ReactNode }) {
  return (
    <div
      data-status-line
      className="flex min-h-7 shrink-0 items-center gap-3 border-t border-border bg-workspace-band px-2 py-1 text-xs tabular-nums text-muted-foreground"
    >
      <span>{sizeLabel(utf8Length(text))}</span>
      <span>{linesLabel(text)}</span>
      {children}
    </div>
  );
}

export function ErrorBox({ title, message, actions }: { title: string; message: string; actions?: ReactNode }) {
  return (
    <div role="alert" className="m-2 flex gap-2 rounded-md border border-destructive/50 bg-destructive/10 p-3 text-sm">
      <span aria-hidden="true" className="text-destructive-strong">
        ⚠
      </span>
      <div className="min-w-0">
        <div className="font-medium text-destructive-strong">{title}</div>
        <pre className="whitespace-pre-wrap break-words font-mono text-xs">{message}</pre>
        {actions && <div className="mt-2 flex gap-2">{actions}</div>}
      </div>
    </div>
  );
}
