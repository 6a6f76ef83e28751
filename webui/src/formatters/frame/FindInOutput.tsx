import { useEffect, useState } from "react";
import { EditorSelection } from "@codemirror/state";
import type { EditorView } from "@codemirror/view";
import { findAll, setFindMatches } from "./findExtension";

/** The output's find field: literal, case-blind; Enter and Shift+Enter step through matches. */
export function FindInOutput({ view, text, placeholder = "Find in output…" }: { view: EditorView | null; text: string; placeholder?: string }) {
  const [query, setQuery] = useState("");
  const [current, setCurrent] = useState(0);
  const matches = findAll(text, query);

  const show = (index: number) => {
    if (!view) return;
    const ranges = findAll(view.state.doc.toString(), query);
    const target = ranges[index];
    view.dispatch({
      effects: setFindMatches.of({ ranges, current: index }),
      ...(target ? { selection: EditorSelection.single(target.from, target.to), scrollIntoView: true } : {}),
    });
  };

  // A new query, or new output under a query, starts again from the top.
  useEffect(() => {
    setCurrent(0);
    show(0);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [query, text, view]);

  const step = (delta: number) => {
    if (matches.length === 0) return;
    const next = (current + delta + matches.length) % matches.length;
    setCurrent(next);
    show(next);
  };

  const none = query !== "" && matches.length === 0;
  return (
    <div className={`flex h-7 items-center gap-1 rounded-md border bg-background px-1 text-xs ${none ? "border-destructive-strong" : "border-input"}`}>
      <input
        type="text"
        placeholder={placeholder}
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") step(e.shiftKey ? -1 : 1);
          if (e.key === "Escape") setQuery("");
        }}
        className="w-[200px] bg-transparent group-data-[tight=true]/bar:w-[160px]"
      />
      {query !== "" && (
        <>
          <span className="tabular-nums text-muted-foreground">{matches.length === 0 ? "0" : `${current + 1}/${matches.length}`}</span>
          <button type="button" title="Previous match (Shift+Enter)" aria-label="Previous match (Shift+Enter)" onClick={() => step(-1)}>
            ↑
          </button>
          <button type="button" title="Next match (Enter)" aria-label="Next match (Enter)" onClick={() => step(1)}>
            ↓
          </button>
          <button type="button" title="Clear search (Esc)" aria-label="Clear search (Esc)" onClick={() => setQuery("")}>
            ✕
          </button>
        </>
      )}
    </div>
  );
}
