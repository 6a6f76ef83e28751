// JSON / JSON5 Formatter: checks and formats as you type in a worker, lists
// problems with marks in the input, repairs on request, and offers the Gron
// and JSONPath panes over the parsed document.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { json as jsonLanguage } from "@codemirror/lang-json";
import type { EditorView } from "@codemirror/view";
import { dialog, errorText, invoke } from "../../bridge";
import { BarButton } from "../../formatters/frame/bars";
import { FormatterFrame } from "../../formatters/frame/FormatterFrame";
import { INPUT_LIMIT } from "../../formatters/frame/text";
import { openTool, useOpenToolText } from "../../common/openTool";
import type { ToolPageProps } from "../../common/toolPage";
import { useInputHistory } from "../../state/useInputHistory";
import { usePersistentState } from "../../state/usePersistentState";
import { parseForQuery, readDialect, type FormatReply, type JsonDialect, type ParseProblem } from "../shared/json/jsonFormat";
import { goToProblem, problemMarks, showProblemMarks } from "../shared/json/jsonProblemMarks";
import { BarSelect, JsonPathToggle, OptionsPopover, Spinner, problemsLabel, useLatestRun } from "../shared/json/jsonPageParts";
import { repairJson } from "../shared/json/jsonRepair";
import { JSON_SAMPLES } from "./samples";
import { fileSizeLabel, formatDelay, openJsonFile, optionsKey, problemLabel } from "./formatterLogic";
import { handleFormatRequest } from "./formatRequest";
import { GronPane, JsonPathPane } from "../shared/query/QueryPanes";
import { ActionIcon } from "../../common/ToolIcon";

const TOOL = "json-formatter";
const EXPLORER = "json-explorer";
const DIALECT_NAMES: Record<JsonDialect, string> = { json: "JSON", jsonc: "JSONC", json5: "JSON5" };
const DIALECT_TITLES: Record<JsonDialect, string> = {
  json: "Plain JSON: comments and trailing commas are errors",
  jsonc: "JSON with // and /* */ comments and trailing commas, kept in the output (tsconfig, VS Code settings)",
  json5: "JSON5: unquoted keys, single quotes, hex, Infinity",
};
type OutputStyle = "2" | "4" | "min";
const readStyle = (v: unknown): OutputStyle => (v === "4" || v === "min" ? v : "2");

interface Shown {
  key: string;
  text: string;
  reply: FormatReply;
}

/** The formatter worker, or the same code on this thread when no worker can be made. */
function useFormatWorker(onReply: (reply: FormatReply) => void) {
  const replyRef = useRef(onReply);
  replyRef.current = onReply;
  const worker = useRef<Worker | null>(null);
  useEffect(() => {
    try {
      const w = new Worker(new URL("./json-formatter.worker.ts", import.meta.url), { type: "module" });
      w.onmessage = (event: MessageEvent<FormatReply>) => replyRef.current(event.data);
      worker.current = w;
    } catch (error) {
      console.warn("JSON formatter worker unavailable, using main thread:", error);
    }
    return () => {
      worker.current?.terminate();
      worker.current = null;
    };
  }, []);
  return useCallback((request: object) => {
    if (worker.current) worker.current.postMessage(request);
    else
      setTimeout(() => {
        const reply = handleFormatRequest(request);
        if (reply) replyRef.current(reply);
      }, 0);
  }, []);
}

