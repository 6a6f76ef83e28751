// A tool's input box with a history of its earlier texts.
import { useCallback, useEffect, useMemo, useRef } from "react";
import { textHistory, type ListedVersion, type TextHistory } from "./textHistory";

export const INPUT_KEY = "input";
export const INPUT_SAVE_PAUSE_MS = 15_000;

export function inputHistory(tool: string): TextHistory {
  return textHistory(`${tool}-history`, 1_000_000, 50);
}

export interface HistorySource {
  list: () => Promise<ListedVersion[]>;
  remove: (version: ListedVersion) => Promise<void>;
  clear: () => Promise<void>;
  maxChars: number;
  maxEntries: number;
}

export function useInputHistory(tool: string, input: string, setInput: (text: string) => void, enabled = true) {
  const history = inputHistory(tool);
  const label = useRef("Input");
  const inputRef = useRef(input);
  inputRef.current = input;

  const keep = useCallback(() => history.save(INPUT_KEY, inputRef.current, label.current), [history]);

  useEffect(() => {
    if (!enabled || input.trim() === "") return;
    const timer = setTimeout(() => void keep().catch(() => undefined), INPUT_SAVE_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [enabled, input, keep]);

  const replace = useCallback(
    async (text: string, newLabel = "Input") => {
      await keep().catch(() => false);
      label.current = newLabel;
      setInput(text);
    },
    [keep, setInput],
  );

  const load = useCallback((version: ListedVersion) => history.load(version), [history]);

  const source = useMemo<HistorySource>(
    () => ({
      list: () => history.list(INPUT_KEY),
      remove: (version) => history.remove(INPUT_KEY, version),
      clear: () => history.clear(INPUT_KEY),
      maxChars: history.maxChars,
      maxEntries: history.maxEntries,
    }),
    [history],
  );

  return { keep, replace, load, source };
}
