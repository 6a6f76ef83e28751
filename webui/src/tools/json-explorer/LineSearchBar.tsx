// Go to line and find in an open large document, with the hit count and
// the steps to the previous and next hit.
import { readyLines } from "./explorerLogic";
import type { DocStatus } from "./explorerClient";
import type { Inspector } from "./useInspector";
import type { LineSearch } from "./useLineSearch";

export function LineSearchBar({
  status,
  search,
  inspector,
  goToText,
  setGoToText,
}: {
  status: DocStatus | null;
  search: LineSearch;
  inspector: Inspector;
  goToText: string;
  setGoToText: (text: string) => void;
}) {
  const { query, setQuery, hits, stepHit } = search;
  const lines = readyLines(status);
  return (
    <div className="ml-auto flex items-center gap-1">
      <input
        aria-label="Go to line"
        placeholder="Go to line"
        className="h-7 w-24 rounded-md border border-border bg-background px-1"
        value={goToText}
        onChange={(event) => setGoToText(event.target.value)}
        onKeyDown={(event) => {
          const n = Number(goToText);
          if (event.key === "Enter" && Number.isInteger(n) && n >= 1) inspector.jump(Math.min(n, lines) - 1);
        }}
      />
      <input
        aria-label="Find in JSON"
        placeholder="Find in JSON…"
        className="h-7 w-48 rounded-md border border-border bg-background px-1"
        value={query}
        onChange={(event) => setQuery(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter") stepHit(event.shiftKey ? -1 : 1);
        }}
      />
      <span data-testid="hit-count" className="w-16 text-muted-foreground">
        {hits ? `${hits.list.length ? hits.at + 1 : 0} / ${hits.total}` : ""}
      </span>
      <button type="button" className="h-7 rounded-md px-2 hover:bg-accent" aria-label="Previous hit" onClick={() => stepHit(-1)}>
        ↑
      </button>
      <button type="button" className="h-7 rounded-md px-2 hover:bg-accent" aria-label="Next hit" onClick={() => stepHit(1)}>
        ↓
      </button>
    </div>
  );
}
