// @vitest-environment happy-dom
import { act, useEffect } from "react";
import { afterEach, expect, it, vi } from "vitest";
import { rootPerTest, until } from "../../common/domTesting";
import { analyseString } from "./stringAnalysis";
import { useStringAnalysis } from "./useStringAnalysis";

const dom = rootPerTest();
let seen: ReturnType<typeof useStringAnalysis>;
const posted: string[] = [];

function Probe({ text }: { text: string }) {
  const result = useStringAnalysis(text);
  useEffect(() => {
    seen = result;
  });
  return null;
}

/** A worker that answers as the real one does, a task later. */
class FakeWorker {
  onmessage: ((event: MessageEvent) => void) | null = null;
  postMessage({ id, request }: { id: number; request: { key: string; request: string } }) {
    posted.push(request.request);
    const answer = { key: request.key, answer: analyseString(request.request) };
    setTimeout(() => this.onmessage?.({ data: { id, answer } } as MessageEvent), 0);
  }
  terminate() {}
}

afterEach(() => {
  vi.unstubAllGlobals();
  posted.length = 0;
});

it("works out a short text at once on the page", async () => {
  vi.stubGlobal("Worker", FakeWorker);
  await act(async () => dom.root.render(<Probe text="Hello World" />));
  expect(seen.pending).toBe(false);
  expect(seen.analysis.counts).toMatch(/^11 characters/);
  expect(posted).toEqual([]);
});

it("hands a long text to the worker and shows its answer when it comes", async () => {
  vi.stubGlobal("Worker", FakeWorker);
  const long = "ab ".repeat(100_000);
  await act(async () => dom.root.render(<Probe text={long} />));
  expect(posted).toEqual([long]);
  await until(() => expect(seen.pending).toBe(false));
  expect(seen.analysis.text).toBe(long);
  expect(seen.analysis.counts).toMatch(/^300,000 characters/);
});

it("works out a long text on the page when no worker can be made", async () => {
  vi.stubGlobal(
    "Worker",
    class {
      constructor() {
        throw new Error("no workers here");
      }
    },
  );
  const long = "xy".repeat(20_000);
  await act(async () => dom.root.render(<Probe text={long} />));
  await until(() => expect(seen.analysis.text).toBe(long));
  expect(seen.pending).toBe(false);
});
