import { describe, expect, it } from "vitest";
import { LatestWorker, StaleRequest } from "./offThread";

/** A worker that answers only when told to, and remembers what it was sent. */
class FakeWorker {
  onmessage: ((event: MessageEvent) => void) | null = null;
  sent: { id: number; request: string }[] = [];
  ended = false;
  postMessage(message: unknown) {
    this.sent.push(message as { id: number; request: string });
  }
  terminate() {
    this.ended = true;
  }
  answer(k = this.sent.length - 1) {
    const { id, request } = this.sent[k]!;
    this.onmessage?.({ data: { id, answer: request.toUpperCase() } } as MessageEvent);
  }
}

describe("LatestWorker", () => {
  it("ends a worker busy with an older request and answers the newer one from a new worker", async () => {
    const made: FakeWorker[] = [];
    const latest = new LatestWorker<string, string>(
      () => {
        const w = new FakeWorker();
        made.push(w);
        return w;
      },
      () => "on the page",
    );
    const older = latest.run("old");
    const newer = latest.run("new");
    await expect(older).rejects.toBeInstanceOf(StaleRequest);
    expect(made.map((w) => w.ended)).toEqual([true, false]);
    expect(made[1]!.sent.map((m) => m.request)).toEqual(["new"]);
    made[0]!.answer();
    made[1]!.answer();
    await expect(newer).resolves.toBe("NEW");
    // An idle worker serves the next request itself.
    const next = latest.run("next");
    made[1]!.answer();
    await expect(next).resolves.toBe("NEXT");
    expect(made).toHaveLength(2);
  });

  it("works on the page where no worker can be made", async () => {
    const latest = new LatestWorker<string, string>(
      () => {
        throw new Error("no workers here");
      },
      (q) => `${q} on the page`,
    );
    await expect(latest.run("text")).resolves.toBe("text on the page");
  });
});
