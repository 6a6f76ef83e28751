// The text dedup and sort page: lines sorted, deduplicated and cleaned up.
import { Copy } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { Decoration, EditorView } from "@codemirror/view";
import { clipboard } from "../../bridge";
import { BarButton, ErrorBox, PaneBar } from "../../formatters/frame/bars";
import { CodeEditor } from "../../formatters/frame/CodeEditor";
import { FindInOutput } from "../../formatters/frame/FindInOutput";
import { HistoryMenu } from "../../formatters/frame/HistoryMenu";
import { SampleButton } from "../../formatters/frame/SampleButton";
import { saveTextFile, type SaveResult } from "../../formatters/frame/saveTextFile";
import { defaultFileName, INPUT_LIMIT } from "../../formatters/frame/text";
import { useInputHistory } from "../../state/useInputHistory";
import { usePersistentState } from "../../state/usePersistentState";
import type { ToolPageProps } from "../../common/toolPage";
import { DiffBody, DiffGuard } from "../shared/diff/DiffResultView";
import { DiffFrame } from "../shared/diff/diffFrame";
import { chooseFile, OVER_LIMIT, readPickedFile } from "../shared/diff/diffInput";
import { refuseOverLimit } from "../../formatters/frame/inputLimit";
import { FmtCheckbox, FmtSelect, OptionsPopover } from "../shared/fmt/fmtControls";
import {
  DEDUP_MODES,
  lineStatus,
  processLines,
  readLineOptions,
  SORT_CHOICES,
  sortChoiceValue,
  type LineResult,
  type LineToolOptions,
} from "../shared/text/lineProcessor";
import { SAMPLE_LINES } from "../shared/text/lineSample";
import { countOf } from "../shared/text/plural";
import { charSize, readDiffMode, type DiffMode } from "../shared/diff/textDiffEngine";
import { useTextDiff } from "../shared/diff/useTextDiff";
import { useWrittenBackText } from "../shared/page/useWrittenBackText";
import { ActionIcon } from "../../common/ToolIcon";

const TOOL = "text-dedup-sort";
const SAMPLES = [{ name: "Sample", note: "Load a sample list of AWS regions", content: SAMPLE_LINES }];
const MODES: { value: DiffMode; label: string }[] = [
  { value: "patch", label: "Patch" },
  { value: "lines", label: "Lines" },
  { value: "words", label: "Words" },
  { value: "chars", label: "Chars" },
];

const resultTheme = EditorView.theme({
  "&": { backgroundColor: "#f8fafc", color: "#0f172a" },
  ".cm-gutters": { backgroundColor: "#f1f5f9", borderRight: "1px solid #e2e8f0" },
  ".cm-activeLine, .cm-activeLineGutter": { backgroundColor: "transparent" },
  ".cm-cursor": { display: "none" },
  ".count-mark": { color: "#0e7490", fontWeight: "600" },
  ".dark &": { backgroundColor: "#0f172a", color: "#f8fafc" },
  ".dark & .cm-gutters": { backgroundColor: "#1e293b", borderRight: "1px solid #334155" },
  ".dark & .count-mark": { color: "#22d3ee" },
});

/** Computes after a pause by size; a newer change cancels the wait. */
function useProcessed(input: string, options: LineToolOptions): { result: LineResult | null; working: boolean } {
  const [result, setResult] = useState<LineResult | null>(null);
  const [working, setWorking] = useState(false);
  useEffect(() => {
    if (input === "") {
      setResult(null);
      setWorking(false);
      return;
    }
    setWorking(true);
    const delay = input.length > 100_000 ? 300 : input.length > 10_000 ? 150 : 0;
    const timer = setTimeout(() => {
      setResult(processLines(input, options));
      setWorking(false);
    }, delay);
    return () => clearTimeout(timer);
  }, [input, options]);
  return { result, working };
}

