// @vitest-environment happy-dom
// The page's input as a user meets it: a literal field whose pasted line
// breaks reach the encodings byte for byte, and a long input handed to the
// worker instead of encoded on the window's thread.
import { act } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { rootPerTest, until } from "../../common/domTesting";
import { PersistentStorage, replacePersistentStorage } from "../../state/persistentStorage";
import { MemoryLarge, MemorySmall } from "../../state/testTiers";
import { valueCache } from "../../state/usePersistentState";
import UrlToolPage from "./UrlToolPage";
import { urlOutcome } from "./urlTool";

const dom = rootPerTest();
const posted: string[] = [];
let answerLater: (() => void)[] = [];

/** A worker that answers as the real one does, when the test lets it. */
class FakeWorker {
  onmessage: ((event: MessageEvent) => void) | null = null;
  postMessage({ id, request }: { id: number; request: { key: string; request: string } }) {
    posted.push(request.request);
    const answer = { key: request.key, answer: urlOutcome(request.request) };
    answerLater.push(() => this.onmessage?.({ data: { id, answer } } as MessageEvent));
  }
  terminate() {}
}

beforeEach(() => {
  replacePersistentStorage(new PersistentStorage(() => new MemorySmall(), new MemoryLarge()));
  valueCache.clear();
  vi.spyOn(console, "debug").mockImplementation(() => undefined);
  vi.stubGlobal("Worker", FakeWorker);
});
afterEach(() => {
  replacePersistentStorage(null);
  vi.unstubAllGlobals();
  posted.length = 0;
  answerLater = [];
});

const status = () => dom.host.querySelector('[data-testid="url-status"]')?.textContent;
const row = (label: string) => dom.host.querySelector(`[data-row="${label}"] [data-value]`)?.textContent;

function type(text: string) {
  const field = dom.host.querySelector<HTMLTextAreaElement>('textarea[aria-label="Input"]')!;
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(field, text);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

it("encodes a short input on the page at once", async () => {
  await act(async () => dom.root.render(<UrlToolPage tool="url-tool" />));
  await until(() => expect(status()).toMatch(/^URL · /));
  type("a b");
  expect(row("encodeURIComponent")).toBe("a%20b");
  expect(posted).toEqual([]);
});

it("hands a long input to the worker and shows its answer when it comes", async () => {
  await act(async () => dom.root.render(<UrlToolPage tool="url-tool" />));
  await until(() => expect(status()).toMatch(/^URL · /));
  const long = "a b/".repeat(10_000);
  type(long);
  await until(() => expect(posted).toEqual([long]));
  expect(status()).toBe("Working…");
  act(() => answerLater.forEach((answer) => answer()));
  await until(() => expect(status()).toBe("Text (not a URL with a scheme)"));
  // An 80,000-character value is drawn only where it is in sight.
  expect(dom.host.querySelector('[data-row="encodeURIComponent"] [data-long-text]')).not.toBeNull();
  expect(row("encodeURIComponent")).toMatch(/^(a%20b%2F)+(a%20b%2?F?)?$/);
});

function paste(text: string) {
  const field = dom.host.querySelector<HTMLTextAreaElement>('textarea[aria-label="Input"]')!;
  field.setSelectionRange(0, field.value.length);
  const event = new Event("paste", { bubbles: true, cancelable: true });
  Object.defineProperty(event, "clipboardData", { value: { getData: () => text } });
  act(() => void field.dispatchEvent(event));
}

it("takes the input literally: no spelling help, and a pasted CR LF or lone CR kept", async () => {
  await act(async () => dom.root.render(<UrlToolPage tool="url-tool" />));
  await until(() => expect(status()).toMatch(/^URL · /));
  const field = dom.host.querySelector<HTMLTextAreaElement>('textarea[aria-label="Input"]')!;
  expect(["spellcheck", "autocorrect", "autocapitalize"].map((a) => field.getAttribute(a))).toEqual(["false", "off", "off"]);
  paste("a\r\nb\rc");
  await until(() => expect(row("encodeURIComponent")).toBe("a%0D%0Ab%0Dc"));
});
