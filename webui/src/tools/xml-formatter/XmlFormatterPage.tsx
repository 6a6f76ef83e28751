// The XML formatter page: XML beautified or minified, and checked.
import { useEffect, useState } from "react";
import { xml } from "@codemirror/lang-xml";
import { FormatterFrame } from "../../formatters/frame/FormatterFrame";
import { BarButton, PaneBar } from "../../formatters/frame/bars";
import { CodeEditor } from "../../formatters/frame/CodeEditor";
import { usePersistentState } from "../../state/usePersistentState";
import type { ToolPageProps } from "../../common/toolPage";
import { FmtCheckbox, FmtSelect, OptionsPopover, StorageBadge, storedInputSize } from "../shared/fmt/fmtControls";
import { CodeField } from "../shared/fmt/fmtPanels";
import { isOverLimit, useFmtInput } from "../shared/fmt/fmtInput";
import { useLatestRun } from "../shared/fmt/fmtLatestRun";
import { CopyResultsButton, QueryStatus } from "../shared/query/queryBar";
import { XML_SAMPLES, XPATH_EXAMPLES } from "./samples";
import { formatXml, runXPath, xpathHints, type XmlIndent } from "./xml";
import { ActionIcon } from "../../common/ToolIcon";

const TOOL = "xml-formatter";
const XML_LANGUAGE = xml();
const INDENTS = [
  { value: "2" as const, label: "2 spaces" },
  { value: "4" as const, label: "4 spaces" },
  { value: "0" as const, label: "Minified" },
];