export default function TextDedupSortPage(_props: ToolPageProps) {
  const [stored, setStored, , loaded] = usePersistentState("input", "", TOOL);
  const [storedOptions, setStoredOptions] = usePersistentState<unknown>("options", {}, TOOL);
  const [showDiff, setShowDiff] = usePersistentState("showDiff", false, TOOL);
  const [lineWrapping, setLineWrapping] = usePersistentState("lineWrapping", true, TOOL);
  const [diffModeValue, setDiffMode] = usePersistentState<string>("diffMode", "lines", TOOL);
  const total = useRef(0);
  const [input, setInputText] = useWrittenBackText(stored, setStored, loaded, total.current);
  total.current = input.length;
  const [note, setNote] = useState<SaveResult | null>(null);
  const [outputView, setOutputView] = useState<EditorView | null>(null);

  const options = useMemo(() => readLineOptions(storedOptions), [storedOptions]);
  const setOption = (patch: Partial<LineToolOptions>) => setStoredOptions({ ...options, ...patch });
  const setInput = (text: string) => {
    if (text.length > INPUT_LIMIT) return setNote({ ok: false, text: OVER_LIMIT });
    setInputText(text);
  };
  const history = useInputHistory(TOOL, input, setInput, loaded);
  const { result, working } = useProcessed(input, options);
  const output = result?.error === null ? result.output : "";
  const diffMode = readDiffMode(diffModeValue, "lines");
  const diff = useTextDiff(input, output, diffMode, showDiff && input !== "");
  const heavy = input.length > 80_000 || output.length > 80_000;

  const countMarks = useMemo(() => {
    if (!options.showCounts || output.length > 80_000) return [];
    return [
      EditorView.decorations.of((view) => {
        const marks = [];
        const doc = view.state.doc;
        for (let i = 1; i <= doc.lines; i++) {
          const line = doc.line(i);
          const m = / \(x\d+\)$/.exec(line.text);
          if (m) marks.push(countMark.range(line.from + m.index, line.to));
        }
        return Decoration.set(marks);
      }),
    ];
  }, [options.showCounts, output.length]);

  const inputLimit = useMemo(() => refuseOverLimit(() => setNote({ ok: false, text: OVER_LIMIT })), []);
  const changed = [options.trimItems, options.removeEmpty, options.collapseWhitespace, options.showCounts].filter(Boolean).length;
  const sortValue = sortChoiceValue(options.sortKey, options.sortDirection);

  const lines = (
    <>
      <PaneBar
        title="Lines"
        right={
          <>
            <HistoryMenu
              source={history.source}
              onRestore={(v) =>
                void history.load(v).then(
                  (text) =>
                    text === null ? setNote({ ok: false, text: "Not restored: that version is no longer stored" }) : void history.replace(text, v.name),
                  () => setNote({ ok: false, text: "Not restored: that version is no longer stored" }),
                )
              }
            />
            <BarButton
              icon={<ActionIcon name="clear" />}
              label="Clear"
              title="Clear the lines (History keeps them)"
              disabled={input === ""}
              onClick={() => void history.replace("", "Input")}
            />
          </>
        }
      />
      <PaneBar>
        <SampleButton samples={SAMPLES} onLoad={(s) => void history.replace(s.content, "Sample")} />
        <BarButton
          icon={<ActionIcon name="open" />}
          label="Open"
          title="Open a text file"
          onClick={() =>
            chooseFile(
              (file) =>
                void readPickedFile(file, false).then((r) => {
                  if (!r.ok) return setNote({ ok: false, text: r.message });
                  void history.replace(r.text, r.name);
                }),
            )
          }
        />
      </PaneBar>
      <div className="min-h-0 flex-1">
        {loaded && (
          <CodeEditor
            value={input}
            onChange={setInput}
            placeholder="Paste one item per line"
            lineWrapping={lineWrapping}
            ariaLabel="Lines"
            lean={heavy}
            language={inputLimit}
          />
        )}
      </div>
      <div className="flex h-7 shrink-0 items-center gap-3 border-t border-border bg-workspace-band px-2 text-xs tabular-nums text-muted-foreground">
        {input !== "" && result && <span>{countOf(result.stats.inputItems, "line")}</span>}
      </div>
    </>
  );

  const resultPane = (
    <>
      <PaneBar
        title="Result"
        right={
          <>
            <FindInOutput view={outputView} text={output} />
            <BarButton
              icon={<ActionIcon name="wrap" />}
              label="Wrap"
              title="Wrap long lines"
              pressed={lineWrapping}
              onClick={() => setLineWrapping(!lineWrapping)}
            />
            <BarButton
              icon={<Copy className="h-3.5 w-3.5" />}
              label="Copy"
              title="Copy the result"
              disabled={output === ""}
              onClick={() => void clipboard.writeText(output).catch(() => undefined)}
            />
            <BarButton
              icon={<ActionIcon name="save" />}
              label="Save"
              title="Save the result as a text file"
              disabled={output === ""}
              onClick={() =>
                void saveTextFile(output, defaultFileName(TOOL, "txt"), { name: "Text Files", extensions: ["txt", "csv", "json", "md"] }).then(
                  (r) => r && setNote(r),
                )
              }
            />
          </>
        }
      />
      <PaneBar>
        <FmtSelect value={options.dedupMode} onChange={(v) => setOption({ dedupMode: v })} options={DEDUP_MODES} title="What to do with duplicates" />
        <FmtSelect
          value={sortValue}
          onChange={(v) => {
            const c = SORT_CHOICES.find((s) => s.value === v)!;
            setOption({ sortKey: c.key, sortDirection: c.direction });
          }}
          options={SORT_CHOICES}
          title="Sort"
        />
        <BarButton
          icon={<ActionIcon name="diff" />}
          label="Diff"
          title={showDiff ? "Hide the diff" : "Show what changed from Lines to Result"}
          pressed={showDiff}
          onClick={() => setShowDiff(!showDiff)}
        />
        <OptionsPopover changed={changed} onReset={() => setOption({ trimItems: false, removeEmpty: false, collapseWhitespace: false, showCounts: false })}>
          <div className="font-medium">Spaces</div>
          <FmtCheckbox checked={options.trimItems} onChange={(v) => setOption({ trimItems: v })} label="Trim each item" />
          <FmtCheckbox checked={options.removeEmpty} onChange={(v) => setOption({ removeEmpty: v })} label="Remove blank items" />
          <FmtCheckbox checked={options.collapseWhitespace} onChange={(v) => setOption({ collapseWhitespace: v })} label="Collapse inner spaces" />
          <span title="Append (x2), (x3)… to each item">
            <FmtCheckbox checked={options.showCounts} onChange={(v) => setOption({ showCounts: v })} label="Show occurrence counts" />
          </span>
        </OptionsPopover>
      </PaneBar>
      <div className="min-h-0 flex-1">
        {input === "" ? (
          <p className="p-3 text-sm text-muted-foreground">The result appears here after you paste into Lines.</p>
        ) : result?.error ? (
          <ErrorBox title="Can't process the lines" message={result.error} />
        ) : (
          <CodeEditor
            value={output}
            readOnly
            lineWrapping={lineWrapping}
            language={[resultTheme, ...countMarks]}
            onView={setOutputView}
            ariaLabel="Result"
            lean={heavy}
          />
        )}
      </div>
      <div
        data-testid="dedup-status"
        data-status-line
        className="flex min-h-7 shrink-0 items-center gap-3 border-t border-border bg-workspace-band px-2 py-1 text-xs tabular-nums text-muted-foreground"
      >
        {working ? <span>⟳ Working…</span> : result && result.error === null && input !== "" ? <span>{lineStatus(result, options.dedupMode)}</span> : null}
        {note && <span className={note.ok ? "text-green-700 dark:text-green-400" : "text-destructive-strong"}>{note.text}</span>}
      </div>
    </>
  );

  const diffPane = (
    <>
      <PaneBar title="Diff (Lines → Result)">
        <FmtSelect value={diffMode} onChange={(v) => setDiffMode(v)} options={MODES} title="How to show the differences" />
      </PaneBar>
      <div data-testid="diff-body" className="min-h-0 flex-1 overflow-auto">
        <DiffGuard resetKey={`${diffMode}:${input.length}:${output.length}:${diff.pending}`}>
          <DiffBody
            payload={input === "" ? null : diff.payload}
            pending={input !== "" && diff.pending}
            error={input === "" ? null : diff.error}
            size={charSize(input.length + output.length)}
            rawWrap={!heavy}
            emptyText="Paste text into Input to see what changed."
            identicalText="Result is identical to the input — no changes to show."
            fallbackText="No diff to show."
          />
        </DiffGuard>
      </div>
      <div
        data-status-line
        className="flex min-h-7 shrink-0 items-center gap-3 border-t border-border bg-workspace-band px-2 py-1 text-xs text-muted-foreground"
      >
        {diff.pending && <span>⟳ Comparing…</span>}
        {diff.payload?.message && <span className="text-amber-700 dark:text-amber-400">{diff.payload.message}</span>}
      </div>
    </>
  );

  return (
    <div className="pb-2">
      <DiffFrame
        splitId="text-dedup-sort-split"
        rowsId="text-dedup-sort-rows"
        left={lines}
        right={resultPane}
        bottom={showDiff ? diffPane : undefined}
        topSize={60}
        bottomSize={40}
      />
    </div>
  );
}

const countMark = Decoration.mark({ class: "count-mark" });
