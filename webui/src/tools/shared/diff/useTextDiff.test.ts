import { afterEach, describe, expect, it, vi } from "vitest";
import { computeTextDiff } from "./textDiffEngine";
import { TextDiffScheduler, WORKER_DIED, type DiffWorkerLike, type TextDiffState } from "./useTextDiff";

class FakeWorker implements DiffWorkerLike {
  posted: { id: number; original: string; modified: string; mode: string }[] = [];
  terminated = false;
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  postMessage(message: unknown) {
    this.posted.push(message as FakeWorker["posted"][number]);
  }
  terminate() {
    this.terminated = true;
  }
  answer(i = this.posted.length - 1) {
    const m = this.posted[i]!;
    this.onmessage?.({ data: { id: m.id, ok: true, payload: computeTextDiff(m.original, m.modified, m.mode) } } as MessageEvent);
  }
}

afterEach(() => vi.useRealTimers());

describe("TextDiffScheduler", () => {
  it("waits by size, keeps one comparison running and shows only the newest answer", () => {
    vi.useFakeTimers();
    const workers: FakeWorker[] = [];
    const states: TextDiffState[] = [];
    const s = new TextDiffScheduler(
      () => (workers.push(new FakeWorker()), workers.at(-1)!),
      (st) => states.push(st),
    );
    const big = "x".repeat(30_000);
    s.request(big, big + "y", "lines");
    s.request(big, big + "z", "lines");
    expect(states.at(-1)).toMatchObject({ pending: true });
    vi.advanceTimersByTime(249);
    expect(workers).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(workers).toHaveLength(1);
    expect(workers[0]!.posted).toHaveLength(1);
    // A newer request while the first runs ends that worker.
    s.request("a", "b", "lines");
    expect(workers[0]!.terminated).toBe(true);
    workers[0]!.answer();
    expect(states.at(-1)!.pending).toBe(true);
    workers[1]!.answer();
    expect(states.at(-1)).toMatchObject({ pending: false, error: null });
    expect(states.at(-1)!.payload!.stats.originalChars).toBe(1);
    s.request("", "", "lines");
    expect(states.at(-1)).toEqual({ pending: false, payload: null, error: null });
  });

  it("uses the page's thread for good after a worker fails", () => {
    vi.useFakeTimers();
    let made = 0;
    const states: TextDiffState[] = [];
    const worker = new FakeWorker();
    const s = new TextDiffScheduler(
      () => (made++, worker),
      (st) => states.push(st),
    );
    s.request("a", "b", "patch");
    worker.onerror?.({} as ErrorEvent);
    expect(states.at(-1)).toMatchObject({ pending: false, error: WORKER_DIED });
    s.request("a", "c", "patch");
    vi.runAllTimers();
    expect(made).toBe(1);
    expect(states.at(-1)!.payload!.result).toContain("+c");
  });
});
