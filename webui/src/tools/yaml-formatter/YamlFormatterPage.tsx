// YAML Formatter: re-writes a YAML document in one layout with a chosen
// quoting style, and queries it with JSONPath.
import { useEffect, useMemo, useState } from "react";
import { yaml as yamlLanguage } from "@codemirror/lang-yaml";
import { StatusBar } from "../../formatters/frame/bars";
import { CodeEditor } from "../../formatters/frame/CodeEditor";
import { FormatterFrame } from "../../formatters/frame/FormatterFrame";
import { editorInputLimit } from "../../formatters/frame/inputLimit";
import { INPUT_LIMIT, utf8Length } from "../../formatters/frame/text";
import { useOpenToolText } from "../../common/openTool";
import type { ToolPageProps } from "../../common/toolPage";
import { useInputHistory } from "../../state/useInputHistory";
import { usePersistentState } from "../../state/usePersistentState";
import { BarSelect, JsonPathToggle, Spinner, useLatestRun } from "../shared/json/jsonPageParts";
import { readCloudFormationYaml, readQuoting, writeYaml, type YamlQuoting } from "../shared/yaml/yamlCloudFormation";
import { CLOUDFORMATION_YAML, DEPLOYMENT_YAML, PROJECT_YAML } from "../shared/yaml/yamlSamples";
import { joinResults, runYamlQuery, yamlPathHints } from "./yamlQuery";
import { JsonPathBar, QueryStatus } from "../shared/query/queryBar";
import { StorageBadge, storedInputSize } from "../shared/fmt/fmtControls";
import { yamlErrorText } from "./yamlError";

const TOOL = "yaml-formatter";
const SAMPLES = [
  { name: "Project descriptor", note: "A small project file", content: PROJECT_YAML },
  { name: "Kubernetes Deployment", note: "A web server with probes and limits", content: DEPLOYMENT_YAML },
  { name: "CloudFormation template", note: "API gateway, function and table, with intrinsic-function tags", content: CLOUDFORMATION_YAML },
];
const FORMAT_DELAY_MS = 800;
const WORK_DELAY_MS = 100;
const SPINNER_TAIL_MS = 200;
const EXAMPLES: readonly [string, string][] = [
  ["$.Resources.*", "Selects all resources in a CloudFormation template"],
  ["$.Resources[?(@.Type=='AWS::Lambda::Function')]", "Finds all Lambda function resources"],
  ["$.Resources.UserTable.Properties.TableName", "Gets the table name property of the UserTable resource"],
];

type Result = { output: string; parsed: { value: unknown } | undefined; error: string | null };

