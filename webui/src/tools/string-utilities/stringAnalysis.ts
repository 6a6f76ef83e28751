// Everything String utilities shows about one text, worked out in one call
// that the page's worker runs (and the page itself for a short text, or
// when no worker can be made), so a long text never blocks typing.
import { cases, charReport, countsLine, escapes, type CharReport, type Row } from "./stringUtils";

export interface StringAnalysis {
  text: string;
  counts: string;
  cases: Row[];
  escapes: Row[];
  report: CharReport;
}

export function analyseString(text: string): StringAnalysis {
  return { text, counts: countsLine(text), cases: cases(text), escapes: escapes(text), report: charReport(text) };
}
