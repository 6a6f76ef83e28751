// What the page has to say about opening and the last file action: the open
// error, and a notice (a failure, or what was written, with the way on to the
// JSONL editor after a conversion).
import { openTool } from "../../common/openTool";
import type { Notice } from "./useExplorerDocument";

export function DocumentNotices({ openError, notice, onDismiss }: { openError: string | null; notice: Notice | null; onDismiss: () => void }) {
  return (
    <>
      {openError ? (
        <div role="alert" className="shrink-0 border-b border-destructive/50 bg-destructive/10 px-2 py-1 text-xs text-destructive-strong">
          {openError}
        </div>
      ) : null}
      {notice ? (
        <div
          role={notice.bad ? "alert" : "status"}
          data-testid="notice"
          className={`flex shrink-0 items-center gap-2 border-b px-2 py-1 text-xs ${notice.bad ? "border-destructive/50 bg-destructive/10 text-destructive-strong" : "border-border bg-muted"}`}
        >
          <span>{notice.text}</span>
          {notice.jsonl ? (
            <button
              type="button"
              className="rounded-md border border-border px-2 hover:bg-accent"
              onClick={() => openTool({ tool: "jsonl-editor", source: { kind: "local", path: notice.jsonl?.path ?? "" } })}
            >
              Open {notice.jsonl.lines} rows in JSONL Editor
            </button>
          ) : null}
          <button type="button" className="ml-auto px-1" aria-label="Dismiss" onClick={onDismiss}>
            ×
          </button>
        </div>
      ) : null}
    </>
  );
}
