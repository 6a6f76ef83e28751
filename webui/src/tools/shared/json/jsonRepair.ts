// Autocorrect: repairs quotes, commas, Python constants and brackets.
import { jsonrepair } from "jsonrepair";

export type RepairResult = { ok: true; text: string } | { ok: false; message: string };

export function repairJson(text: string): RepairResult {
  if (text.trim() === "") return { ok: false, message: "Nothing to repair" };
  try {
    return { ok: true, text: jsonrepair(text) };
  } catch (error) {
    return { ok: false, message: error instanceof Error ? error.message : String(error) };
  }
}
