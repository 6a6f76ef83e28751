// The formatter worker's message handling, kept apart from the worker file
// so the window can run the very same code when no worker can be made.
import { failureReply, formatJsonText, readDialect, type FormatReply } from "../shared/json/jsonFormat";
import { repairJson } from "../shared/json/jsonRepair";

export function handleFormatRequest(data: unknown, now: () => number = () => performance.now()): FormatReply | null {
  const msg = (typeof data === "object" && data !== null ? data : {}) as Record<string, unknown>;
  if (typeof msg.id !== "number") return null;
  const id = msg.id;
  try {
    const started = now();
    const dialect = readDialect(msg.format);
    const keep = msg.keepComments === true;
    const sort = msg.sortKeys === true;
    const outcome = formatJsonText(msg.input, dialect, msg.indentSize, keep, sort);
    const elapsed = () => Math.round(now() - started);
    if (outcome.ok) {
      const input = typeof msg.input === "string" ? msg.input : "";
      return {
        id,
        ok: true,
        formatted: outcome.formatted,
        format: dialect,
        durationMs: elapsed(),
        stats: { inputChars: input.length, outputChars: outcome.formatted.length },
      };
    }
    if (msg.autocorrect === true && typeof msg.input === "string") {
      const repaired = repairJson(msg.input);
      if (repaired.ok && repaired.text !== msg.input) {
        const again = formatJsonText(repaired.text, dialect, msg.indentSize, keep, sort);
        if (again.ok) {
          return {
            id,
            ok: true,
            formatted: again.formatted,
            format: dialect,
            durationMs: elapsed(),
            stats: { inputChars: repaired.text.length, outputChars: again.formatted.length },
            corrected: { input: repaired.text, problems: outcome.total, first: outcome.problems[0]! },
          };
        }
      }
    }
    return failureReply(id, outcome.problems, outcome.total, elapsed());
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    return { id, ok: false, error: message, errors: [{ message, length: 1 }], totalErrorCount: 1, durationMs: 0 };
  }
}
