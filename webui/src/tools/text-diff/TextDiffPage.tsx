// The text diff page: two texts or files compared line by line.
import { Copy } from "lucide-react";
import { useMemo, useRef, useState } from "react";
import { clipboard } from "../../bridge";
import { BarButton, PaneBar } from "../../formatters/frame/bars";
import { CodeEditor } from "../../formatters/frame/CodeEditor";
import { saveTextFile } from "../../formatters/frame/saveTextFile";
import { defaultFileName, INPUT_LIMIT, linesLabel, sizeLabel, utf8Length } from "../../formatters/frame/text";
import { usePersistentState } from "../../state/usePersistentState";
import type { ToolPageProps } from "../../common/toolPage";
import { DiffBody, DiffGuard } from "../shared/diff/DiffResultView";
import { DiffFrame } from "../shared/diff/diffFrame";
import { chooseFile, OVER_LIMIT, readPickedFile } from "../shared/diff/diffInput";
import { refuseOverLimit } from "../../formatters/frame/inputLimit";
import { DIFF_LANGUAGES, readLanguage } from "../shared/diff/diffLanguages";
import { FmtCheckbox, FmtSelect, OptionsPopover } from "../shared/fmt/fmtControls";
import { charSize, diffText, readDiffMode, type DiffMode } from "../shared/diff/textDiffEngine";
import { useTextDiff } from "../shared/diff/useTextDiff";
import { useWrittenBackText } from "../shared/page/useWrittenBackText";
import { DIFF_SAMPLE } from "./sample";
import { cleanupActive, DIFF_SORT_CHOICES, preparedSide, readSortChoice } from "./sortedCopies";
import { ActionIcon } from "../../common/ToolIcon";

const TOOL = "text-diff";
const HEAVY = 80_000;
const MODES: { value: DiffMode; label: string }[] = [
  { value: "patch", label: "Patch" },
  { value: "lines", label: "Lines" },
  { value: "chars", label: "Chars" },
  { value: "words", label: "Words" },
];

type Side = "source" | "target";
interface Note {
  ok: boolean;
  text: string;
}

