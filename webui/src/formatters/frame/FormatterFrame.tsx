// The frame every formatter and converter page shares: input pane with
// history, samples and file opening; output pane with find, wrap, save and
// copy; status bars under both.
import { Check, Copy, Delete, Download, FolderOpen, WrapText } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import type { Extension } from "@codemirror/state";
import type { EditorView } from "@codemirror/view";
import type { ListedVersion } from "../../state/textHistory";
import type { HistorySource } from "../../state/useInputHistory";
import { BarButton, ErrorBox, PaneBar, StatusBar } from "./bars";
import { CodeEditor } from "./CodeEditor";
import { FindInOutput } from "./FindInOutput";
import { HistoryMenu } from "./HistoryMenu";
import type { EditorInputLimit } from "./inputLimit";
import { SampleButton, type Sample } from "./SampleButton";
import { saveTextFile, type SaveResult } from "./saveTextFile";
import { SplitLayout } from "./SplitLayout";
import { saveDialogOptions, type SaveSpec } from "./text";
import { useCopied } from "../../common/useCopied";

export interface FormatterFrameProps {
  tool: string;
  inputTitle: ReactNode;
  inputSelectors?: ReactNode;
  input: string;
  onInput: (text: string) => void;
  inputPlaceholder?: string;
  inputLanguage?: Extension;
  inputMessages?: ReactNode;
  /** The input's limit: an edit past it never enters the editor (see `CodeEditor`). */
  inputLimit?: EditorInputLimit;
  /** Replaces the input through the history (sample, file, restore, clear). */
  replaceInput: (text: string, label?: string) => void | Promise<void>;
  loadVersion: (version: ListedVersion) => Promise<string | null>;
  history: HistorySource;
  samples: readonly Sample[];
  /** Extensions the Open button offers, without dots. */
  openExtensions: readonly string[];
  /** The Open button's title; "Open a file" when not given. */
  openTitle?: string;
  /** Opens a file the page's own way instead of the browser's file chooser. */
  onOpen?: () => void;
  /** The input editor, for pages that move its caret or mark its text. */
  onInputView?: (view: EditorView | null) => void;

  outputTitle?: ReactNode;
  outputOptions?: ReactNode;
  output: string;
  outputLanguage?: Extension;
  outputError?: { title: string; message: string; actions?: ReactNode } | null;
  /** "Formatting…", "Formatted", "Can't format" and the like. */
  outputState?: ReactNode;
  lineWrapping: boolean;
  onLineWrapping: (wrap: boolean) => void;
  save: SaveSpec;

  inputBottom?: ReactNode;
  outputBottom?: ReactNode;
  tabLabels?: [string, string];
}

export function FormatterFrame(props: FormatterFrameProps) {
  const [outputView, setOutputView] = useState<EditorView | null>(null);
  const [saveResult, setSaveResult] = useState<SaveResult | null>(null);
  const [copied, copy] = useCopied();
  const [restoreNote, setRestoreNote] = useState<string | null>(null);

  // A save result stands until the output changes.
  useEffect(() => setSaveResult(null), [props.output]);
  useEffect(() => setRestoreNote(null), [props.input]);

  const restore = async (version: ListedVersion) => {
    const text = await props.loadVersion(version).catch(() => null);
    if (text === null) {
      setRestoreNote("Not restored: that version is no longer stored");
      return;
    }
    await props.replaceInput(text, version.name);
  };

  const openFile = () => {
    const chooser = document.createElement("input");
    chooser.type = "file";
    chooser.accept = props.openExtensions.map((e) => `.${e}`).join(",");
    chooser.onchange = () => {
      const file = chooser.files?.[0];
      if (file) void file.text().then((text) => props.replaceInput(text, file.name));
    };
    chooser.click();
  };

  const hasOutput = props.output !== "";
  const input = (
    <>
      <PaneBar
        title={props.inputTitle}
        right={
          <>
            <HistoryMenu source={props.history} onRestore={(v) => void restore(v)} />
            <BarButton
              icon={<Delete className="h-[1em] w-[1em]" />}
              label="Clear"
              title="Clear the input (History keeps it)"
              disabled={props.input === ""}
              onClick={() => void props.replaceInput("", "Input")}
            />
          </>
        }
      >
        {props.inputSelectors}
      </PaneBar>
      <PaneBar>
        <SampleButton samples={props.samples} onLoad={(s) => void props.replaceInput(s.content, `Sample: ${s.name}`)} />
        <BarButton icon={<FolderOpen className="h-[1em] w-[1em]" />} label="Open" title={props.openTitle ?? "Open a file"} onClick={props.onOpen ?? openFile} />
      </PaneBar>
      <div className="min-h-0 flex-1">
        <CodeEditor
          value={props.input}
          onChange={props.onInput}
          placeholder={props.inputPlaceholder}
          lineWrapping={props.lineWrapping}
          language={props.inputLanguage}
          onView={props.onInputView}
          inputLimit={props.inputLimit}
          ariaLabel="Input"
        />
      </div>
      <StatusBar text={props.input}>
        {props.inputMessages}
        {restoreNote && <span className="text-destructive-strong">{restoreNote}</span>}
      </StatusBar>
    </>
  );

  const output = (
    <>
      <PaneBar
        title={props.outputTitle ?? "Output"}
        right={
          <>
            <FindInOutput view={outputView} text={props.output} />
            <BarButton
              icon={<WrapText className="h-[1em] w-[1em]" />}
              label="Wrap"
              title={props.lineWrapping ? "Stop wrapping long lines" : "Wrap long lines"}
              pressed={props.lineWrapping}
              onClick={() => props.onLineWrapping(!props.lineWrapping)}
            />
            <BarButton
              icon={<Download className="h-[1em] w-[1em]" />}
              label="Save"
              title={props.save.title ?? "Save the output as a file"}
              disabled={!hasOutput}
              onClick={() => {
                const { defaultName, filter } = saveDialogOptions(props.save);
                void saveTextFile(props.output, defaultName, filter).then((r) => r && setSaveResult(r));
              }}
            />
            <BarButton
              icon={copied ? <Check className="h-[1em] w-[1em]" /> : <Copy className="h-[1em] w-[1em]" />}
              label={copied ? "Copied" : "Copy"}
              title="Copy to clipboard"
              disabled={!hasOutput}
              onClick={() => void copy(props.output).catch(() => undefined)}
            />
          </>
        }
      />
      {props.outputOptions && <PaneBar>{props.outputOptions}</PaneBar>}
      <div className="min-h-0 flex-1">
        {props.outputError ? (
          <ErrorBox {...props.outputError} />
        ) : (
          <CodeEditor
            value={props.output}
            readOnly
            lineWrapping={props.lineWrapping}
            language={props.outputLanguage}
            onView={setOutputView}
            ariaLabel="Output"
          />
        )}
      </div>
      <StatusBar text={props.output}>
        {props.outputState}
        {saveResult && <span className={saveResult.ok ? "" : "text-destructive-strong"}>{saveResult.text}</span>}
      </StatusBar>
    </>
  );

  return (
    <SplitLayout
      splitId={`${props.tool}-split`}
      input={input}
      output={output}
      inputBottom={props.inputBottom}
      outputBottom={props.outputBottom}
      tabLabels={props.tabLabels}
    />
  );
}
