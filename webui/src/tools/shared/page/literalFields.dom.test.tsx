// @vitest-environment happy-dom
// A literal field past the 10 MB limit: the field keeps its text and says so
// in one sentence; at the limit the text is taken.
import { act, useState } from "react";
import { beforeEach, expect, it, vi } from "vitest";
import { rootPerTest } from "../../../common/domTesting";
import { toast } from "../../../common/toast";
import { INPUT_LIMIT } from "../../../formatters/frame/text";
import { PlainTextArea } from "../codec/encoderRows";
import { LiteralInput, LiteralTextArea } from "./literalFields";

vi.mock("../../../common/toast", () => ({ toast: vi.fn() }));

const dom = rootPerTest();
beforeEach(() => vi.mocked(toast).mockClear());

function Fields() {
  const [line, setLine] = useState("one");
  const [area, setArea] = useState("two");
  const [plain, setPlain] = useState("three");
  return (
    <>
      <LiteralInput aria-label="line" value={line} onValue={setLine} />
      <LiteralTextArea aria-label="area" value={area} onValue={setArea} />
      <PlainTextArea label="plain" value={plain} onValue={setPlain} />
    </>
  );
}

/** Types `text` into the field as the browser reports an edit. */
function edit(field: HTMLInputElement | HTMLTextAreaElement, text: string) {
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), "value")!.set!;
  act(() => {
    setter.call(field, text);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

it.each(["line", "area", "plain"])("%s keeps its text past the limit and takes a text at it", async (label) => {
  await act(async () => dom.root.render(<Fields />));
  const field = dom.host.querySelector<HTMLInputElement | HTMLTextAreaElement>(`[aria-label="${label}"]`)!;
  const before = field.value;
  edit(field, "x".repeat(INPUT_LIMIT + 1));
  expect(field.value).toBe(before);
  expect(toast).toHaveBeenCalledWith({ title: "Over the 10 MB limit, so not added.", variant: "destructive" });
  edit(field, "y".repeat(INPUT_LIMIT));
  expect(field.value.length).toBe(INPUT_LIMIT);
  expect(toast).toHaveBeenCalledTimes(1);
});

it("refuses a paste with line ends that would go past the limit", async () => {
  await act(async () => dom.root.render(<Fields />));
  const field = dom.host.querySelector<HTMLTextAreaElement>('[aria-label="plain"]')!;
  field.setSelectionRange(0, 0);
  const event = new Event("paste", { bubbles: true, cancelable: true });
  Object.defineProperty(event, "clipboardData", { value: { getData: () => `${"z".repeat(INPUT_LIMIT)}\r\n` } });
  act(() => void field.dispatchEvent(event));
  expect(field.value).toBe("three");
  expect(toast).toHaveBeenCalledTimes(1);
});
