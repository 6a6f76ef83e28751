// Reading a text file into a diff-page editor, with the 10 MB limits.
import { INPUT_LIMIT } from "../../../formatters/frame/text";

export const OVER_LIMIT = "Over the 10 MB limit, so not added.";
const BIG_FILE = 5_242_880;

export type PickedText = { ok: true; name: string; text: string; note: string | null } | { ok: false; message: string };

/** Checks a picked file's size and reads it; `warnBig` adds the note for files over 5 MB. */
export async function readPickedFile(file: File, warnBig: boolean): Promise<PickedText> {
  if (file.size > INPUT_LIMIT) return { ok: false, message: `${file.name} is over the 10 MB limit, so it was not opened.` };
  const note =
    warnBig && file.size > BIG_FILE
      ? `${file.name} is ${(file.size / 1_048_576).toFixed(1)} MB. Diff may take a moment; syntax highlighting will be disabled.`
      : null;
  let text: string;
  try {
    text = await file.text();
  } catch {
    return { ok: false, message: "Failed to read the selected file." };
  }
  return { ok: true, name: file.name, text, note };
}

/** Opens the file chooser; `onFile` gets the chosen file. */
export function chooseFile(onFile: (file: File) => void, accept?: string): void {
  const chooser = document.createElement("input");
  chooser.type = "file";
  if (accept) chooser.accept = accept;
  chooser.onchange = () => {
    const file = chooser.files?.[0];
    if (file) onFile(file);
  };
  chooser.click();
}

/** Pause before writing an editor's text back to storage; null: too large to keep. */
export function writeBackPause(size: number): number | null {
  if (size > 1_500_000) return null;
  return size > 20_000 ? 1000 : size > 2_000 ? 400 : 150;
}
