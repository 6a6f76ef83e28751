// The MCP Server page's activity card: every tool call of AI clients and
// terminal programs, newest first, each opening to its details.
import { useMemo, useState } from "react";
import { errorText } from "../../bridge";
import { useMcp } from "../../mcp";
import { ActionButton, Card, Notice } from "../shared/page/toolCards";
import { entryDetails, entryTime } from "./mcpServer";

export function ActivityCard() {
  const { log, clearLog } = useMcp();
  const [open, setOpen] = useState<number | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const newestFirst = useMemo(() => log.map((entry, index) => ({ entry, index })).reverse(), [log]);
  return (
    <Card
      title="Activity"
      className="max-h-[48rem]"
      right={
        <ActionButton
          disabled={log.length === 0}
          onClick={() => {
            setFailure(null);
            clearLog().catch((e: unknown) => setFailure(errorText(e)));
          }}
        >
          Clear
        </ActionButton>
      }
      status={<span>{log.length === 1 ? "1 entry" : `${log.length} entries`}</span>}
    >
      {failure && <Notice text={failure} onDismiss={() => setFailure(null)} />}
      {log.length === 0 ? (
        <p className="text-muted-foreground">Every tool call of AI clients and terminal programs, and every answer you give, is recorded here.</p>
      ) : (
        <ul data-testid="mcp-activity" className="flex flex-col divide-y divide-border">
          {newestFirst.map(({ entry, index }) => (
            <li key={`${index}-${entry.atMs}`} data-activity-tool={entry.tool} className="py-1">
              <button
                type="button"
                aria-expanded={open === index}
                className="flex w-full flex-wrap items-baseline gap-x-2 rounded text-left hover:bg-accent"
                onClick={() => setOpen(open === index ? null : index)}
              >
                <span className="font-mono text-xs text-muted-foreground">{entryTime(entry.atMs)}</span>
                <span className="font-mono text-xs font-semibold">{entry.tool}</span>
                <span className={`text-xs ${entry.ok ? "text-emerald-700 dark:text-emerald-400" : "text-destructive-strong"}`}>
                  {entry.ok ? "✓" : "✗"} {entry.detail}
                </span>
                <span className="w-full min-w-0 break-words">{entry.summary}</span>
              </button>
              {open === index && (
                <dl data-testid="mcp-activity-details" className="mt-1 grid grid-cols-[max-content_1fr] gap-x-3 gap-y-1 rounded bg-muted p-2 text-xs">
                  {entryDetails(entry).map(([label, value]) => (
                    <div key={label} className="contents">
                      <dt className="font-medium text-muted-foreground">{label}</dt>
                      <dd className="min-w-0 whitespace-pre-wrap break-words font-mono">{value}</dd>
                    </div>
                  ))}
                </dl>
              )}
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}
