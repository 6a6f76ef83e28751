// The status line, notices and parse error of a large document opened by the
// back end; the document's own view is the children, shown once it is ready.
import type { ReactNode } from "react";
import type { DocStatus } from "./explorerClient";
import { EDITOR_LIMIT, caretOffset, isWorking, phaseLabel, seconds, sizeLabel } from "./explorerLogic";

const READ_ONLY_TIP = "The file is read from disk and never loaded whole, so it is read-only here. Strict JSON only (no comments or JSON5).";

export function LargeView({
  status,
  banner,
  explained,
  onExplained,
  children,
}: {
  status: DocStatus | null;
  banner: string | null;
  explained: boolean;
  onExplained: () => void;
  children: ReactNode;
}) {
  const working = !status || isWorking(status.phase);
  const validation = status?.validation ?? null;
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div data-testid="status-line" className="flex shrink-0 items-center gap-3 border-b border-border px-2 py-1 text-xs">
        {status && working ? <Progress status={status} /> : null}
        {status && !working ? (
          <>
            {status.phase === "cancelled" ? (
              <span>Cancelled</span>
            ) : validation?.valid ? (
              <span title={`Checked in ${seconds(validation.elapsedMs)}s`}>Valid JSON</span>
            ) : validation ? (
              <span className="text-destructive-strong">1 problem</span>
            ) : null}
            <span title={READ_ONLY_TIP}>Large file, read-only</span>
            {validation?.topLevel ? <span>{validation.topLevel}</span> : null}
            {status.size ? <span>{sizeLabel(status.size)}</span> : null}
            {status.output ? (
              <span data-testid="output-summary">
                {status.output.lines} lines, formatted in {seconds(status.output.elapsedMs)}s
              </span>
            ) : null}
          </>
        ) : null}
      </div>
      {banner || (status?.phase === "error" && !status.output && status.error) ? (
        <div role="alert" className="shrink-0 border-b border-destructive/50 bg-destructive/10 px-2 py-1 text-xs text-destructive-strong">
          {banner ?? status?.error}
        </div>
      ) : null}
      {status && !explained && status.size > EDITOR_LIMIT ? (
        <div className="flex shrink-0 items-start gap-2 border-b border-border bg-muted px-2 py-1 text-xs">
          <span>
            This file is {sizeLabel(status.size)}, more than the editor holds ({sizeLabel(EDITOR_LIMIT)}), so it is read from disk instead of loaded: you can
            browse, search, inspect any part, reformat and save it. To edit or query part of it, click a line and choose Open in editor.
          </span>
          <button type="button" className="ml-auto px-1" aria-label="Dismiss" onClick={onExplained}>
            ×
          </button>
        </div>
      ) : null}
      {working ? (
        <p className="p-4 text-sm text-muted-foreground">The document appears when formatting finishes.</p>
      ) : status?.phase === "invalid" && validation?.error ? (
        <ParseError error={validation.error} />
      ) : status?.output ? (
        children
      ) : status?.phase !== "error" || status.error === null ? (
        <p className="p-4 text-sm text-muted-foreground">No output.</p>
      ) : null}
    </div>
  );
}

function Progress({ status }: { status: DocStatus }) {
  const total = status.bytesTotal;
  const share = total > 0 ? Math.min(1, status.bytesDone / total) : 0;
  return (
    <>
      <span data-testid="phase">{phaseLabel(status.phase)}…</span>
      <span className="relative h-1.5 w-40 overflow-hidden rounded bg-muted" role="progressbar" aria-valuenow={Math.round(share * 100)}>
        <span
          className={`absolute inset-y-0 left-0 bg-brand-teal ${total === 0 ? "w-1/3 animate-pulse" : ""}`}
          style={total > 0 ? { width: `${share * 100}%` } : undefined}
        />
      </span>
      <span>{total > 0 ? `${sizeLabel(status.bytesDone)} / ${sizeLabel(total)}` : sizeLabel(status.bytesDone)}</span>
    </>
  );
}

function ParseError({ error }: { error: NonNullable<NonNullable<DocStatus["validation"]>["error"]> }) {
  return (
    <div data-testid="parse-error" className="overflow-auto p-3 text-xs">
      <div className="font-medium">
        Line {error.line}, column {error.column}
      </div>
      <div className="mb-2">{error.message}</div>
      <pre className="font-mono">
        {(error.context ?? []).map((c) => {
          const lead = c.startColumn > 1 ? "…" : "";
          const shown = `${lead}${c.text}${c.clippedAfter > 0 ? "…" : ""}`;
          return (
            <span key={c.line}>
              {String(c.line).padStart(8)} {shown}
              {"\n"}
              {c.line === error.line ? `${" ".repeat(9 + caretOffset(error.column, c.startColumn))}^\n` : ""}
            </span>
          );
        })}
      </pre>
      <p className="text-muted-foreground">Fix the file in your editor and open it again. Large files are read-only here.</p>
    </div>
  );
}