export default function TextDiffPage(_props: ToolPageProps) {
  const [storedA, setStoredA, , loadedA] = usePersistentState("original", "", TOOL);
  const [storedB, setStoredB, , loadedB] = usePersistentState("modified", "", TOOL);
  const [modeValue, setMode] = usePersistentState<string>("diffMode", "patch", TOOL);
  const [languageValue, setLanguage] = usePersistentState<string>("language", "text", TOOL);
  const [lineWrapping, setLineWrapping] = usePersistentState("lineWrapping", true, TOOL);
  const [sortValue, setSortChoice] = usePersistentState<string>("sortChoice", "none", TOOL);
  const [trimItems, setTrimItems] = usePersistentState("trimItems", false, TOOL);
  const [removeEmpty, setRemoveEmpty] = usePersistentState("removeEmpty", false, TOOL);
  const [collapseWhitespace, setCollapse] = usePersistentState("collapseWhitespace", false, TOOL);
  const [note, setNote] = useState<Note | null>(null);
  const [bigFile, setBigFile] = useState(false);

  const loaded = loadedA && loadedB;
  // The write-back pause goes by both texts together, as of the last render.
  const total = useRef(0);
  const [source, setSourceText] = useWrittenBackText(storedA, setStoredA, loaded, total.current);
  const [target, setTargetText] = useWrittenBackText(storedB, setStoredB, loaded, total.current);
  total.current = source.length + target.length;
  const setSide = (side: Side, text: string): boolean => {
    if (text.length > INPUT_LIMIT) {
      setNote({ ok: false, text: OVER_LIMIT });
      return false;
    }
    if (side === "source") setSourceText(text);
    else setTargetText(text);
    return true;
  };

  const mode = readDiffMode(modeValue);
  const language = readLanguage(languageValue);
  const cleanup = { sortChoice: readSortChoice(sortValue), trimItems, removeEmpty, collapseWhitespace };
  const cleaning = cleanupActive(cleanup);
  const compareA = useMemo(() => preparedSide(source, cleanup), [source, cleanup.sortChoice, trimItems, removeEmpty, collapseWhitespace]); // eslint-disable-line react-hooks/exhaustive-deps
  const compareB = useMemo(() => preparedSide(target, cleanup), [target, cleanup.sortChoice, trimItems, removeEmpty, collapseWhitespace]); // eslint-disable-line react-hooks/exhaustive-deps
  const diff = useTextDiff(compareA, compareB, mode);

  const heavy = source.length > HEAVY || target.length > HEAVY;
  const langExt = useMemo(
    () => [bigFile ? [] : DIFF_LANGUAGES.find((l) => l.value === language)!.mode(), refuseOverLimit(() => setNote({ ok: false, text: OVER_LIMIT }))],
    [language, bigFile],
  );
  const copyText = diffText(diff.payload?.result ?? null);
  const changed = [trimItems, removeEmpty, collapseWhitespace, !lineWrapping, language !== "text"].filter(Boolean).length;

  const open = (side: Side) =>
    chooseFile((file) => {
      void readPickedFile(file, true).then((r) => {
        if (!r.ok) return setNote({ ok: false, text: r.message });
        if (r.note) {
          setNote({ ok: true, text: r.note });
          setBigFile(true);
        }
        setSide(side, r.text);
      });
    });

  const save = async (side: Side) => {
    const text = side === "source" ? source : target;
    if (text.trim() === "") return;
    const r = await saveTextFile(text, defaultFileName([TOOL, side], "txt"), {
      name: "Text Files",
      extensions: ["txt", "json", "js", "html", "css", "sql", "xml", "yaml", "md"],
    });
    if (r)
      setNote({
        ok: r.ok,
        text: r.ok ? r.text.replace(/^Saved to /, "File saved successfully to ") : `Failed to save file: ${r.text.replace(/^Not saved: /, "")}`,
      });
  };

  const pane = (side: Side) => {
    const text = side === "source" ? source : target;
    const name = side === "source" ? "Source" : "Target";
    return (
      <>
        {/* One bar per pane, which wraps only when the pane is too narrow for
            it: a second bar would take the editor's room at a large text size. */}
        <PaneBar
          title={name}
          right={
            <>
              <BarButton
                icon={<Copy className="h-3.5 w-3.5" />}
                label="Copy"
                title={`Copy the ${side}`}
                disabled={text === ""}
                onClick={() => void clipboard.writeText(text).catch(() => undefined)}
              />
              <BarButton icon={<ActionIcon name="save" />} label="Save" title={`Save the ${side}`} disabled={text === ""} onClick={() => void save(side)} />
              <BarButton
                icon={<ActionIcon name="clear" />}
                label="Clear"
                title={`Clear the ${side}`}
                disabled={text === ""}
                onClick={() => setSide(side, "")}
              />
            </>
          }
        >
          {side === "source" && (
            <BarButton
              icon={<ActionIcon name="sample" />}
              label="Sample"
              title="Load a sample into Source and Target"
              onClick={() => {
                setSide("source", DIFF_SAMPLE.source);
                setSide("target", DIFF_SAMPLE.target);
                setLanguage("json");
              }}
            />
          )}
          <BarButton icon={<ActionIcon name="open" />} label="Open" title={`Open a file as the ${side}`} onClick={() => open(side)} />
        </PaneBar>
        <div className="min-h-0 flex-1">
          {loaded && (
            <CodeEditor
              value={text}
              onChange={(t) => setSide(side, t)}
              lineWrapping={lineWrapping}
              language={langExt}
              ariaLabel={name}
              lean={heavy}
              keepLineBreaks
            />
          )}
        </div>
        <div className="flex h-7 shrink-0 items-center gap-3 border-t border-border bg-workspace-band px-2 text-xs tabular-nums text-muted-foreground">
          <span>{sizeLabel(utf8Length(text))}</span>
          <span>{linesLabel(text)}</span>
        </div>
      </>
    );
  };

  const amber = diff.payload?.message ?? diff.error;
  const bottom = (
    <>
      <PaneBar
        title="Diff"
        right={
          <BarButton
            icon={<Copy className="h-3.5 w-3.5" />}
            label="Copy"
            title={mode === "patch" ? "Copy the unified patch" : `Copy the ${mode} diff`}
            disabled={diff.pending || copyText === ""}
            onClick={() => void clipboard.writeText(copyText).catch(() => undefined)}
          />
        }
      >
        <FmtSelect value={mode} onChange={(v) => setMode(v)} options={MODES} title="How to show the differences" />
        <FmtSelect
          value={cleanup.sortChoice}
          onChange={(v) => setSortChoice(v)}
          options={DIFF_SORT_CHOICES}
          title="Sort lines on both sides before comparing"
        />
        <BarButton
          icon={<ActionIcon name="swap" />}
          label="Swap"
          title="Swap Source and Target"
          disabled={source === "" && target === ""}
          onClick={() => {
            const a = source;
            setSide("source", target);
            setSide("target", a);
          }}
        />
        <OptionsPopover
          changed={changed}
          onReset={() => {
            setTrimItems(false);
            setRemoveEmpty(false);
            setCollapse(false);
            setLineWrapping(true);
            setLanguage("text");
          }}
        >
          <FmtSelect value={language} onChange={(v) => setLanguage(v)} options={DIFF_LANGUAGES} title="Highlight as" label="Highlight as" />
          <div className="font-medium">Spaces (both sides, for the comparison only)</div>
          <FmtCheckbox checked={trimItems} onChange={setTrimItems} label="Trim each line" />
          <FmtCheckbox checked={removeEmpty} onChange={setRemoveEmpty} label="Remove blank lines" />
          <FmtCheckbox checked={collapseWhitespace} onChange={setCollapse} label="Collapse inner spaces" />
          <FmtCheckbox checked={lineWrapping} onChange={setLineWrapping} label="Wrap long lines" />
        </OptionsPopover>
      </PaneBar>
      {cleaning && (
        <div className="flex shrink-0 items-center gap-2 border-b border-border px-2 py-1 text-xs">
          <span>Comparing sorted or cleaned copies of Source and Target; the editors are unchanged.</span>
          <button
            type="button"
            title="Rewrite Source and Target with the current sort and cleanup"
            className="rounded-md border border-border px-2 py-0.5 hover:bg-accent"
            onClick={() => {
              setSide("source", compareA);
              setSide("target", compareB);
            }}
          >
            Apply to editors
          </button>
        </div>
      )}
      {amber && <div className="shrink-0 border-b border-border px-2 py-1 text-xs text-amber-700 dark:text-amber-400">{amber}</div>}
      <div data-testid="diff-body" className="min-h-0 flex-1 overflow-auto">
        <DiffGuard resetKey={`${mode}:${source.length}:${target.length}:${diff.pending}`}>
          <DiffBody
            payload={diff.payload}
            pending={diff.pending}
            error={diff.error}
            size={charSize(source.length + target.length)}
            rawWrap={!heavy}
            emptyText={
              <>
                Paste or open files into Source and Target to compare.
                <br />
                Large files are supported (async diff, unified view when needed).
              </>
            }
            fallbackText="Unable to render diff for the current inputs."
          />
        </DiffGuard>
      </div>
      <div
        data-testid="diff-status"
        data-status-line
        className="flex min-h-7 shrink-0 items-center gap-3 border-t border-border bg-workspace-band px-2 py-1 text-xs tabular-nums text-muted-foreground"
      >
        {diff.pending ? <span>⟳ Comparing…</span> : diff.payload && diff.payload.stats.durationMs > 0 ? <span>{diff.payload.stats.durationMs} ms</span> : null}
        {(source !== "" || target !== "") && (
          <span>
            {charSize(source.length)} → {charSize(target.length)}
          </span>
        )}
        {note && <span className={note.ok ? "text-green-700 dark:text-green-400" : "text-destructive-strong"}>{note.text}</span>}
      </div>
    </>
  );

  return (
    <div className="pb-2">
      <DiffFrame splitId="text-diff-split" rowsId="text-diff-rows" left={pane("source")} right={pane("target")} bottom={bottom} topSize={50} bottomSize={50} />
    </div>
  );
}
