// The input of a formatter page: kept across launches (or only while the page
// is shown), with its history, the 10 MB limit and text handed over by
// another tool.
import { useCallback, useState } from "react";
import { editorInputLimit } from "../../../formatters/frame/inputLimit";
import { INPUT_LIMIT, utf8Length } from "../../../formatters/frame/text";
import { useOpenToolText } from "../../../common/openTool";
import { useInputHistory } from "../../../state/useInputHistory";

export interface FmtInputOptions {
  /** How the limit counts: UTF-8 bytes or UTF-16 units. */
  measure: "bytes" | "chars";
  /** Refuse an edit over the limit (true) or accept it and let the page refuse to run. */
  refuseOverLimit: boolean;
  /** Handed-over text goes through the history under "Clipboard" (true) or straight in. */
  handOverThroughHistory: boolean;
}

export function isOverLimit(text: string, measure: "bytes" | "chars"): boolean {
  return (measure === "bytes" ? utf8Length(text) : text.length) > INPUT_LIMIT;
}

/**
 * `state` is the page's input: persisted (usePersistentState) or kept only
 * while the page is shown (useState), with whether it has loaded.
 */
export function useFmtInput(tool: string, state: { input: string; setInput: (text: string) => void; loaded: boolean }, options: FmtInputOptions) {
  const { input, setInput, loaded } = state;
  const [overLimit, setOverLimit] = useState(false);
  const history = useInputHistory(tool, input, setInput, loaded);

  /** An edit in the input editor, which refuses one past the limit itself (`inputLimit`). */
  const onInput = useCallback(
    (text: string) => {
      setOverLimit(false);
      setInput(text);
    },
    [setInput],
  );
  const inputLimit = options.refuseOverLimit ? editorInputLimit(() => setOverLimit(true), options.measure) : undefined;

  const { replace: historyReplace } = history;
  const replace = useCallback(
    async (text: string, label?: string) => {
      if (options.refuseOverLimit && isOverLimit(text, options.measure)) {
        setOverLimit(true);
        return false;
      }
      setOverLimit(false);
      await historyReplace(text, label);
      return true;
    },
    [historyReplace, options.refuseOverLimit, options.measure],
  );

  useOpenToolText(tool, loaded, (text) => {
    if (options.handOverThroughHistory) void replace(text, "Clipboard");
    else if (options.refuseOverLimit && isOverLimit(text, options.measure)) setOverLimit(true);
    else onInput(text);
  });

  return { input, loaded, onInput, inputLimit, replace, overLimit, history };
}
