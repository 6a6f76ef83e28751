// The shell formatter page: shell scripts, Dockerfiles and environment files laid out.
import { useEffect, useState } from "react";
import { StreamLanguage } from "@codemirror/language";
import type { Extension } from "@codemirror/state";
import { dockerFile } from "@codemirror/legacy-modes/mode/dockerfile";
import { properties } from "@codemirror/legacy-modes/mode/properties";
import { shell } from "@codemirror/legacy-modes/mode/shell";
import { FormatterFrame } from "../../formatters/frame/FormatterFrame";
import type { ToolPageProps } from "../../common/toolPage";
import { FmtCheckbox, FmtSelect, OptionsPopover } from "../shared/fmt/fmtControls";
import { useFmtInput } from "../shared/fmt/fmtInput";
import { goToInput, inputMarks, markInput } from "../shared/fmt/fmtInputMarks";
import { useLatestRun } from "../shared/fmt/fmtLatestRun";
import { runShellFormatter } from "./runShell";
import { SHELL_SAMPLES } from "./samples";
import { SHELL_SAVE } from "./shellSave";
import {
  DEFAULT_PRINT_OPTIONS,
  detectShellKind,
  dialectInUse,
  DIALECT_LABELS,
  KIND_LABELS,
  kindFromFileName,
  ShellSyntaxError,
  type ShellDialect,
  type ShellKind,
  type ShellPrintOptions,
} from "./shell";
import { loadShellProcessor } from "./shellProcessor";

const TOOL = "shell-formatter";
const AUTO_LIMIT = 262_144;
const LANGUAGES: Record<ShellKind, ReturnType<typeof StreamLanguage.define>> = {
  bash: StreamLanguage.define(shell),
  dockerfile: StreamLanguage.define(dockerFile),
  env: StreamLanguage.define(properties),
  properties: StreamLanguage.define(properties),
};
const INPUT_EXTENSIONS: Record<ShellKind, Extension> = {
  bash: [LANGUAGES.bash, inputMarks],
  dockerfile: [LANGUAGES.dockerfile, inputMarks],
  env: [LANGUAGES.env, inputMarks],
  properties: [LANGUAGES.properties, inputMarks],
};
const OPTION_CHECKS: readonly { key: keyof Omit<ShellPrintOptions, "indent">; label: string; hint: string }[] = [
  { key: "simplify", label: "Simplify", hint: "-s · drop redundant syntax" },
  { key: "switchCaseIndent", label: "Indent case arms", hint: "-ci" },
  { key: "binaryNextLine", label: "&& and | start the line", hint: "-bn" },
  { key: "spaceRedirects", label: "Space after redirects", hint: "-sr · > file" },
  { key: "functionNextLine", label: "Function brace on next line", hint: "-fn" },
  { key: "minify", label: "Minify", hint: "-mn · remove comments and whitespace" },
];