export default function JsonFormatterPage(_props: ToolPageProps) {
  const [input, setInput, , loaded] = usePersistentState("input", "", TOOL);
  const [storedDialect, setDialect] = usePersistentState<string>("jsonFormat", "json", TOOL);
  const [storedStyle, setStyle] = usePersistentState<string>("outputStyle", "2", TOOL);
  const [gron, setGron] = usePersistentState("gron", false, TOOL);
  const [sortKeys, setSortKeys] = usePersistentState("sortKeys", false, TOOL);
  const [lineWrapping, setLineWrapping] = usePersistentState("lineWrapping", false, TOOL);
  const [showQuery, setShowQuery] = usePersistentState("showQuery", false, TOOL);
  const [jsonPath, setJsonPath] = usePersistentState("jsonPath", "", TOOL);
  const dialect = readDialect(storedDialect);
  const style = readStyle(storedStyle);
  const indent = style === "min" ? "0" : style;
  const keepComments = style !== "min" && dialect === "jsonc";
  const key = optionsKey(dialect, indent, keepComments, sortKeys);

  const history = useInputHistory(TOOL, input, setInput, loaded);
  const [shown, setShown] = useState<Shown | null>(null);
  const [selected, setSelected] = useState(0);
  const [inputView, setInputView] = useState<EditorView | null>(null);
  const [openMessage, setOpenMessage] = useState<string | null>(null);
  const [fixMessage, setFixMessage] = useState<{ text: string; bad: boolean } | null>(null);
  const [largeFile, setLargeFile] = useState<{ name: string; size: number; path: string } | null>(null);

  const run = useLatestRun();
  const sent = useRef(new Map<number, { key: string; text: string }>());
  const post = useFormatWorker((reply) => {
    const request = sent.current.get(reply.id);
    sent.current.delete(reply.id);
    if (!request || !run.isLatest(reply.id)) return;
    setShown({ ...request, reply });
    setSelected(0);
  });

  const over = input.length > INPUT_LIMIT;
  const blank = input.trim() === "";
  useEffect(() => {
    if (!loaded || over || blank) return;
    const timer = setTimeout(() => {
      const id = run.next();
      sent.current.clear();
      sent.current.set(id, { key, text: input });
      post({ id, input, format: dialect, indentSize: indent, keepComments, sortKeys });
    }, formatDelay(input.length));
    return () => clearTimeout(timer);
  }, [loaded, over, blank, input, key, dialect, indent, keepComments, sortKeys, post, run]);

  const current = shown && shown.key === key && shown.text === input && !blank && !over ? shown.reply : null;
  const failure = current && !current.ok ? current : null;
  const problems: ParseProblem[] = useMemo(() => failure?.errors ?? [], [failure]);

  useEffect(() => showProblemMarks(inputView, { problems, selected }), [inputView, problems, selected]);

  const replaceInput = useCallback(
    async (text: string, label = "Input") => {
      setLargeFile(null);
      setFixMessage(null);
      setOpenMessage(null);
      if (label.startsWith("Sample: ")) {
        const sample = JSON_SAMPLES.find((s) => `Sample: ${s.name}` === label);
        if (sample) setDialect(sample.dialect);
      }
      await history.replace(text, label);
    },
    [history, setDialect],
  );

  useOpenToolText(TOOL, loaded, (text) => setInput(text));

  const openFile = async () => {
    setOpenMessage(null);
    const opened = await openJsonFile(
      {
        pick: () =>
          dialog.open({
            multiple: false,
            directory: false,
            filters: [
              { name: "JSON", extensions: ["json", "jsonc", "json5", "geojson", "txt"] },
              { name: "All files", extensions: ["*"] },
            ],
          }),
        fileSize: (path) => invoke<number>("json_file_size", { path }),
        readText: (path, maxBytes) => invoke<string>("json_read_text", { path, maxBytes }),
        errorText,
      },
      INPUT_LIMIT,
    );
    if (opened.kind === "failed") setOpenMessage(opened.message);
    else if (opened.kind === "large") {
      await replaceInput("", "Input");
      setLargeFile(opened);
    } else if (opened.kind === "text") {
      if (opened.dialect) setDialect(opened.dialect);
      await replaceInput(opened.text, opened.name);
    }
  };

  const autocorrect = async () => {
    const repaired = repairJson(input);
    if (!repaired.ok) {
      setFixMessage({ text: `Autocorrect could not repair it: ${repaired.message}`, bad: true });
      return;
    }
    if (repaired.text === input) {
      setFixMessage({ text: "Autocorrect found nothing it could change", bad: false });
      return;
    }
    const n = failure?.totalErrorCount ?? 0;
    await history.replace(repaired.text, "Input");
    setFixMessage({ text: `Autocorrected ${problemsLabel(n)}; History keeps the original`, bad: false });
  };

  const parsed = useMemo(
    () => (current?.ok && (gron || showQuery) ? parseForQuery(input, dialect, sortKeys) : undefined),
    [current, gron, showQuery, input, dialect, sortKeys],
  );

  const explorerButton = (onClick: () => void) => (
    <button type="button" onClick={onClick} className="rounded-md bg-brand-fill px-2 py-1 text-xs text-white">
      Open in DOVA Deraveziz Uzo
    </button>
  );

  let outputError: { title: string; message: string; actions?: React.ReactNode } | null = null;
  if (largeFile) {
    outputError = {
      title: `${largeFile.name} is ${fileSizeLabel(largeFile.size)}`,
      message: "Over the formatter's 10 MB. DOVA Deraveziz Uzo opens it from disk and can format it there.",
      actions: explorerButton(() => openTool({ tool: EXPLORER, source: { kind: "local", path: largeFile.path } })),
    };
  } else if (over) {
    outputError = {
      title: "The input is over 10 MB",
      message: "Over the formatter's 10 MB. DOVA Deraveziz Uzo can open it.",
      actions: explorerButton(() => openTool({ tool: EXPLORER, text: input })),
    };
  } else if (failure) {
    const commentHint = dialect === "json" && failure.errors.some((p) => p.code === "InvalidCommentToken");
    outputError = {
      title: `Not valid ${DIALECT_NAMES[dialect]}: ${problemsLabel(failure.totalErrorCount)}`,
      message: failure.totalErrorCount > failure.errors.length ? "The first 5:" : "",
      actions: (
        <div className="flex flex-col items-start gap-1">
          {failure.errors.map((p, i) => (
            <button
              key={i}
              type="button"
              data-testid="json-problem"
              onClick={() => {
                setSelected(i);
                goToProblem(inputView, p);
              }}
              className={`select-text rounded px-1 text-left font-mono text-xs hover:bg-destructive/10 ${i === selected ? "bg-destructive/15 font-semibold" : ""}`}
            >
              {problemLabel(p)}
            </button>
          ))}
          {commentHint && (
            <p className="text-xs">
              Plain JSON has no comments: Use JSONC keeps them, Autocorrect removes them.{" "}
              <button type="button" title="JSON with comments: keep them" onClick={() => setDialect("jsonc")} className="underline">
                Use JSONC
              </button>
            </p>
          )}
          <button
            type="button"
            title="Repair quotes, commas, True/None and brackets in the input; comments are dropped. History keeps the original."
            onClick={() => void autocorrect()}
            className="mt-1 rounded-md bg-brand-fill px-2 py-1 text-xs text-white"
          >
            Autocorrect
          </button>
        </div>
      ),
    };
  }

  const inputStatus = over ? (
    <span className="text-destructive-strong">Over the 10 MB limit</span>
  ) : blank ? null : !current ? (
    <span className="inline-flex items-center gap-1">
      <Spinner /> Checking…
    </span>
  ) : failure ? (
    <span className="text-destructive-strong">{problemsLabel(failure.totalErrorCount)}</span>
  ) : (
    <span>Valid {DIALECT_NAMES[dialect]}</span>
  );

  const outputState = (
    <>
      {!blank && !over && !current && !largeFile ? (
        <span className="inline-flex items-center gap-1">
          <Spinner /> Formatting…
        </span>
      ) : failure || over || largeFile ? (
        <span>Can't format</span>
      ) : current ? (
        <span>Formatted</span>
      ) : null}
      {fixMessage && <span className={fixMessage.bad ? "text-destructive-strong" : ""}>{fixMessage.text}</span>}
    </>
  );

  const inputLanguage = useMemo(() => [jsonLanguage(), problemMarks], []);
  const outputLanguage = useMemo(() => jsonLanguage(), []);
  const output = current?.ok ? current.formatted : "";

  return (
    <FormatterFrame
      tool={TOOL}
      inputTitle="JSON"
      inputSelectors={
        <div role="group" aria-label="Dialect" className="flex items-center gap-1">
          <span className="text-xs text-muted-foreground">Dialect</span>
          {(["json", "jsonc", "json5"] as const).map((d) => (
            <BarButton key={d} icon="" label={DIALECT_NAMES[d]} title={DIALECT_TITLES[d]} pressed={dialect === d} onClick={() => setDialect(d)} />
          ))}
        </div>
      }
      input={input}
      onInput={(text) => {
        setFixMessage(null);
        setInput(text);
      }}
      inputPlaceholder="Paste or type JSON, JSONC or JSON5"
      inputLanguage={inputLanguage}
      onInputView={setInputView}
      inputMessages={
        <>
          {inputStatus}
          {openMessage && <span className="text-destructive-strong">{openMessage}</span>}
        </>
      }
      replaceInput={replaceInput}
      loadVersion={history.load}
      history={history.source}
      samples={JSON_SAMPLES.map((s) => ({
        name: s.name,
        note: s.note,
        content: s.content,
        ...(s.dialect === "json" ? {} : { badge: DIALECT_NAMES[s.dialect] }),
      }))}
      openExtensions={["json", "jsonc", "json5", "geojson", "txt"]}
      openTitle="Open a JSON, JSONC or JSON5 file"
      onOpen={() => void openFile()}
      outputOptions={
        <>
          <BarSelect
            title="Output style"
            value={style}
            options={[
              ["2", "2 spaces"],
              ["4", "4 spaces"],
              ["min", "Minified"],
            ]}
            onChange={setStyle}
          />
          <BarButton
            icon={<ActionIcon name="list" />}
            label="Gron"
            title={gron ? "Hide the Gron pane" : "Every path as one assignment per line (Gron), under the input"}
            pressed={gron}
            onClick={() => setGron(!gron)}
          />
          <JsonPathToggle shown={showQuery} onShown={setShowQuery} />
          <OptionsPopover changed={sortKeys ? 1 : 0} onReset={() => setSortKeys(false)}>
            <label className="flex items-center gap-2">
              <input type="checkbox" checked={sortKeys} onChange={(e) => setSortKeys(e.target.checked)} />
              Sort keys
            </label>
            <p className="mt-1 text-muted-foreground">A to Z at every depth; arrays keep their order</p>
          </OptionsPopover>
        </>
      }
      output={output}
      outputLanguage={outputLanguage}
      outputError={outputError}
      outputState={outputState}
      lineWrapping={lineWrapping}
      onLineWrapping={setLineWrapping}
      save={{ name: `${dialect}-formatted`, extension: dialect, filterName: DIALECT_NAMES[dialect] }}
      inputBottom={gron ? <GronPane parsed={parsed} lineWrapping={lineWrapping} /> : undefined}
      outputBottom={
        showQuery ? (
          <JsonPathPane
            parsed={parsed}
            query={jsonPath}
            setQuery={setJsonPath}
            indent={style === "min" ? "" : " ".repeat(Number(style))}
            lineWrapping={lineWrapping}
          />
        ) : undefined
      }
    />
  );
}
