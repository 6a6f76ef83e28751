// A copy to the clipboard that says so for a moment: the state behind every
// "Copied" label and check mark of the interface.
import { useCallback, useEffect, useRef, useState } from "react";
import { clipboard } from "../bridge";

/** How long a button says "Copied" after a copy. */
export const COPIED_MS = 1500;

/**
 * `copied` is true for COPIED_MS after `copy(text)` put the text on the
 * clipboard; a new copy starts the moment again. `copy` rejects with the
 * clipboard's error when the copy failed, so that the caller can say so.
 */
export function useCopied(): [copied: boolean, copy: (text: string) => Promise<void>] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = useCallback(async (text: string) => {
    await clipboard.writeText(text);
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  }, []);
  return [copied, copy];
}
