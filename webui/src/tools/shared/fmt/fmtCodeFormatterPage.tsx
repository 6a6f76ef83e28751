// The page shared by the HTML, CSS and JavaScript formatters.
import { useEffect, useMemo, useState } from "react";
import { css } from "@codemirror/lang-css";
import { html } from "@codemirror/lang-html";
import { javascript } from "@codemirror/lang-javascript";
import type { Extension } from "@codemirror/state";
import { FormatterFrame } from "../../../formatters/frame/FormatterFrame";
import type { Sample } from "../../../formatters/frame/SampleButton";
import { usePersistentState } from "../../../state/usePersistentState";
import { FmtCheckbox, FmtSelect, OptionsPopover } from "./fmtControls";
import {
  codeOutcome,
  DEFAULT_CODE_OPTIONS,
  dialectFromFileName,
  outcomeText,
  saveExtension,
  smallerPercent,
  type CodeFormatError,
  type CodeFormatOptions,
  type CodeOutcome,
  type CodeRequest,
  type CodeLanguage,
  type CssDialect,
} from "./fmtCode";
import { isOverLimit, useFmtInput } from "./fmtInput";
import { goToInput } from "./fmtInputMarks";
import { useLatestRun } from "./fmtLatestRun";
import { LatestWorker } from "../page/offThread";
import { Segmented } from "../../../common/segmented";

export type CodeSample = Sample & { dialect?: CssDialect };

const HIGHLIGHT: Record<CodeLanguage, Extension> = { html: html(), css: css(), js: javascript({ jsx: true }) };
const TITLES: Record<CodeLanguage, string> = { html: "HTML", css: "CSS", js: "JavaScript" };
const OPEN: Record<CodeLanguage, string[]> = {
  html: ["html", "htm", "xhtml", "vue", "svelte"],
  css: ["css", "scss", "sass", "less"],
  js: ["js", "mjs", "cjs", "jsx"],
};
const PLACEHOLDERS: Record<CodeLanguage, string> = { html: "Paste HTML here", css: "Paste CSS, SCSS or Less here", js: "Paste JavaScript here" };
const DIALECTS: readonly { value: CssDialect; label: string; title: string }[] = [
  { value: "css", label: "CSS", title: "Plain CSS" },
  { value: "scss", label: "SCSS", title: "Sass (SCSS syntax): nesting, $variables, mixins, // comments" },
  { value: "less", label: "Less", title: "Less: nesting, @variables, mixins, // comments" },
];
const INDENTS = [
  { value: "2" as const, label: "2 spaces" },
  { value: "4" as const, label: "4 spaces" },
  { value: "tab" as const, label: "Tabs" },
  { value: "min" as const, label: "Minify" },
];
const WIDTHS = [80, 100, 120, 160].map((w) => ({ value: String(w) as "80", label: `${w} characters` }));

function HelpText({ language, name }: { language: CodeLanguage; name: string }) {
  return (
    <div className="h-full overflow-auto p-3 text-xs text-muted-foreground">
      <p>Paste {language === "css" ? "CSS, SCSS or Less" : name} on the left, open a file, or load a Sample. The output updates as you type.</p>
      <ul className="mt-2 list-disc pl-4">
        <li>2 spaces / 4 spaces / Tabs lay the code out with that indent.</li>
        <li>
          Minify removes comments and white space
          {language === "js" && " and shortens local names"}
          {language === "html" && "; pre, textarea and script elements are kept as written and style elements are minified as CSS"}.
        </li>
        {language === "html" && <li>The CSS in &lt;style&gt; and the JavaScript in &lt;script&gt; are formatted too.</li>}
        {language === "css" && (
          <li>SCSS and Less are formatted as they are; minifying them only removes comments and white space (they still need compiling).</li>
        )}
        {language === "js" && <li>Modern JavaScript and JSX are understood. Options sets quotes, semicolons and line width.</li>}
      </ul>
    </div>
  );
}

/** The page's formatting worker, ended with the page. */
function useCodeWorker(): LatestWorker<CodeRequest, CodeOutcome> {
  const [worker] = useState(
    () =>
      new LatestWorker<CodeRequest, CodeOutcome>(
        () => new Worker(new URL("./fmtCode.worker.ts", import.meta.url), { type: "module", name: "fmtCode.worker" }),
        codeOutcome,
      ),
  );
  useEffect(() => () => worker.dispose(), [worker]);
  return worker;
}

