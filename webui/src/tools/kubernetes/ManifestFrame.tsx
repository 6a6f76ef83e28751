// The page every Kubernetes builder shares: its form on the left, the YAML
// (or the kubectl commands) on the right, both kept on the one YAML text.
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { yaml as yamlLanguage } from "@codemirror/lang-yaml";
import { lintGutter, openLintPanel, setDiagnostics, type Diagnostic } from "@codemirror/lint";
import type { EditorView } from "@codemirror/view";
import { BarButton, ErrorBox, PaneBar, StatusBar } from "../../formatters/frame/bars";
import { CodeEditor } from "../../formatters/frame/CodeEditor";
import { FindInOutput } from "../../formatters/frame/FindInOutput";
import { HistoryMenu } from "../../formatters/frame/HistoryMenu";
import { SampleButton } from "../../formatters/frame/SampleButton";
import { saveTextFile, type SaveResult } from "../../formatters/frame/saveTextFile";
import { SplitLayout } from "../../formatters/frame/SplitLayout";
import { defaultFileName } from "../../formatters/frame/text";
import { useOpenToolText } from "../../common/openTool";
import type { ListedVersion } from "../../state/textHistory";
import { usePersistentState } from "../../state/usePersistentState";
import { CommandsPane } from "./CommandsPane";
import { kindDefinition } from "./kinds";
import { lineOfPath } from "./manifest";
import { useManifestModel, ManifestContext, type ManifestModel, type ManifestOptions } from "./useManifestModel";
import type { KindDefinition } from "./kinds";
import { ValidationControl } from "./ValidationControl";
import { ActionIcon } from "../../common/ToolIcon";
import { Segmented } from "../../common/segmented";
import { useCopied } from "../../common/useCopied";

export const MARK_DELAY_MS = 250;
const editorExtensions = [yamlLanguage(), lintGutter()];
const VIEWS = [
  { value: "yaml", label: "YAML", title: "The manifest; edit it here or with the form" },
  { value: "commands", label: "Commands", title: "kubectl commands for this resource" },
] as const;

/** The editor marks of the text: every problem on its line, and the parse error on its own. */
export function manifestDiagnostics(
  model: Pick<ManifestModel, "text" | "doc" | "error" | "problems">,
  lineRange: (line: number) => { from: number; to: number },
): Diagnostic[] {
  if (model.error) {
    const { from, to } = lineRange(model.error.line ?? 1);
    return [{ from, to, severity: "error", message: model.error.message }];
  }
  return model.problems.map((p) => {
    const { from, to } = lineRange(lineOfPath(model.doc, model.text, p.path));
    return { from, to, severity: p.severity, message: p.message };
  });
}

/** What the left pane says about a manifest of another kind, or null when it is this kind. */
export function otherKindNotice(kind: string, value: Record<string, unknown>): string | null {
  const other = value.kind;
  if (other === kind) return null;
  if (typeof other !== "string" || other === "") return `The YAML is missing its kind, or start a new ${kind} (History keeps this one).`;
  const known = kindDefinition(other);
  const where = known
    ? known.family === "gateway"
      ? `. Open it in the Gateway API tab as ${other}`
      : `. Open it in the ${other} tab`
    : ". Open it in the matching tool";
  return `The YAML is a ${other}${where}, or start a new ${kind} (History keeps this one).`;
}

export interface ManifestFrameProps {
  def: KindDefinition;
  /** The builder's form, given the model. */
  form: (model: ManifestModel) => ReactNode;
  options?: ManifestOptions;
  /** Replaces the kind title of the form's bar (the Gateway API page's kind picker). */
  title?: ReactNode;
  /** False when the page takes texts handed over by other tools itself. */
  handoff?: boolean;
}