export default function XmlFormatterPage(_props: ToolPageProps) {
  const [stored, setStored, , loaded] = usePersistentState("input", "", TOOL);
  const [indent, setIndent] = usePersistentState<XmlIndent>("indentSize", "2", TOOL);
  const [keepComments, setKeepComments] = usePersistentState("preserveComments", true, TOOL);
  const [wrap, setWrap] = usePersistentState("lineWrapping", false, TOOL);
  const [showXPath, setShowXPath] = usePersistentState("showXPath", false, TOOL);
  const [query, setQuery] = usePersistentState("xpathQuery", "", TOOL);
  const [results, setResults] = usePersistentState<string[]>("filteredResults", [], TOOL);
  const [saveSize, setSaveSize] = usePersistentState<number | null>("lastSaveSize", null, TOOL);
  const [queryMessage, setQueryMessage] = useState<string | null>(null);
  const [hintsOpen, setHintsOpen] = useState(false);

  const clearQuery = () => {
    setQuery("");
    setResults([]);
    setQueryMessage(null);
  };
  const { input, onInput, inputLimit, replace, overLimit, history } = useFmtInput(
    TOOL,
    { input: stored, setInput: setStored, loaded },
    { measure: "bytes", refuseOverLimit: true, handOverThroughHistory: false },
  );

  const blank = input.trim() === "";
  const { outcome, pending } = useLatestRun(`${input}\u0000${indent}\u0000${keepComments}`, blank ? null : () => formatXml(input, indent, keepComments), 800);
  const parsed = !blank && outcome?.ok === true;
  const output = blank ? "" : outcome?.ok ? outcome.value : "";
  const error = !blank && outcome && !outcome.ok ? String((outcome.error as Error).message ?? outcome.error) : null;

  const apply = (q: string, quiet: boolean) => {
    if (q.trim() === "") {
      setResults([]);
      return;
    }
    if (!parsed) {
      if (!quiet) setQueryMessage("Error: Please format XML first");
      return;
    }
    let found;
    try {
      found = runXPath(input, q);
    } catch (e) {
      found = { kind: "message" as const, message: String(e) };
    }
    if (found.kind === "results") {
      setResults(found.results);
      setQueryMessage(null);
    } else {
      setResults([]);
      if (!quiet) setQueryMessage(found.message);
    }
  };

  // A query with no results shown runs by itself once the document parses.
  const autoKey = parsed && query.trim() !== "" && results.length === 0 ? `${input}\u0000${query}` : null;
  useEffect(() => {
    if (autoKey !== null) apply(query, true);
    // Runs when the conditions first hold for this document and query.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [autoKey]);

  const edit = (text: string) => {
    onInput(text);
    setSaveSize(storedInputSize(text));
    clearQuery();
  };
  const replaceInput = async (text: string, label?: string) => {
    // The query goes at once, before the history has kept the old input.
    if (!isOverLimit(text, "bytes")) clearQuery();
    await replace(text, label);
  };

  const hints = hintsOpen && parsed ? xpathHints(input) : [];
  const resultText = results.join("");
  const status = (
    <QueryStatus
      message={queryMessage}
      count={results.length > 0 ? results.length : null}
      idle={parsed ? "Enter runs the query" : "Format a valid document to query it"}
    />
  );

  const xpathPane = showXPath ? (
    <div className="flex h-full flex-col">
      <PaneBar title="XPath" right={<CopyResultsButton text={resultText} disabled={results.length === 0} />} />
      <div className="relative flex shrink-0 items-center gap-1 border-b border-border p-1">
        <CodeField
          aria-label="XPath query"
          placeholder="//book[@category='fiction']"
          value={query}
          onValue={(q) => {
            setQuery(q);
            setQueryMessage(null);
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter" && query.trim() !== "") apply(query, false);
          }}
          className="h-7 min-w-0 flex-1 text-xs"
        />
        <button
          type="button"
          title="Paths found in this document"
          disabled={!parsed}
          className="h-7 rounded-md px-2 text-xs hover:bg-accent disabled:opacity-40"
          onClick={() => setHintsOpen((o) => !o)}
        >
          Hints
        </button>
        <button
          type="button"
          title="Run the query (Enter)"
          disabled={!parsed || query.trim() === ""}
          className="h-7 rounded-md bg-brand-teal-fill px-2 text-xs text-white disabled:opacity-40"
          onClick={() => apply(query, false)}
        >
          Apply
        </button>
        {hintsOpen && parsed && (
          <div
            role="menu"
            className="absolute right-2 top-9 z-30 max-h-64 w-72 overflow-y-auto rounded-md border border-border bg-background p-1 text-xs shadow-lg"
          >
            {hints.length === 0 ? (
              <p className="p-1">No suggestions available</p>
            ) : (
              hints.map((h) => (
                <button
                  key={h}
                  type="button"
                  role="menuitem"
                  className="block w-full truncate rounded px-2 py-1 text-left font-mono hover:bg-accent"
                  onClick={() => {
                    setHintsOpen(false);
                    setQuery(h);
                  }}
                >
                  {h}
                </button>
              ))
            )}
          </div>
        )}
      </div>
      <div className="min-h-0 flex-1 overflow-auto">
        {results.length > 0 ? (
          <CodeEditor value={resultText} readOnly language={XML_LANGUAGE} lineWrapping={wrap} ariaLabel="XPath results" />
        ) : (
          <div className="p-2 text-xs">
            <div className="mb-1 font-semibold">Examples</div>
            {XPATH_EXAMPLES.map((ex) => (
              <button key={ex.path} type="button" className="block rounded px-1 py-0.5 text-left hover:bg-accent" onClick={() => setQuery(ex.path)}>
                <code>{ex.path}</code> <span className="text-muted-foreground">- {ex.note}</span>
              </button>
            ))}
          </div>
        )}
      </div>
      <div data-status-line className="flex min-h-7 shrink-0 items-center border-t border-border bg-workspace-band px-2 py-1 text-xs">
        {status}
      </div>
    </div>
  ) : undefined;

  return (
    <FormatterFrame
      tool={TOOL}
      inputTitle={
        <span className="inline-flex items-center gap-2">
          XML <StorageBadge size={saveSize} />
        </span>
      }
      input={input}
      onInput={edit}
      inputLimit={inputLimit}
      inputLanguage={XML_LANGUAGE}
      inputMessages={overLimit && <span className="text-destructive-strong">Over the 10 MB limit</span>}
      replaceInput={replaceInput}
      loadVersion={history.load}
      history={history.source}
      samples={XML_SAMPLES}
      openExtensions={["xml", "xsd", "xslt", "svg"]}
      outputOptions={
        <>
          <FmtSelect title="Indent" value={indent} onChange={setIndent} options={INDENTS} />
          <BarButton
            icon={<ActionIcon name="find" />}
            label="XPath"
            pressed={showXPath}
            title={showXPath ? "Hide the XPath pane" : "Query the document with XPath, under the output"}
            onClick={() => setShowXPath(!showXPath)}
          />
          <OptionsPopover changed={keepComments ? 0 : 1} onReset={() => setKeepComments(true)}>
            <FmtCheckbox label="Keep comments" checked={keepComments} onChange={setKeepComments} />
          </OptionsPopover>
        </>
      }
      output={output}
      outputLanguage={XML_LANGUAGE}
      outputError={error !== null ? { title: "Not valid XML", message: error } : null}
      outputState={blank ? null : pending ? "Formatting…" : error !== null ? "Can't format" : "Formatted"}
      lineWrapping={wrap}
      onLineWrapping={setWrap}
      save={{ name: TOOL, extension: "xml", filterName: "XML Files", title: "Save as an .xml file" }}
      outputBottom={xpathPane}
    />
  );
}
