import { useOffThread } from "../shared/page/offThread";
import { analyseString, type StringAnalysis } from "./stringAnalysis";

/** Texts up to this length are worked out on the page's thread, well within a frame. */
const ON_PAGE = 20_000;
const NOTHING = analyseString("");

/** What the page shows for the text: at once for a short text, from the worker for a long one (`pending` while it works). */
export function useStringAnalysis(text: string): { analysis: StringAnalysis; pending: boolean } {
  const { answer, pending } = useOffThread(
    text,
    text,
    text.length <= ON_PAGE,
    analyseString,
    () => new Worker(new URL("./string-utilities.worker.ts", import.meta.url), { type: "module", name: "string-utilities.worker" }),
    NOTHING,
  );
  return { analysis: answer, pending };
}
