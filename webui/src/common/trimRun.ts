// Trims a run of some characters from the ends of a text. A pattern such as
// /\/+$/ tries every start of a long run of slashes before it fails, which
// takes time growing with the square of the run; this walks each end once.
export function trimRun(text: string, chars: string, ends: "start" | "end" | "both" = "both"): string {
  let from = 0;
  let to = text.length;
  if (ends !== "end") while (from < to && chars.includes(text[from]!)) from++;
  if (ends !== "start") while (to > from && chars.includes(text[to - 1]!)) to--;
  return text.slice(from, to);
}