export default function YamlFormatterPage(_props: ToolPageProps) {
  const [input, setInput, , loaded] = usePersistentState("input", "", TOOL);
  const [storedQuoting, setQuoting] = usePersistentState<string>("quotingOption", "preserve", TOOL);
  const [lineWrapping, setLineWrapping] = usePersistentState("lineWrapping", false, TOOL);
  const [showQuery, setShowQuery] = usePersistentState("showQuery", false, TOOL);
  const [query, setQuery] = usePersistentState("yamlQuery", "", TOOL);
  const [results, setResults] = usePersistentState<string[]>("queryResults", [], TOOL);
  const [lastSaveSize, setLastSaveSize] = usePersistentState<number | null>("lastSaveSize", null, TOOL);
  const quoting = readQuoting(storedQuoting);
  const history = useInputHistory(TOOL, input, setInput, loaded);
  const [result, setResult] = useState<Result>({ output: "", parsed: undefined, error: null });
  const [busy, setBusy] = useState(false);
  const [over, setOver] = useState(false);
  const [queryMessage, setQueryMessage] = useState<string | null>(null);
  const [hintsOpen, setHintsOpen] = useState(false);
  const run = useLatestRun();

  useEffect(() => {
    if (!loaded || over || input.trim() === "") return;
    const timers: ReturnType<typeof setTimeout>[] = [];
    timers.push(
      setTimeout(() => {
        const id = run.next();
        setBusy(true);
        timers.push(
          setTimeout(() => {
            let next: Result;
            try {
              const value = readCloudFormationYaml(input);
              next = { output: writeYaml(value, quoting), parsed: { value }, error: null };
            } catch (error) {
              next = { output: "", parsed: undefined, error: yamlErrorText(error) };
            }
            if (!run.isLatest(id)) return;
            setResult(next);
            timers.push(setTimeout(() => run.isLatest(id) && setBusy(false), SPINNER_TAIL_MS));
          }, WORK_DELAY_MS),
        );
      }, FORMAT_DELAY_MS),
    );
    return () => timers.forEach(clearTimeout);
  }, [loaded, over, input, quoting, run]);

  // A blank input has no output.
  useEffect(() => {
    if (input.trim() === "") {
      run.next();
      setResult({ output: "", parsed: undefined, error: null });
      setBusy(false);
    }
  }, [input, run]);

  const clearQuery = () => {
    setQuery("");
    setResults([]);
    setQueryMessage(null);
  };

  const taken = (text: string) => {
    setOver(false);
    setLastSaveSize(storedInputSize(text));
  };
  const accept = (text: string): boolean => {
    if (utf8Length(text) > INPUT_LIMIT) {
      setOver(true);
      return false;
    }
    taken(text);
    return true;
  };

  const edit = (text: string) => {
    // The editor refuses an edit past the limit itself; it also hands back the input the page put into it.
    if (text === input) return;
    taken(text);
    setInput(text);
    clearQuery();
  };

  const replaceInput = async (text: string, label?: string) => {
    if (!accept(text)) return;
    clearQuery();
    await history.replace(text, label);
  };

  useOpenToolText(TOOL, loaded, (text) => {
    if (accept(text)) setInput(text);
  });

  const applyQuery = (q: string, quiet = false) => {
    const outcome = runYamlQuery(result.parsed, q, quoting, quiet);
    setResults(outcome.results);
    setQueryMessage(outcome.message);
  };

  // The automatic run: a document, a query and no results yet.
  useEffect(() => {
    if (showQuery && result.parsed && query.trim() !== "" && results.length === 0) {
      const outcome = runYamlQuery(result.parsed, query, quoting, true);
      if (outcome.results.length > 0) setResults(outcome.results);
    }
  }, [showQuery, result.parsed, query, results.length, quoting, setResults]);

  const hints = useMemo(() => (result.parsed ? yamlPathHints(result.parsed.value) : []), [result.parsed]);
  const resultText = joinResults(results);
  const blank = input.trim() === "";

  const queryPane = (
    <div className="flex h-full flex-col">
      <JsonPathBar
        query={query}
        onQuery={setQuery}
        placeholder="$.Resources.*"
        onRun={(q) => applyQuery(q)}
        canRun={!!result.parsed}
        copyText={resultText}
        copyDisabled={results.length === 0}
        hintsOpen={hintsOpen}
        onHintsOpen={setHintsOpen}
        hints={
          hints.length === 0 ? (
            <div className="px-2 py-1 text-muted-foreground">No suggestions available</div>
          ) : (
            hints.map((h) => (
              <button
                key={h}
                type="button"
                role="menuitem"
                onClick={() => {
                  setQuery(h);
                  setHintsOpen(false);
                }}
                className="block w-full rounded px-2 py-1 text-left font-mono hover:bg-accent"
              >
                {h}
              </button>
            ))
          )
        }
      />
      <div className="min-h-0 flex-1">
        {results.length > 0 ? (
          <CodeEditor value={resultText} readOnly lineWrapping={lineWrapping} language={yamlHighlight} ariaLabel="JSONPath result" />
        ) : (
          <div className="p-3 text-xs">
            <div className="mb-1 font-semibold">Examples</div>
            {EXAMPLES.map(([path, note]) => (
              <button key={path} type="button" onClick={() => setQuery(path)} className="flex flex-col py-0.5 text-left hover:underline">
                <span className="font-mono">{path}</span>
                <span className="text-muted-foreground">{note}</span>
              </button>
            ))}
          </div>
        )}
      </div>
      <StatusBar text={resultText}>
        <QueryStatus
          message={queryMessage}
          count={results.length > 0 ? results.length : null}
          idle={result.parsed ? "Enter runs the query" : "Format a valid document to query it"}
        />
      </StatusBar>
    </div>
  );

  return (
    <FormatterFrame
      tool={TOOL}
      inputTitle={
        <span className="inline-flex items-center gap-1">
          YAML <StorageBadge size={lastSaveSize} />
        </span>
      }
      input={input}
      onInput={edit}
      inputLimit={editorInputLimit(() => setOver(true))}
      inputPlaceholder="Paste YAML here"
      inputLanguage={yamlHighlight}
      inputMessages={over && <span className="text-destructive-strong">Over the 10 MB limit</span>}
      replaceInput={replaceInput}
      loadVersion={history.load}
      history={history.source}
      samples={SAMPLES}
      openExtensions={["yaml", "yml"]}
      openTitle="Open a YAML file"
      outputOptions={
        <>
          <BarSelect<YamlQuoting>
            title="Quoting"
            value={quoting}
            options={[
              ["preserve", "No quotes"],
              ["single", "Single quotes"],
              ["double", "Double quotes"],
            ]}
            onChange={setQuoting}
          />
          <JsonPathToggle shown={showQuery} onShown={setShowQuery} />
        </>
      }
      output={blank ? "" : result.output}
      outputLanguage={yamlHighlight}
      outputError={
        over
          ? { title: "The input is over 10 MB", message: "The YAML Formatter takes up to 10 MB." }
          : !blank && result.error
            ? { title: "Not valid YAML", message: result.error }
            : null
      }
      outputState={
        blank ? null : busy ? (
          <span className="inline-flex items-center gap-1">
            <Spinner /> Formatting…
          </span>
        ) : result.error || over ? (
          <span>Can't format</span>
        ) : result.output ? (
          <span>Formatted</span>
        ) : null
      }
      lineWrapping={lineWrapping}
      onLineWrapping={setLineWrapping}
      save={{ name: "yaml-formatter", extension: "yaml", filterName: "YAML Files", filterExtensions: ["yaml", "yml"], title: "Save as a .yaml file" }}
      outputBottom={showQuery ? queryPane : undefined}
    />
  );
}

const yamlHighlight = yamlLanguage();
