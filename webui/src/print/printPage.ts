// The print window's logic: the note it was opened with, and what Save PDF
// and Close do. The page (main.ts) only wires these to its elements.
import { errorText } from "../bridge/invoke";

export interface PrintData {
  title: string;
  html: string;
}

export interface StatusText {
  text: string;
  error: boolean;
}

export type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

const fallback: PrintData = { title: "Note", html: "<p>Nothing to print.</p>" };

/** The note from the window global the back end sets, or a stand-in. */
export function readPrintData(value: unknown): PrintData {
  if (!value || typeof value !== "object") return fallback;
  const { title, html } = value as Record<string, unknown>;
  if (typeof title !== "string" || typeof html !== "string") return fallback;
  return { title, html };
}

/** Saves the window as a PDF through the back end; answers what to show. */
export async function savePdf(invoke: Invoke | undefined, title: string): Promise<StatusText> {
  if (!invoke) return { text: "Saving needs the app.", error: true };
  try {
    const path = await invoke("notes_print_save", { title });
    if (typeof path === "string" && path !== "") return { text: `Saved to ${path}`, error: false };
    return { text: "", error: false };
  } catch (reason) {
    return { text: errorText(reason), error: true };
  }
}

/** Closes the window through the back end, else from the page. */
export async function closeWindow(invoke: Invoke | undefined, closeSelf: () => void): Promise<void> {
  if (invoke) {
    try {
      await invoke("notes_print_close");
      return;
    } catch {
      // fall through to the page's own close
    }
  }
  closeSelf();
}
