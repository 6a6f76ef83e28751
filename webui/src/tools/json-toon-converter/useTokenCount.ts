// A side's token count: automatic for texts up to 50,000 characters, on
// request beyond; only the latest count for the current text is kept.
import { useCallback, useEffect, useRef, useState } from "react";
import { countTokens } from "../shared/text/tokenizer";

export const AUTO_COUNT_CHARS = 50_000;
const COUNT_DELAY_MS = 100;

export type TokenCount = { state: "counting" } | { state: "known"; count: number } | { state: "unknown" };

export function useTokenCount(text: string): { count: TokenCount; countNow: () => void } {
  const [result, setResult] = useState<{ text: string; count: number } | null>(null);
  const [requested, setRequested] = useState<string | null>(null);
  const run = useRef(0);

  const start = useCallback((t: string) => {
    const id = ++run.current;
    void countTokens(t).then((count) => {
      if (id === run.current) setResult({ text: t, count });
    });
  }, []);

  useEffect(() => {
    if (text.trim() === "" || text.length > AUTO_COUNT_CHARS) {
      run.current++;
      return;
    }
    const timer = setTimeout(() => start(text), COUNT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [text, start]);

  const countNow = useCallback(() => {
    setRequested(text);
    start(text);
  }, [text, start]);

  let count: TokenCount;
  if (text.trim() === "") count = { state: "known", count: 0 };
  else if (result && result.text === text) count = { state: "known", count: result.count };
  else if (text.length > AUTO_COUNT_CHARS && requested !== text) count = { state: "unknown" };
  else count = { state: "counting" };
  return { count, countNow };
}

/** "{p}% fewer tokens" or "{p}% more tokens", or nothing for equal or unknown counts. */
export function tokenComparison(input: TokenCount, output: TokenCount): { text: string; fewer: boolean } | null {
  if (input.state !== "known" || output.state !== "known" || input.count === 0 || output.count === 0) return null;
  if (output.count < input.count) return { text: `${Math.round((1 - output.count / input.count) * 100)}% fewer tokens`, fewer: true };
  if (output.count > input.count) return { text: `${Math.round((output.count / input.count - 1) * 100)}% more tokens`, fewer: false };
  return null;
}
