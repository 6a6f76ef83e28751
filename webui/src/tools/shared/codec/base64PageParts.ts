// What the two Base64 pages share: the conversion that runs a pause after
// the last change and reuses the last result for an identical request, the
// input size limit, and reading a text file the user picks.
import { useCallback, useEffect, useRef, useState } from "react";
import { INPUT_LIMIT, utf8Length } from "../../../formatters/frame/text";

export type Conversion<R> = { ok: true; value: R } | { ok: false; error: string };

export const CONVERT_DELAY_MS = 300;

/** The kinds of file the pages' Open text file offers. */
export const TEXT_EXTENSIONS = ["txt", "text", "json", "xml", "yaml", "yml", "md", "csv", "log"];

export function overInputLimit(text: string): boolean {
  return utf8Length(text) > INPUT_LIMIT;
}

/**
 * Runs `convert` CONVERT_DELAY_MS after `request` last changed. A blank
 * request clears the result at once; the request of the last success shows
 * its result at once without converting again.
 */
export function useRememberedConversion<R>(request: string | null, convert: () => R) {
  const [result, setResult] = useState<Conversion<R> | null>(null);
  const [pending, setPending] = useState(false);
  const last = useRef<{ request: string; value: R } | null>(null);
  const job = useRef(convert);
  job.current = convert;

  useEffect(() => {
    if (request === null) {
      setResult(null);
      setPending(false);
      return;
    }
    if (last.current && last.current.request === request) {
      setResult({ ok: true, value: last.current.value });
      setPending(false);
      return;
    }
    setPending(true);
    const timer = setTimeout(() => {
      try {
        const value = job.current();
        last.current = { request, value };
        setResult({ ok: true, value });
      } catch (error) {
        setResult({ ok: false, error: error instanceof Error ? error.message : String(error) });
      }
      setPending(false);
    }, CONVERT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [request]);

  const forget = useCallback(() => {
    last.current = null;
  }, []);
  return { result, pending, forget };
}

/** Lets the user pick a file with one of `extensions`; its name and text, or null when cancelled. */
export function chooseTextFile(extensions: readonly string[]): Promise<{ name: string; text: string } | null> {
  return new Promise((resolve) => {
    const chooser = document.createElement("input");
    chooser.type = "file";
    chooser.accept = extensions.map((e) => `.${e}`).join(",");
    chooser.onchange = () => {
      const file = chooser.files?.[0];
      if (!file) resolve(null);
      else
        void file.text().then(
          (text) => resolve({ name: file.name, text }),
          () => resolve(null),
        );
    };
    chooser.oncancel = () => resolve(null);
    chooser.click();
  });
}
