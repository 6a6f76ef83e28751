import { useEffect, useMemo, useRef, useState } from "react";
import { analyseString, type StringAnalysis } from "./stringAnalysis";

/** Texts up to this length are worked out on the page's thread, well within a frame. */
const ON_PAGE = 20_000;

/**
 * What the page shows for the text: worked out at once for a short text,
 * in the worker for a long one (the last answer stands until the new one
 * comes). `pending` while the worker works.
 */
export function useStringAnalysis(text: string): { analysis: StringAnalysis; pending: boolean } {
  const short = text.length <= ON_PAGE;
  const onPage = useMemo(() => (short ? analyseString(text) : null), [text, short]);
  const [answer, setAnswer] = useState<StringAnalysis>(() => analyseString(""));
  const worker = useRef<Worker | null | undefined>(undefined);
  const latest = useRef(0);

  useEffect(() => () => worker.current?.terminate(), []);
  useEffect(() => {
    if (short) return;
    const id = ++latest.current;
    if (worker.current === undefined) {
      try {
        worker.current = new Worker(new URL("./string-utilities.worker.ts", import.meta.url), { type: "module", name: "string-utilities.worker" });
        worker.current.onmessage = (event: MessageEvent<{ id: number; analysis: StringAnalysis }>) => {
          if (event.data.id === latest.current) setAnswer(event.data.analysis);
        };
      } catch {
        worker.current = null;
      }
    }
    if (worker.current) worker.current.postMessage({ id, text });
    else setAnswer(analyseString(text));
  }, [text, short]);

  if (onPage) return { analysis: onPage, pending: false };
  return { analysis: answer, pending: answer.text !== text };
}
