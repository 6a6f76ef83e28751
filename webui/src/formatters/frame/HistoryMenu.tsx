import { useEffect, useState } from "react";
import { errorText } from "../../bridge";
import type { HistorySource } from "../../state/useInputHistory";
import type { ListedVersion } from "../../state/textHistory";
import { historyHint, sizeLabel, timeAgo } from "./text";

/** The History button and panel of an input pane. */
export function HistoryMenu({ source, onRestore }: { source: HistorySource; onRestore: (version: ListedVersion) => void }) {
  const [open, setOpen] = useState(false);
  const [state, setState] = useState<{ loading: boolean; error: string | null; versions: ListedVersion[] }>({
    loading: true,
    error: null,
    versions: [],
  });

  const reload = () => {
    setState((s) => ({ ...s, loading: true, error: null }));
    source.list().then(
      (versions) => setState({ loading: false, error: null, versions }),
      (error: unknown) => setState({ loading: false, error: errorText(error), versions: [] }),
    );
  };

  useEffect(() => {
    if (open) reload();
    // Read afresh each time the panel opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  return (
    <div className="relative">
      <button type="button" title="Earlier versions of the document" className="h-7 rounded-md px-2 text-xs hover:bg-accent" onClick={() => setOpen((o) => !o)}>
        History
      </button>
      {open && (
        <div
          role="dialog"
          aria-label="History"
          className="absolute right-0 top-8 z-30 w-80 rounded-md border border-border bg-background p-2 text-xs shadow-lg"
        >
          <div className="font-semibold">History</div>
          <p className="mb-2 text-muted-foreground">{historyHint(source.maxEntries, source.maxChars)}</p>
          {state.loading ? (
            <p>Loading…</p>
          ) : state.error ? (
            <p className="text-destructive-strong">{state.error}</p>
          ) : state.versions.length === 0 ? (
            <p>Nothing yet.</p>
          ) : (
            <ul className="max-h-72 overflow-y-auto">
              {state.versions.map((v) => (
                <li key={v.id} className="flex items-start gap-1 rounded hover:bg-accent">
                  <button
                    type="button"
                    className="min-w-0 flex-1 px-1 py-1 text-left"
                    onClick={() => {
                      setOpen(false);
                      onRestore(v);
                    }}
                  >
                    <div className="flex gap-2">
                      <span className="font-medium">{v.name}</span>
                      <span className="text-muted-foreground">{timeAgo(v.createdAt)}</span>
                      <span className="text-muted-foreground">{sizeLabel(v.size)}</span>
                    </div>
                    <div className="truncate text-muted-foreground">{v.preview}</div>
                  </button>
                  <button
                    type="button"
                    title="Remove from history"
                    aria-label="Remove from history"
                    className="px-1 py-1 hover:text-destructive-strong"
                    onClick={() => void source.remove(v).then(reload, reload)}
                  >
                    ✕
                  </button>
                </li>
              ))}
            </ul>
          )}
          <div className="mt-2 flex justify-end">
            <button type="button" className="text-xs hover:text-destructive-strong" onClick={() => void source.clear().then(reload, reload)}>
              Clear history
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