export default function ShellFormatterPage(_props: ToolPageProps) {
  const [text, setText] = useState("");
  const [kindChoice, setKindChoice] = useState<ShellKind | "auto">("auto");
  const [dialect, setDialect] = useState<ShellDialect>("auto");
  const [options, setOptions] = useState<ShellPrintOptions>(DEFAULT_PRINT_OPTIONS);
  const [wrap, setWrap] = useState(false);
  const [forced, setForced] = useState<string | null>(null);
  const { input, onInput, inputLimit, replace, overLimit, history } = useFmtInput(
    TOOL,
    { input: text, setInput: setText, loaded: true },
    { measure: "bytes", refuseOverLimit: true, handOverThroughHistory: true },
  );

  const blank = input.trim() === "";
  const detected = blank ? null : detectShellKind(input);
  const kind: ShellKind = kindChoice === "auto" ? (detected ?? "bash") : kindChoice;
  const large = input.length > AUTO_LIMIT;
  const runnable = !blank && (!large || forced === input);
  const { outcome, running } = useLatestRun(
    [input, kind, dialect, JSON.stringify(options), String(forced === input)].join("\u0000"),
    runnable ? () => runShellFormatter(input, kind, dialect, options, loadShellProcessor) : null,
    300,
  );

  const failure = !blank && outcome && !outcome.ok ? outcome.error : null;
  const syntax = failure instanceof ShellSyntaxError ? failure : null;
  const description = kind === "bash" ? dialectInUse(input, dialect).description : null;
  const failureText = failure
    ? syntax
      ? `Line ${syntax.line}:${syntax.column}  ${syntax.message}${description ? ` · ${description}` : ""}`
      : failure instanceof Error
        ? failure.message
        : String(failure)
    : null;
  const result = !blank && outcome?.ok ? outcome.value : null;

  // "Checking…" only for a run that takes a noticeable time.
  const [slow, setSlow] = useState(false);
  useEffect(() => {
    setSlow(false);
    if (!running) return;
    const timer = setTimeout(() => setSlow(true), 150);
    return () => clearTimeout(timer);
  }, [running]);

  useEffect(() => {
    markInput(syntax ? { line: syntax.line, column: syntax.column } : null);
  }, [syntax]);

  const replaceInput = async (t: string, label?: string) => {
    setKindChoice(label && label !== "Input" && label !== "Clipboard" && !label.startsWith("Sample: ") ? kindFromFileName(label) : "auto");
    await replace(t, label);
  };

  let status: React.ReactNode = null;
  if (overLimit) status = <span className="text-destructive-strong">⚠ The input exceeds the 10MB limit.</span>;
  else if (large && !running)
    status = (
      <span className="flex items-center gap-2">
        Large input: formatting runs on request.
        <button type="button" className="rounded bg-brand-teal-fill px-2 text-white" onClick={() => setForced(input)}>
          Format now
        </button>
        {failureText && <span className="text-destructive-strong">{failureText}</span>}
      </span>
    );
  else if (slow) status = <span>⟳ Checking…</span>;
  else if (!outcome) status = blank ? null : "Formats as you type.";
  else if (failureText)
    status = syntax ? (
      <button
        type="button"
        className="truncate text-destructive-strong underline"
        title={`${failureText}\nClick to go to the error`}
        onClick={() => goToInput(syntax.line, syntax.column)}
      >
        {failureText}
      </button>
    ) : (
      <span className="text-destructive-strong">{failureText}</span>
    );
  else if (result?.note) status = <span className="text-success-strong text-green-700 dark:text-green-400">✓ {result.note}</span>;

  const changed =
    (Object.keys(DEFAULT_PRINT_OPTIONS) as (keyof ShellPrintOptions)[]).filter((k) => options[k] !== DEFAULT_PRINT_OPTIONS[k]).length +
    (dialect === "auto" ? 0 : 1);

  return (
    <FormatterFrame
      tool={TOOL}
      inputTitle="Shell"
      inputSelectors={
        <FmtSelect
          title="What the input is: detected from the text unless set here"
          value={kindChoice}
          onChange={setKindChoice}
          options={[
            { value: "auto" as const, label: detected ? `Detect: ${KIND_LABELS[detected]}` : "Detect from the input" },
            ...(Object.keys(KIND_LABELS) as ShellKind[]).map((k) => ({ value: k, label: KIND_LABELS[k] })),
          ]}
        />
      }
      input={input}
      onInput={onInput}
      inputLimit={inputLimit}
      inputPlaceholder="Paste a shell script, Dockerfile, .env or properties file, or click Sample. The type is detected."
      inputLanguage={INPUT_EXTENSIONS[kind]}
      inputMessages={
        <span role="status" aria-live="polite" className="flex min-w-0 items-center">
          {status}
        </span>
      }
      replaceInput={replaceInput}
      loadVersion={history.load}
      history={history.source}
      samples={SHELL_SAMPLES}
      openExtensions={["sh", "bash", "zsh", "ksh", "env", "properties", "dockerfile", "txt"]}
      outputOptions={
        <OptionsPopover
          changed={changed}
          onReset={() => {
            setOptions(DEFAULT_PRINT_OPTIONS);
            setDialect("auto");
          }}
        >
          {kind === "bash" ? (
            <>
              <FmtSelect
                title="Shell dialect to parse as"
                label="Dialect"
                value={dialect}
                onChange={setDialect}
                options={(Object.keys(DIALECT_LABELS) as ShellDialect[]).map((d) => ({ value: d, label: DIALECT_LABELS[d] }))}
              />
              <FmtSelect
                title="Indent"
                label="Indent"
                value={String(options.indent) as "2" | "4" | "0"}
                onChange={(v) => setOptions({ ...options, indent: Number(v) as 0 | 2 | 4 })}
                options={[
                  { value: "2", label: "2 spaces" },
                  { value: "4", label: "4 spaces" },
                  { value: "0", label: "Tabs" },
                ]}
              />
              {OPTION_CHECKS.map((c) => (
                <FmtCheckbox key={c.key} label={c.label} hint={c.hint} checked={options[c.key]} onChange={(on) => setOptions({ ...options, [c.key]: on })} />
              ))}
            </>
          ) : (
            <p>The formatting options are for shell scripts.</p>
          )}
        </OptionsPopover>
      }
      output={failure ? "" : (result?.output ?? "")}
      outputLanguage={LANGUAGES[kind]}
      outputError={
        failure
          ? {
              title: `Not valid: ${KIND_LABELS[kind]}`,
              message: failureText ?? "",
              actions: syntax ? (
                <button type="button" className="rounded border border-border px-2 py-1 text-xs" onClick={() => goToInput(syntax.line, syntax.column)}>
                  Go to the error
                </button>
              ) : undefined,
            }
          : null
      }
      outputState={blank || !outcome ? null : failure ? "Can't format" : "Formatted"}
      lineWrapping={wrap}
      onLineWrapping={setWrap}
      save={SHELL_SAVE[kind]}
    />
  );
}
