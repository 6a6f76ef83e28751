// The page of the two-way converters (JSON/TOON, JSON/YAML, JSON/CSV): a
// direction select, conversion 300 ms after the last change, refusal of
// inputs over 10 MB, Swap, and saving under the direction's name.
import { useEffect, useState, type ReactNode } from "react";
import type { Extension } from "@codemirror/state";
import { BarButton } from "../../../formatters/frame/bars";
import { FormatterFrame } from "../../../formatters/frame/FormatterFrame";
import { editorInputLimit } from "../../../formatters/frame/inputLimit";
import type { Sample } from "../../../formatters/frame/SampleButton";
import { INPUT_LIMIT, utf8Length, type SaveSpec } from "../../../formatters/frame/text";
import { useInputHistory } from "../../../state/useInputHistory";
import { usePersistentState } from "../../../state/usePersistentState";
import { BarSelect } from "./jsonPageParts";
import { ActionIcon } from "../../../common/ToolIcon";

export const CONVERT_DELAY_MS = 300;
export const OVER_LIMIT_ERROR = "Input exceeds 10MB limit. Please reduce the size for better performance.";

export interface ConverterDirection {
  mode: string;
  label: string;
  inputLanguage: string;
  outputLanguage: string;
  convert: (text: string) => string;
  samples: readonly Sample[];
  openExtensions: readonly string[];
  placeholder: string;
  save: SaveSpec;
  inputHighlight?: Extension;
  outputHighlight?: Extension;
}

export interface ConverterExtras {
  inputStatus?: ReactNode;
  outputStatus?: ReactNode;
  inputSelectorsAfter?: ReactNode;
}

/** The error text of a failed conversion: the exception's message, or "Conversion error". */
export function conversionError(error: unknown): string {
  const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return message || "Conversion error";
}

function useNoExtras(): ConverterExtras {
  return {};
}

export function JsonConverterPage({
  tool,
  directions,
  useExtras = useNoExtras,
}: {
  tool: string;
  directions: readonly ConverterDirection[];
  /** A hook giving extra bar and status parts for the current input and output. */
  useExtras?: (state: { input: string; output: string; mode: string }) => ConverterExtras;
}) {
  const [input, setInput, , loaded] = usePersistentState("input", "", tool);
  const [storedMode, setMode] = usePersistentState("mode", directions[0]!.mode, tool);
  const [lineWrapping, setLineWrapping] = usePersistentState("lineWrapping", false, tool);
  const direction = directions.find((d) => d.mode === storedMode) ?? directions[0]!;
  const history = useInputHistory(tool, input, setInput, loaded);
  const [output, setOutput] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [over, setOver] = useState(false);

  useEffect(() => {
    if (!loaded) return;
    const timer = setTimeout(() => {
      if (input.trim() === "") {
        setOutput("");
        setError(null);
      } else if (over) {
        setOutput("");
        setError(OVER_LIMIT_ERROR);
      } else {
        try {
          setOutput(direction.convert(input));
          setError(null);
        } catch (e) {
          setOutput("");
          setError(conversionError(e));
        }
      }
    }, CONVERT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [loaded, input, direction, over]);

  /** Takes a text within the limit; a larger one leaves the input as it was. */
  const accept = (text: string): boolean => {
    if (utf8Length(text) > INPUT_LIMIT) {
      setOver(true);
      return false;
    }
    setOver(false);
    return true;
  };

  const replaceInput = async (text: string, label?: string) => {
    if (accept(text)) await history.replace(text, label);
  };

  const switchTo = (mode: string) => {
    if (mode === direction.mode) return;
    if (input.trim() !== "" && output.trim() !== "") {
      // The output becomes the input even past the limit, which then stops the conversion.
      setOver(utf8Length(output) > INPUT_LIMIT);
      setInput(output);
      setOutput(input);
    }
    setMode(mode);
    setError(null);
  };
  const other = directions.find((d) => d.mode !== direction.mode)!;
  const extra = useExtras({ input, output, mode: direction.mode });

  return (
    <FormatterFrame
      tool={tool}
      inputTitle={direction.inputLanguage}
      inputSelectors={
        <>
          <BarSelect title="Direction" value={direction.mode} options={directions.map((d) => [d.mode, d.label] as const)} onChange={switchTo} />
          {extra.inputSelectorsAfter}
        </>
      }
      input={input}
      onInput={(text) => {
        // The editor refuses an edit past the limit itself; it also hands back the input the page put into it.
        if (text === input) return;
        setOver(false);
        setInput(text);
      }}
      inputLimit={editorInputLimit(() => setOver(true))}
      inputPlaceholder={direction.placeholder}
      inputLanguage={direction.inputHighlight}
      inputMessages={
        <>
          {extra.inputStatus}
          {over && <span className="text-destructive-strong">Over the 10 MB limit</span>}
        </>
      }
      replaceInput={replaceInput}
      loadVersion={history.load}
      history={history.source}
      samples={direction.samples}
      openExtensions={direction.openExtensions}
      openTitle={`Open a ${direction.inputLanguage} file`}
      outputTitle={direction.outputLanguage}
      outputOptions={
        <BarButton
          icon={<ActionIcon name="swap" />}
          label="Swap"
          title="Use the output as the input and convert back"
          disabled={output === ""}
          onClick={() => switchTo(other.mode)}
        />
      }
      output={output}
      outputLanguage={direction.outputHighlight}
      outputError={
        over && input.trim() !== ""
          ? { title: "The input is over 10 MB", message: "The input is over the 10 MB limit." }
          : error
            ? { title: "Can't convert", message: error }
            : null
      }
      outputState={
        <>
          {input.trim() === "" ? null : error || over ? <span>Can't convert</span> : output !== "" ? <span>Converted</span> : null}
          {extra.outputStatus}
        </>
      }
      lineWrapping={lineWrapping}
      onLineWrapping={setLineWrapping}
      save={{ ...direction.save, title: `Save as a .${direction.save.extension} file` }}
    />
  );
}
