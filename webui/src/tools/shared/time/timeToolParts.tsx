// Pieces shared by the time tools (cron parser, date and time converter,
// world clock): a titled panel with a pane bar and a status line, and a copy
// with a toast.
import type { ReactNode } from "react";
import { clipboard } from "../../../bridge";
import { PaneBar } from "../../../formatters/frame/bars";
import { toast } from "../../../common/toast";

export function TimePanel({
  title,
  controls,
  right,
  status,
  children,
  className,
  testId,
}: {
  title: ReactNode;
  controls?: ReactNode;
  right?: ReactNode;
  status?: ReactNode;
  children: ReactNode;
  className?: string;
  testId?: string;
}) {
  return (
    <section data-testid={testId} className={`flex min-h-0 min-w-0 flex-col rounded-md border border-border ${className ?? ""}`}>
      <PaneBar title={title} right={right}>
        {controls}
      </PaneBar>
      <div className="min-h-0 flex-1">{children}</div>
      {status !== undefined && (
        <div
          data-testid={testId ? `${testId}-status` : undefined}
          className="flex min-h-7 shrink-0 items-center gap-2 border-t border-border bg-workspace-band px-2 py-1 text-xs text-muted-foreground"
        >
          {status}
        </div>
      )}
    </section>
  );
}

export function copyText(text: string, what = "Copied to clipboard"): void {
  clipboard
    .writeText(text)
    .then(() => toast({ title: what }))
    .catch((error: unknown) =>
      toast({
        title: "Could not copy",
        description: String(error),
        variant: "destructive",
      }),
    );
}
