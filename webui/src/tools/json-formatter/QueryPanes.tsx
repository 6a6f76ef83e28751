// The Gron pane under the input and the JSONPath pane under the output.
import { Copy } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import type { EditorView } from "@codemirror/view";
import { clipboard } from "../../bridge";
import { BarButton, PaneBar, StatusBar } from "../../formatters/frame/bars";
import { CodeEditor } from "../../formatters/frame/CodeEditor";
import { FindInOutput } from "../../formatters/frame/FindInOutput";
import { GRON_MAX_LINES, gronLines, JSON_PATH_HINT_HEADER, jsonPathHints, runJsonPathQuery, type QueryOutcome } from "../shared/json/jsonQuery";
import { LiteralInput } from "../shared/page/literalFields";
import { ActionIcon } from "../../common/ToolIcon";

type Parsed = { value: unknown } | undefined;

function copy(text: string) {
  void clipboard.writeText(text).catch(() => undefined);
}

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
            <BarButton icon={<Copy className="h-[1em] w-[1em]" />} label="Copy" title="Copy to clipboard" disabled={text === ""} onClick={() => copy(text)} />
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
      <PaneBar
        title="JSONPath"
        right={
          <BarButton
            icon={<Copy className="h-[1em] w-[1em]" />}
            label="Copy"
            title="Copy to clipboard"
            disabled={resultText === ""}
            onClick={() => copy(resultText)}
          />
        }
      >
        <LiteralInput
          type="text"
          aria-label="JSONPath query"
          placeholder="$.items[*].name"
          value={query}
          onValue={(v) => {
            setQuery(v);
            if (v === "") setOutcome({ kind: "none" });
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter" && query.trim() !== "") runQuery(query);
          }}
          className="h-7 w-56 rounded-md border border-input bg-background px-2 font-mono text-xs"
        />
        <div className="relative">
          <BarButton
            icon={<ActionIcon name="hints" />}
            label="Hints"
            title="Paths found in this document"
            disabled={!parsed}
            onClick={() => setHintsOpen((o) => !o)}
          />
          {hintsOpen && (
            <div
              role="menu"
              className="absolute left-0 top-8 z-30 max-h-72 w-80 overflow-y-auto rounded-md border border-border bg-background p-1 text-xs shadow-lg"
            >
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
            </div>
          )}
        </div>
        <BarButton
          icon={<ActionIcon name="apply" />}
          label="Apply"
          title="Run the query (Enter)"
          disabled={query.trim() === "" || !parsed}
          onClick={() => runQuery(query)}
        />
      </PaneBar>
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
        {outcome.kind === "message" ? (
          <span className="text-destructive-strong">{outcome.message}</span>
        ) : outcome.kind === "result" ? (
          <span>
            {outcome.count} {outcome.count === 1 ? "match" : "matches"}
          </span>
        ) : (
          <span>{parsed ? "Enter runs the query" : "The input has to parse to be queried"}</span>
        )}
      </StatusBar>
    </div>
  );
}