export function CodeFormatterPage({ language, samples }: { language: CodeLanguage; samples: readonly CodeSample[] }) {
  const tool = `${language}-formatter`;
  const title = TITLES[language];
  const [stored, setStored, , loaded] = usePersistentState("input", "", tool);
  const [storedOptions, setStoredOptions] = usePersistentState<Partial<CodeFormatOptions>>("options", DEFAULT_CODE_OPTIONS, tool);
  const [wrap, setWrap] = usePersistentState("lineWrapping", false, tool);
  const options = useMemo(() => ({ ...DEFAULT_CODE_OPTIONS, ...storedOptions }), [storedOptions]);
  const setOptions = (change: Partial<CodeFormatOptions>) => setStoredOptions({ ...options, ...change });
  const { input, onInput, replace, history } = useFmtInput(
    tool,
    { input: stored, setInput: setStored, loaded },
    { measure: "chars", refuseOverLimit: false, handOverThroughHistory: true },
  );

  const minify = options.indent === "min";
  const formatter = useCodeWorker();
  const blank = input.trim() === "";
  const over = isOverLimit(input, "chars");
  const { outcome, pending } = useLatestRun(
    [input, JSON.stringify(options)].join("\u0000"),
    blank || over ? null : () => formatter.run({ text: input, language, options, minify }).then(outcomeText),
    input.length > 200_000 ? 600 : 300,
  );
  const failure = !blank && !over && outcome && !outcome.ok ? (outcome.error as CodeFormatError) : null;
  const output = !blank && !over && outcome?.ok ? outcome.value : "";
  const errorName = language === "css" ? DIALECTS.find((d) => d.value === options.dialect)!.label : title;

  let outputError: { title: string; message: string; actions?: React.ReactNode } | null = null;
  if (over) outputError = { title: "The input is over 10 MB", message: "Open a smaller file: formatting this much would freeze the window." };
  else if (failure) {
    const where = failure.line ? ` (line ${failure.line}${failure.column ? `, column ${failure.column}` : ""})` : "";
    outputError = {
      title: `Not valid ${errorName}${where}`,
      message: failure.message ?? String(failure),
      actions: failure.line ? (
        <button type="button" className="rounded border border-border px-2 py-1 text-xs" onClick={() => goToInput(failure.line!, failure.column ?? 1)}>
          Go to the error
        </button>
      ) : undefined,
    };
  }

  const state =
    blank || over ? null : pending ? (
      <span>⟳ {minify ? "Minifying…" : "Formatting…"}</span>
    ) : failure ? (
      <span>{minify ? "Can't minify" : "Can't format"}</span>
    ) : outcome ? (
      <span>{minify ? `Minified, ${smallerPercent(input, output)}% smaller` : "Formatted"}</span>
    ) : null;

  const changed = (options.printWidth !== 80 ? 1 : 0) + (language === "js" ? (options.singleQuote ? 1 : 0) + (options.semi ? 0 : 1) : 0);

  return (
    <FormatterFrame
      tool={tool}
      inputTitle={title}
      inputSelectors={
        language === "css" ? (
          <Segmented compact label="Language" value={options.dialect} options={DIALECTS} onChange={(dialect) => setOptions({ dialect })} />
        ) : undefined
      }
      input={input}
      onInput={onInput}
      inputPlaceholder={PLACEHOLDERS[language]}
      inputLanguage={HIGHLIGHT[language]}
      replaceInput={async (text, label) => {
        if (language === "css" && label?.startsWith("Sample: ")) {
          const sample = samples.find((s) => `Sample: ${s.name}` === label);
          setOptions({ dialect: sample?.dialect ?? "css" });
        } else if (language === "css" && label && label !== "Input" && label !== "Clipboard" && /\.[a-z]+$/i.test(label)) {
          setOptions({ dialect: dialectFromFileName(label) });
        }
        await replace(text, label);
      }}
      loadVersion={history.load}
      history={history.source}
      samples={samples}
      openExtensions={OPEN[language]}
      outputOptions={
        <>
          <FmtSelect title="Format with this indent, or minify" value={options.indent} onChange={(indent) => setOptions({ indent })} options={INDENTS} />
          <OptionsPopover changed={changed} onReset={() => setOptions({ printWidth: 80, singleQuote: false, semi: true })}>
            <FmtSelect
              title="Line width"
              label="Line width"
              disabled={minify}
              value={String(options.printWidth) as "80"}
              onChange={(w) => setOptions({ printWidth: Number(w) as 80 })}
              options={WIDTHS}
            />
            {language === "js" && (
              <>
                <FmtCheckbox label="Single quotes" checked={options.singleQuote} disabled={minify} onChange={(singleQuote) => setOptions({ singleQuote })} />
                <FmtCheckbox label="Semicolons" checked={options.semi} disabled={minify} onChange={(semi) => setOptions({ semi })} />
              </>
            )}
            {minify && <p className="text-muted-foreground">These apply when formatting, not to Minify.</p>}
          </OptionsPopover>
        </>
      }
      output={output}
      outputLanguage={HIGHLIGHT[language]}
      outputError={outputError}
      outputState={state}
      outputBottom={blank ? <HelpText language={language} name={title} /> : undefined}
      lineWrapping={wrap}
      onLineWrapping={setWrap}
      save={{
        name: `${language}-${minify ? "minified" : "formatted"}`,
        extension: saveExtension(language, options.dialect, minify),
        filterName: title,
        title: `Save as a .${saveExtension(language, options.dialect, false)} file`,
      }}
    />
  );
}
