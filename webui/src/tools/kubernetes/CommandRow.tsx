// One copyable command: a copy button, the coloured command, its label or
// description, and a badge for commands that change the cluster.
import { useCallback, useState, type ReactNode } from "react";
import { Check, Copy } from "lucide-react";
import { ShellCommand } from "./ShellCommand";
import { useCopied } from "../../common/useCopied";

export function DangerBadge() {
  return (
    <span
      title="Creates, changes or deletes something in the cluster"
      className="shrink-0 rounded bg-destructive/15 px-1.5 py-0.5 text-[0.625rem] font-medium text-destructive-strong"
    >
      changes the cluster
    </span>
  );
}

export function CopyCommandButton({ text }: { text: string }) {
  const [copied, copy] = useCopied();
  return (
    <button
      type="button"
      title="Copy the command"
      aria-label="Copy the command"
      className="inline-flex h-6 w-6 shrink-0 items-center justify-center rounded text-muted-foreground hover:bg-accent hover:text-foreground"
      onClick={() => void copy(text).catch(() => undefined)}
    >
      {copied ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
    </button>
  );
}

export function CommandRow({ shown, copy, children, danger }: { shown: string; copy: string; children: ReactNode; danger?: boolean }) {
  return (
    <div data-command-row className="flex gap-2 border-b border-border/60 px-2 py-1.5 last:border-b-0">
      <CopyCommandButton text={copy} />
      <div className="min-w-0 flex-1">
        <ShellCommand command={shown} />
        <div className="mt-0.5 flex min-w-0 items-center gap-2 text-xs text-muted-foreground">
          <div className="min-w-0 flex-1">{children}</div>
          {danger && <DangerBadge />}
        </div>
      </div>
    </div>
  );
}

/** A collapsible section with a title, a note or summary, and optional buttons on the right. */
export function Section({
  title,
  note,
  summary,
  open,
  onToggle,
  right,
  problem,
  children,
}: {
  title: ReactNode;
  note?: ReactNode;
  summary?: ReactNode;
  open: boolean;
  onToggle: () => void;
  right?: ReactNode;
  problem?: boolean;
  children: ReactNode;
}) {
  return (
    <section className="rounded-md border border-border">
      <div className="flex items-center gap-2 bg-pane-header px-2 py-1.5">
        <button type="button" aria-expanded={open} className="flex min-w-0 flex-1 items-center gap-2 text-left text-sm" onClick={onToggle}>
          <span aria-hidden="true" className="w-3 text-xs text-muted-foreground">
            {open ? "▾" : "▸"}
          </span>
          <span className="font-semibold">{title}</span>
          {problem && <span title="Has a problem" aria-label="Has a problem" className="inline-block h-2 w-2 rounded-full bg-destructive-strong" />}
          {note && <span className="min-w-0 text-xs text-muted-foreground">{note}</span>}
          {!open && summary && <span className="ml-auto truncate text-xs text-muted-foreground">{summary}</span>}
        </button>
        {right && <div className="flex shrink-0 items-center gap-1">{right}</div>}
      </div>
      {open && <div>{children}</div>}
    </section>
  );
}

/** Which sections of a list the user has closed (all start open). */
export function useClosedSections(): [(title: string) => boolean, (title: string) => void] {
  const [closed, setClosed] = useState<ReadonlySet<string>>(new Set());
  const toggle = useCallback(
    (title: string) =>
      setClosed((old) => {
        const next = new Set(old);
        if (next.has(title)) next.delete(title);
        else next.add(title);
        return next;
      }),
    [],
  );
  return [(title) => closed.has(title), toggle];
}

/** A small "?" whose tooltip explains a control. */
export function Hint({ text }: { text: string }) {
  return (
    <span
      className="inline-flex h-3.5 w-3.5 cursor-help items-center justify-center rounded-full border border-muted-foreground text-[0.5625rem] leading-none text-muted-foreground"
      title={text}
      aria-label={text}
    >
      ?
    </span>
  );
}
