// The Gron pane under the input and the JSONPath pane under the output.
import { useEffect, useMemo, useState } from "react";
import type { EditorView } from "@codemirror/view";
import { PaneBar, StatusBar } from "../../../formatters/frame/bars";
import { CodeEditor } from "../../../formatters/frame/CodeEditor";
import { FindInOutput } from "../../../formatters/frame/FindInOutput";
import { GRON_MAX_LINES, gronLines, JSON_PATH_HINT_HEADER, jsonPathHints, runJsonPathQuery, type QueryOutcome } from "../json/jsonQuery";
import { CopyResultsButton, JsonPathBar, QueryStatus } from "./queryBar";

type Parsed = { value: unknown } | undefined;

export function GronPane({ parsed, lineWrapping }: { parsed: Parsed; lineWrapping: boolean }) {
  const [view, setView] = useState<EditorView | null>(null);
  const listing = useMemo(() => (parsed ? gronLines(parsed.value) : null), [parsed]);
  const text = listing ? listing.lines.join("\n") : "";
  return (
    <div className="flex h-full flex-col">
      <PaneBar
        title="Gron"
        right={
          <>
            <FindInOutput view={view} text={text} placeholder="Find in Gron…" />
            <CopyResultsButton text={text} disabled={text === ""} />
          </>
        }
      />
      <div className="min-h-0 flex-1">
        <CodeEditor
          value={text}
          readOnly
          lineWrapping={lineWrapping}
          placeholder="Every path of the document, one assignment per line"
          onView={setView}
          ariaLabel="Gron"
        />
      </div>
      <StatusBar text={text}>
        {!parsed && <span>The input has to parse first</span>}
        {listing?.truncated && <span className="text-destructive-strong">First {GRON_MAX_LINES.toLocaleString("en-US")} lines</span>}
      </StatusBar>
    </div>
  );
}

const EXAMPLES: readonly [string, string][] = [
  ["$..id", "every id, at any depth"],
  ["$.items[*].name", "name of every item"],
  ["$.items[0]", "the first item"],
  ["$.items[?(@.qty > 1)]", "items with qty over 1"],
  ["$.items.length", "how many items"],
];

export function JsonPathPane({
  parsed,
  query,
  setQuery,
  indent,
  lineWrapping,
}: {
  parsed: Parsed;
  query: string;
  setQuery: (q: string) => void;
  indent: string;
  lineWrapping: boolean;
}) {
  const [outcome, setOutcome] = useState<QueryOutcome>({ kind: "none" });
  const [hintsOpen, setHintsOpen] = useState(false);
  const hints = useMemo(() => (parsed ? jsonPathHints(parsed.value) : []), [parsed]);

  const runQuery = (q: string) => setOutcome(runJsonPathQuery(parsed, q, indent));

  // A new parsed document (or indent) runs a non-blank query again.
  useEffect(() => {
    setOutcome(query.trim() !== "" && parsed ? runJsonPathQuery(parsed, query, indent) : { kind: "none" });
    // Only a change of the document or indent reruns; typing waits for Enter.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [parsed, indent]);

  const choose = (q: string) => {
    setQuery(q);
    setHintsOpen(false);
    runQuery(q);
  };
  const resultText = outcome.kind === "result" ? outcome.text : "";

  return (
    <div className="flex h-full flex-col">
      <JsonPathBar
        query={query}
        onQuery={(v) => {
          setQuery(v);
          if (v === "") setOutcome({ kind: "none" });
        }}
        placeholder="$.items[*].name"
        onRun={runQuery}
        canRun={!!parsed}
        copyText={resultText}
        copyDisabled={resultText === ""}
        hintsOpen={hintsOpen}
        onHintsOpen={setHintsOpen}
        hints={
          <>
            <div className="px-2 py-1 text-muted-foreground">{JSON_PATH_HINT_HEADER}</div>
            {hints.map((h) => (
              <button
                key={h.path}
                type="button"
                role="menuitem"
                onClick={() => choose(h.path)}
                className="flex w-full gap-2 rounded px-2 py-1 text-left hover:bg-accent"
              >
                <span className="font-mono">{h.path}</span>
                {h.note && <span className="text-muted-foreground">{h.note}</span>}
              </button>
            ))}
          </>
        }
      />
      <div className="min-h-0 flex-1">
        {outcome.kind === "result" ? (
          <CodeEditor value={resultText} readOnly lineWrapping={lineWrapping} ariaLabel="JSONPath result" />
        ) : (
          <div className="p-3 text-xs">
            <div className="mb-1 font-semibold">Examples</div>
            {EXAMPLES.map(([path, note]) => (
              <button key={path} type="button" onClick={() => choose(path)} className="flex gap-2 py-0.5 text-left hover:underline">
                <span className="font-mono">{path}</span>
                <span className="text-muted-foreground">- {note}</span>
              </button>
            ))}
          </div>
        )}
      </div>
      <StatusBar text={resultText}>
        <QueryStatus
          message={outcome.kind === "message" ? outcome.message : null}
          count={outcome.kind === "result" ? outcome.count : null}
          idle={parsed ? "Enter runs the query" : "The input has to parse to be queried"}
        />
      </StatusBar>
    </div>
  );
}
