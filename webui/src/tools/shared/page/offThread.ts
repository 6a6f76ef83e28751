// A page's heavy work on one input, off the window's thread: the page sends
// `{ id, request }` to its worker, the worker answers `{ id, answer }`, and
// only the answer to the latest request is shown. A worker still busy with an
// older request when a newer one comes is ended and a new one started, so
// that a page never waits behind work on text that is gone.
import { useEffect, useMemo, useRef, useState } from "react";

interface Reply<A> {
  id: number;
  answer: A;
}

/** In a worker file: answers each request with `compute`. */
export function serveRequests<Q, A>(compute: (request: Q) => A | Promise<A>): void {
  self.onmessage = async (event: MessageEvent<{ id?: unknown; request?: unknown }>) => {
    const id = event.data?.id;
    if (typeof id !== "number") return;
    self.postMessage({ id, answer: await compute(event.data.request as Q) } satisfies Reply<A>);
  };
}

/**
 * The answer for a request, worked out on the page when it is `small` (at
 * once, within a frame), else in the worker, where the last answer stands
 * until the new one comes (`pending`). Without a worker the page works it
 * out itself. `key` names the request, so that an equal one is not sent again.
 * `compute` may answer later (a promise) only where `small` is never true.
 */
export function useOffThread<Q, A>(
  request: Q,
  key: string,
  small: boolean,
  compute: (request: Q) => A | Promise<A>,
  makeWorker: () => Worker,
  initial: A,
): { answer: A; pending: boolean } {
  const onPage = useMemo(() => (small ? (compute(request) as A) : null), [key, small]); // eslint-disable-line react-hooks/exhaustive-deps
  const [answered, setAnswered] = useState<{ key: string; answer: A }>({ key: "", answer: initial });
  const worker = useRef<Worker | null | undefined>(undefined);
  const latest = useRef(0);
  const busy = useRef(false);

  useEffect(() => () => worker.current?.terminate(), []);
  useEffect(() => {
    if (small) {
      // Nothing the worker still works on is wanted any more.
      latest.current += 1;
      return;
    }
    const id = ++latest.current;
    if (busy.current && worker.current) {
      worker.current.terminate();
      worker.current = undefined;
    }
    if (worker.current === undefined) {
      try {
        worker.current = makeWorker();
        worker.current.onmessage = (event: MessageEvent<Reply<{ key: string; answer: A }>>) => {
          if (event.data.id !== latest.current) return;
          busy.current = false;
          setAnswered(event.data.answer);
        };
      } catch {
        worker.current = null;
      }
    }
    if (worker.current) {
      busy.current = true;
      worker.current.postMessage({ id, request: { key, request } });
    } else
      void Promise.resolve(compute(request)).then((answer) => {
        if (id === latest.current) setAnswered({ key, answer });
      });
    // The key stands for the request.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, small]);

  if (onPage !== null) return { answer: onPage, pending: false };
  return { answer: answered.answer, pending: answered.key !== key };
}

/** In a worker file for `useOffThread`: answers each request with `compute`, naming the request it answers. */
export function serveOffThread<Q, A>(compute: (request: Q) => A | Promise<A>): void {
  serveRequests<{ key: string; request: Q }, { key: string; answer: A }>(async ({ key, request }) => ({ key, answer: await compute(request) }));
}

/** A request's answer that a newer request made stale before it came. */
export class StaleRequest extends Error {
  constructor() {
    super("A newer request took its place.");
    this.name = "StaleRequest";
  }
}

interface WorkerPort {
  postMessage(message: unknown): void;
  terminate(): void;
  onmessage: ((event: MessageEvent) => void) | null;
}

/**
 * One worker for a page's latest request: `run` answers with the worker's
 * answer; a request made while the worker still works on an older one ends
 * that worker (the older request fails with `StaleRequest`) and starts a
 * new one, so that nothing ever waits behind work on text that is gone.
 * Where no worker can be made, `fallback` works it out on the page.
 */
export class LatestWorker<Q, A> {
  #worker: WorkerPort | null = null;
  #busy: { id: number; resolve: (a: A) => void; reject: (e: unknown) => void } | null = null;
  #next = 0;
  readonly #make: () => WorkerPort;
  readonly #fallback: (request: Q) => A | Promise<A>;

  constructor(make: () => WorkerPort, fallback: (request: Q) => A | Promise<A>) {
    this.#make = make;
    this.#fallback = fallback;
  }

  run(request: Q): Promise<A> {
    if (this.#busy) {
      this.#busy.reject(new StaleRequest());
      this.#busy = null;
      this.dispose();
    }
    if (!this.#worker) {
      try {
        const worker = this.#make();
        worker.onmessage = (event: MessageEvent<Reply<A>>) => {
          const busy = this.#busy;
          if (worker !== this.#worker || !busy || event.data.id !== busy.id) return;
          this.#busy = null;
          busy.resolve(event.data.answer);
        };
        this.#worker = worker;
      } catch {
        return Promise.resolve(this.#fallback(request));
      }
    }
    const id = ++this.#next;
    const worker = this.#worker;
    return new Promise<A>((resolve, reject) => {
      this.#busy = { id, resolve, reject };
      worker.postMessage({ id, request });
    });
  }

  /** Ends the worker; the next request starts another. */
  dispose(): void {
    this.#worker?.terminate();
    this.#worker = null;
  }
}
