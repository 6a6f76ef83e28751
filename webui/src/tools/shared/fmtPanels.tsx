// Panels and callouts of the regex and grok testers.
import type { ReactNode } from "react";

export function Panel({ title, children, right }: { title: string; children: ReactNode; right?: ReactNode }) {
  return (
    <section className="flex min-h-0 flex-col rounded-md border border-border">
      <div className="flex h-10 shrink-0 items-center gap-2 border-b border-border bg-pane-header px-2 text-sm">
        <span className="font-semibold">{title}</span>
        <div className="ml-auto flex items-center gap-1">{right}</div>
      </div>
      {children}
    </section>
  );
}

export function Callout({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div role="alert" className="m-2 rounded-md border border-destructive/50 bg-destructive/10 p-2 text-xs">
      <div className="font-medium text-destructive-strong">{title}</div>
      <div className="whitespace-pre-wrap font-mono">{children}</div>
    </div>
  );
}
