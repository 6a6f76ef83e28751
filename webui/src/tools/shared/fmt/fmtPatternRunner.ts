// Runs pattern matching in a web worker that can be ended: requests are
// debounced, at most one is outstanding, a newer request ends the worker of an
// older one, and a watchdog ends a run that takes too long (a pattern that
// backtracks without end cannot be stopped any other way).
import { useCallback, useEffect, useRef, useState } from "react";

export interface WorkerLike {
  postMessage(message: unknown): void;
  terminate(): void;
  onmessage: ((event: MessageEvent) => void) | null;
}

export interface PatternRunnerOptions<A> {
  createWorker: () => WorkerLike;
  onAnswer: (answer: A) => void;
  onTimeout: () => void;
  debounceMs?: number;
  watchdogMs?: number;
  /** Timer functions (tests pass fakes). */
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

export const PATTERN_DEBOUNCE_MS = 150;
export const PATTERN_WATCHDOG_MS = 2000;

export class PatternRunner<R extends object, A extends { id: number }> {
  #worker: WorkerLike | null = null;
  #nextId = 0;
  #latest = 0;
  #outstanding: number | null = null;
  #debounce: unknown = null;
  #watchdog: unknown = null;
  readonly #o: Required<PatternRunnerOptions<A>>;

  constructor(options: PatternRunnerOptions<A>) {
    this.#o = {
      debounceMs: PATTERN_DEBOUNCE_MS,
      watchdogMs: PATTERN_WATCHDOG_MS,
      setTimer: (fn, ms) => setTimeout(fn, ms),
      clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      ...options,
    };
  }

  /** Schedules a run of `request`; a change within the pause restarts the wait. */
  request(request: R): void {
    const id = ++this.#nextId;
    this.#latest = id;
    this.#stopTimer("debounce");
    this.#debounce = this.#o.setTimer(() => {
      this.#debounce = null;
      this.#run(id, request);
    }, this.#o.debounceMs);
  }

  /** Nothing to run (an empty pattern): forgets pending work; older answers are ignored. */
  cancel(): void {
    this.#latest = ++this.#nextId;
    this.#stopTimer("debounce");
    this.#stopTimer("watchdog");
  }

  dispose(): void {
    this.cancel();
    this.#endWorker();
  }

  #run(id: number, request: R) {
    if (this.#outstanding !== null) this.#endWorker();
    if (!this.#worker) {
      const worker = this.#o.createWorker();
      worker.onmessage = (event: MessageEvent) => this.#answer(worker, event.data as A);
      this.#worker = worker;
    }
    this.#stopTimer("watchdog");
    this.#watchdog = this.#o.setTimer(() => {
      this.#watchdog = null;
      if (id !== this.#latest) return;
      this.#endWorker();
      this.#o.onTimeout();
    }, this.#o.watchdogMs);
    this.#outstanding = id;
    this.#worker.postMessage({ ...request, id });
  }

  #answer(worker: WorkerLike, answer: A) {
    if (worker !== this.#worker) return;
    if (answer.id === this.#outstanding) this.#outstanding = null;
    if (answer.id !== this.#latest) return;
    this.#stopTimer("watchdog");
    this.#o.onAnswer(answer);
  }

  #endWorker() {
    this.#worker?.terminate();
    this.#worker = null;
    this.#outstanding = null;
  }

  #stopTimer(which: "debounce" | "watchdog") {
    const handle = which === "debounce" ? this.#debounce : this.#watchdog;
    if (handle !== null) this.#o.clearTimer(handle);
    if (which === "debounce") this.#debounce = null;
    else this.#watchdog = null;
  }
}

/**
 * A page's pattern worker: `run(request)` schedules a run (null: nothing to
 * run); the latest answer and whether the watchdog stopped the last run.
 */
export function usePatternWorker<R extends object, A extends { id: number }>(createWorker: () => WorkerLike) {
  const [answer, setAnswer] = useState<A | null>(null);
  const [timedOut, setTimedOut] = useState(false);
  const runner = useRef<PatternRunner<R, A> | null>(null);
  const create = useRef(createWorker);

  useEffect(() => {
    const r = new PatternRunner<R, A>({
      createWorker: () => create.current(),
      onAnswer: (a) => {
        setTimedOut(false);
        setAnswer(a);
      },
      onTimeout: () => {
        setAnswer(null);
        setTimedOut(true);
      },
    });
    runner.current = r;
    return () => r.dispose();
  }, []);

  const run = useCallback((request: R | null) => {
    const r = runner.current;
    if (!r) return;
    if (request === null) {
      r.cancel();
      setAnswer(null);
      setTimedOut(false);
    } else r.request(request);
  }, []);

  return { answer, timedOut, run };
}
