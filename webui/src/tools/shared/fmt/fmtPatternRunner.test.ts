import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PatternRunner, type WorkerLike } from "./fmtPatternRunner";

/** A worker that answers only when told to, as a runaway pattern would never answer. */
class FakeWorker implements WorkerLike {
  onmessage: ((event: MessageEvent) => void) | null = null;
  posted: { id: number; pattern: string }[] = [];
  terminated = false;
  postMessage(message: unknown) {
    this.posted.push(message as { id: number; pattern: string });
  }
  terminate() {
    this.terminated = true;
  }
  answer(id: number) {
    this.onmessage?.({ data: { id, ok: true } } as MessageEvent);
  }
}

describe("PatternRunner", () => {
  let workers: FakeWorker[];
  let answers: number[];
  let timeouts: number;
  let runner: PatternRunner<{ pattern: string }, { id: number }>;

  beforeEach(() => {
    vi.useFakeTimers();
    workers = [];
    answers = [];
    timeouts = 0;
    runner = new PatternRunner({
      createWorker: () => {
        const w = new FakeWorker();
        workers.push(w);
        return w;
      },
      onAnswer: (a) => answers.push(a.id),
      onTimeout: () => timeouts++,
    });
  });
  afterEach(() => {
    runner.dispose();
    vi.useRealTimers();
  });

  it("sends only the last of quick changes, 150 ms after it", () => {
    runner.request({ pattern: "a" });
    vi.advanceTimersByTime(100);
    runner.request({ pattern: "ab" });
    vi.advanceTimersByTime(149);
    expect(workers).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(workers[0]!.posted).toEqual([{ id: 2, pattern: "ab" }]);
    workers[0]!.answer(2);
    expect(answers).toEqual([2]);
  });

  it("ends a worker stuck past the 2 s watchdog, and the next change starts a fresh one", () => {
    runner.request({ pattern: "(a+)+$" });
    vi.advanceTimersByTime(150);
    vi.advanceTimersByTime(1999);
    expect(timeouts).toBe(0);
    vi.advanceTimersByTime(1);
    expect(timeouts).toBe(1);
    expect(workers[0]!.terminated).toBe(true);

    runner.request({ pattern: "a+$" });
    vi.advanceTimersByTime(150);
    expect(workers).toHaveLength(2);
    workers[1]!.answer(2);
    expect(answers).toEqual([2]);
    vi.advanceTimersByTime(5000);
    expect(timeouts).toBe(1);
  });

  it("ends the worker of an outstanding older run instead of waiting for it", () => {
    runner.request({ pattern: "slow" });
    vi.advanceTimersByTime(150);
    runner.request({ pattern: "fast" });
    vi.advanceTimersByTime(150);
    expect(workers[0]!.terminated).toBe(true);
    expect(workers[1]!.posted).toEqual([{ id: 2, pattern: "fast" }]);
    workers[0]!.answer(1);
    workers[1]!.answer(2);
    expect(answers).toEqual([2]);
  });

  it("reuses the worker once its run answered, and ignores stale answers", () => {
    runner.request({ pattern: "a" });
    vi.advanceTimersByTime(150);
    workers[0]!.answer(1);
    runner.request({ pattern: "b" });
    vi.advanceTimersByTime(150);
    expect(workers).toHaveLength(1);
    workers[0]!.answer(1);
    expect(answers).toEqual([1]);
  });

  it("cancel drops a pending run and its watchdog", () => {
    runner.request({ pattern: "a" });
    vi.advanceTimersByTime(150);
    runner.cancel();
    vi.advanceTimersByTime(3000);
    expect(timeouts).toBe(0);
    workers[0]!.answer(1);
    expect(answers).toEqual([]);
  });
});
