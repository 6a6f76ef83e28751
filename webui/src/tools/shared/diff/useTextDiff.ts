// Schedules text comparisons: a pause by size, one running comparison in a
// worker (a newer one ends the worker of an older one), and the page's
// thread when no worker can be had. Only the newest request's answer shows.
import { useEffect, useRef, useState } from "react";
import { computeTextDiff, type DiffMode, type TextDiffResult } from "./textDiffEngine";

export interface TextDiffState {
  pending: boolean;
  payload: TextDiffResult | null;
  error: string | null;
}

export const IDLE_DIFF: TextDiffState = { pending: false, payload: null, error: null };
const FAILED = "The comparison failed.";
export const WORKER_DIED = "The comparison stopped unexpectedly. Change the text to try again.";

export function diffDelay(size: number): number {
  return size > 100_000 ? 400 : size > 10_000 ? 250 : size > 2_000 ? 120 : 0;
}

export interface DiffWorkerLike {
  postMessage(message: unknown): void;
  terminate(): void;
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
}

interface Reply {
  id: number;
  ok: boolean;
  payload?: TextDiffResult;
  error?: string;
}

export class TextDiffScheduler {
  #worker: DiffWorkerLike | null = null;
  #noWorker = false;
  #latest = 0;
  #running: number | null = null;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #state: TextDiffState = IDLE_DIFF;

  constructor(
    private readonly createWorker: () => DiffWorkerLike,
    private readonly onState: (state: TextDiffState) => void,
  ) {}

  #set(next: Partial<TextDiffState>) {
    this.#state = { ...this.#state, ...next };
    this.onState(this.#state);
  }

  request(original: string, modified: string, mode: DiffMode, enabled = true): void {
    const id = ++this.#latest;
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = null;
    if (!enabled || (original === "" && modified === "")) {
      this.#state = IDLE_DIFF;
      this.onState(IDLE_DIFF);
      return;
    }
    this.#set({ pending: true, error: null });
    const go = () => {
      this.#timer = null;
      if (id === this.#latest) this.#dispatch(id, original, modified, mode);
    };
    const delay = diffDelay(original.length + modified.length);
    if (delay > 0) this.#timer = setTimeout(go, delay);
    else go();
  }

  #dispatch(id: number, original: string, modified: string, mode: DiffMode) {
    if (this.#running !== null && this.#worker) {
      this.#worker.terminate();
      this.#worker = null;
      this.#running = null;
    }
    if (!this.#noWorker && !this.#worker) {
      try {
        const worker = this.createWorker();
        worker.onmessage = (event: MessageEvent<Reply>) => this.#reply(event.data);
        worker.onerror = () => {
          worker.terminate();
          if (this.#worker === worker) this.#worker = null;
          this.#noWorker = true;
          this.#running = null;
          this.#set({ pending: false, error: WORKER_DIED });
        };
        this.#worker = worker;
      } catch {
        this.#noWorker = true;
      }
    }
    if (this.#worker) {
      try {
        this.#worker.postMessage({ id, original, modified, mode });
        this.#running = id;
        return;
      } catch {
        /* fall through to the page's thread */
      }
    }
    setTimeout(() => {
      if (id !== this.#latest) return;
      try {
        this.#set({ pending: false, payload: computeTextDiff(original, modified, mode) });
      } catch (error) {
        this.#set({ pending: false, error: error instanceof Error && error.message ? error.message : FAILED });
      }
    }, 0);
  }

  #reply(reply: Reply) {
    if (reply.id === this.#running) this.#running = null;
    if (reply.id !== this.#latest) return;
    if (reply.ok && reply.payload) this.#set({ pending: false, payload: reply.payload });
    else this.#set({ pending: false, error: reply.error || FAILED });
  }

  dispose(): void {
    if (this.#timer) clearTimeout(this.#timer);
    this.#worker?.terminate();
    this.#worker = null;
    this.#latest++;
  }
}

function newWorker(): DiffWorkerLike {
  return new Worker(new URL("./text-diff.worker.ts", import.meta.url), { type: "module", name: "text-diff.worker" });
}

export function useTextDiff(original: string, modified: string, mode: DiffMode, enabled = true): TextDiffState {
  const [state, setState] = useState<TextDiffState>(IDLE_DIFF);
  const scheduler = useRef<TextDiffScheduler | null>(null);
  useEffect(() => {
    const s = new TextDiffScheduler(newWorker, setState);
    scheduler.current = s;
    return () => {
      s.dispose();
      scheduler.current = null;
    };
  }, []);
  useEffect(() => {
    scheduler.current?.request(original, modified, mode, enabled);
  }, [original, modified, mode, enabled]);
  return state;
}