export function ManifestFrame({ def, form, options, title, handoff = true }: ManifestFrameProps) {
  const model = useManifestModel(def, options);
  const [rightView, setRightView] = usePersistentState<string>("rightView", "yaml", `k8s-${def.resource}`);
  const [wrap, setWrap] = usePersistentState("wrap", false, "k8s");
  const [view, setView] = useState<EditorView | null>(null);
  const [saveResult, setSaveResult] = useState<SaveResult | null>(null);
  const [restoreNote, setRestoreNote] = useState<string | null>(null);
  const [copied, copy] = useCopied();
  const blank = model.text.trim() === "";
  const showCommands = rightView === "commands";
  const newOne = () => void model.replace(def.template, `New ${def.kind}`);

  useEffect(() => setSaveResult(null), [model.text]);
  useEffect(() => setRestoreNote(null), [model.text]);

  useOpenToolText(def.page, handoff && model.loaded, (text) => void model.replace(text, "Clipboard"));

  // The editor's marks, a moment after the last change.
  useEffect(() => {
    if (!view) return;
    const timer = setTimeout(() => {
      const doc = view.state.doc;
      if (doc.toString() !== model.text) return;
      const lineRange = (n: number) => {
        const line = doc.line(Math.min(Math.max(1, n), doc.lines));
        return { from: line.from, to: line.to };
      };
      view.dispatch(setDiagnostics(view.state, manifestDiagnostics(model, lineRange)));
    }, MARK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [view, model]);

  const restore = async (version: ListedVersion) => {
    const text = await model.loadVersion(version).catch(() => null);
    if (text === null) setRestoreNote("Not restored: that version is no longer stored");
    else await model.replace(text, version.name);
  };

  const openFile = () => {
    const chooser = document.createElement("input");
    chooser.type = "file";
    chooser.accept = ".yaml,.yml,.json,text/yaml";
    chooser.onchange = () => {
      const file = chooser.files?.[0];
      if (file) void file.text().then((text) => model.replace(text, file.name));
    };
    chooser.click();
  };

  const samples = useMemo(() => def.samples.map((s) => ({ name: s.name, note: s.note, content: s.yaml })), [def.samples]);
  const name = model.value && typeof model.value.metadata === "object" ? String((model.value.metadata as Record<string, unknown>)?.name ?? "") : "";
  const namespace = model.value && typeof model.value.metadata === "object" ? (model.value.metadata as Record<string, unknown>)?.namespace : undefined;

  let body: ReactNode;
  if (blank) {
    body = (
      <div className="flex flex-col items-start gap-3 p-4 text-sm">
        <p>No YAML. Start a new {def.kind}, load a Sample, Open a file, or paste YAML on the right.</p>
        <button type="button" onClick={newOne} className="rounded-md bg-brand-fill px-3 py-1.5 text-xs text-white">
          Start a new {def.kind}
        </button>
      </div>
    );
  } else if (model.error) {
    body = (
      <ErrorBox
        title="The YAML has an error, so the form is read-only"
        message={`${model.error.line !== null ? `Line ${model.error.line}: ` : ""}${model.error.message}\nFix it on the right (the line is marked), or restore an earlier version from History.`}
      />
    );
  } else if (model.value && otherKindNotice(def.kind, model.value)) {
    body = (
      <ErrorBox
        title={`This is not a ${def.kind}`}
        message={otherKindNotice(def.kind, model.value)!}
        actions={
          <button type="button" onClick={newOne} className="rounded-md bg-brand-fill px-3 py-1.5 text-xs text-white">
            Start a new {def.kind}
          </button>
        }
      />
    );
  } else body = <div className="flex flex-col gap-3 p-2">{form(model)}</div>;

  const left = (
    <>
      <PaneBar
        title={
          title ?? (
            <span className="inline-flex items-baseline gap-2">
              {def.kind} <span className="text-[0.6875rem] font-normal text-muted-foreground">{def.apiVersion}</span>
            </span>
          )
        }
        right={
          <>
            {model.history && <HistoryMenu source={model.history} onRestore={(v) => void restore(v)} />}
            <BarButton
              icon={<ActionIcon name="clear" />}
              label="Clear"
              title="Clear the input (History keeps it)"
              disabled={model.text === ""}
              onClick={() => void model.replace("", "Cleared")}
            />
          </>
        }
      />
      <PaneBar>
        <SampleButton samples={samples} onLoad={(s) => void model.replace(s.content, s.name)} />
        <BarButton icon={<ActionIcon name="open" />} label="Open" title="Open a YAML file" onClick={openFile} />
      </PaneBar>
      <div className="min-h-0 flex-1 overflow-y-auto" data-testid="manifest-form">
        <ManifestContext.Provider value={model}>{body}</ManifestContext.Provider>
      </div>
      <div
        data-status-line
        className="flex min-h-7 shrink-0 items-center gap-3 border-t border-border bg-workspace-band px-2 py-1 text-xs text-muted-foreground"
      >
        <span>{name ? `${def.kind} ${name}` : def.kind}</span>
        {typeof namespace === "string" && namespace !== "" && <span>namespace {namespace}</span>}
        {model.extraDocs > 0 && (
          <span title="Documents after the first --- stay in the YAML; the form edits the first">
            +{model.extraDocs} more {model.extraDocs === 1 ? "document" : "documents"} (not in the form)
          </span>
        )}
        {restoreNote && <span className="text-destructive-strong">{restoreNote}</span>}
      </div>
    </>
  );

  const right = (
    <>
      <PaneBar
        title={<Segmented compact label="Show" value={showCommands ? "commands" : "yaml"} options={VIEWS} onChange={setRightView} />}
        right={
          <>
            {!showCommands && <FindInOutput view={view} text={model.text} placeholder="Find in YAML…" />}
            <BarButton
              icon={<ActionIcon name="wrap" />}
              label="Wrap"
              title={wrap ? "Stop wrapping long lines" : "Wrap long lines"}
              pressed={wrap}
              onClick={() => setWrap(!wrap)}
            />
            <BarButton
              icon={<ActionIcon name="save" />}
              label="Save"
              title="Save the YAML as a file"
              disabled={blank}
              onClick={() =>
                void saveTextFile(model.text, defaultFileName([def.resource, name], "yaml"), { name: "YAML", extensions: ["yaml", "yml"] }).then(
                  (r) => r && setSaveResult(r),
                )
              }
            />
            <BarButton
              icon={<ActionIcon name="copy" />}
              label={copied ? "Copied" : "Copy"}
              title="Copy to clipboard"
              disabled={blank}
              onClick={() => void copy(model.text).catch(() => undefined)}
            />
          </>
        }
      />
      <PaneBar>
        <ValidationControl
          model={model}
          onShowProblems={() => {
            setRightView("yaml");
            if (view) openLintPanel(view);
          }}
        />
      </PaneBar>
      <div className="min-h-0 flex-1">
        {showCommands ? (
          <CommandsPane model={model} />
        ) : (
          <CodeEditor
            value={model.text}
            onChange={model.setText}
            placeholder={`Paste a ${def.kind} manifest`}
            lineWrapping={wrap}
            language={editorExtensions}
            onView={setView}
            ariaLabel="YAML"
          />
        )}
      </div>
      <StatusBar text={model.text}>{saveResult && <span className={saveResult.ok ? "" : "text-destructive-strong"}>{saveResult.text}</span>}</StatusBar>
    </>
  );

  return <SplitLayout splitId={`k8s-${def.resource}-split`} input={left} output={right} tabLabels={["Form", "YAML"]} />;
}
