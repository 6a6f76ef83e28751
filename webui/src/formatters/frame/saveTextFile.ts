// Saving an output to a file the user picks in the native dialog.
import { dialog, errorText, fs } from "../../bridge";

export interface SaveResult {
  ok: boolean;
  text: string;
}

/** Null when the user cancelled. */
export async function saveTextFile(text: string, defaultName: string, filter: { name: string; extensions: string[] }): Promise<SaveResult | null> {
  try {
    const path = await dialog.save({ defaultPath: defaultName, filters: [filter] });
    if (!path) return null;
    await fs.writeTextFile(path, text);
    return { ok: true, text: `Saved to ${path}` };
  } catch (error) {
    return { ok: false, text: `Not saved: ${errorText(error)}` };
  }
}
