// Runs a page's transformation a pause after the last change and keeps only
// the outcome of the latest run: a slow older run never overwrites a newer one.
import { useEffect, useRef, useState } from "react";

export type RunOutcome<T> = { ok: true; value: T } | { ok: false; error: unknown };

/** Numbers runs and tells whether a finished run is still the latest. */
export class LatestRun {
  #latest = 0;
  next(): number {
    return ++this.#latest;
  }
  isLatest(run: number): boolean {
    return run === this.#latest;
  }
  /** Makes every run so far stale. */
  cancel(): void {
    this.#latest++;
  }
}

/**
 * `job` is null when nothing should run (blank input, over the limit): the
 * outcome is cleared. Otherwise it runs `delay` ms after `key` last changed.
 */
export function useLatestRun<T>(key: string, job: (() => Promise<T> | T) | null, delay: number) {
  const [outcome, setOutcome] = useState<RunOutcome<T> | null>(null);
  const [pending, setPending] = useState(false);
  // The latest run has started (its pause is over) and not finished.
  const [running, setRunning] = useState(false);
  const runs = useRef(new LatestRun());
  const jobRef = useRef(job);
  jobRef.current = job;
  const active = job !== null;

  useEffect(() => {
    const run = runs.current.next();
    setRunning(false);
    if (!active) {
      setOutcome(null);
      setPending(false);
      return;
    }
    setPending(true);
    const timer = setTimeout(() => {
      const current = jobRef.current;
      if (!current) return;
      setRunning(true);
      void (async () => {
        let result: RunOutcome<T>;
        try {
          result = { ok: true, value: await current() };
        } catch (error) {
          result = { ok: false, error };
        }
        if (!runs.current.isLatest(run)) return;
        setOutcome(result);
        setPending(false);
        setRunning(false);
      })();
    }, delay);
    return () => clearTimeout(timer);
  }, [key, active, delay]);

  return { outcome, pending, running };
}
