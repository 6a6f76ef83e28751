// @vitest-environment happy-dom
// The page's editors as a user meets them: what is typed or pasted into the
// input reaches the conversion byte for byte, line breaks included.
import { act } from "react";
import { expect, it } from "vitest";
import { editorIn, rootPerTest, until } from "../../common/domTesting";
import { memoryStoragePerTest } from "../../state/testTiers";
import Base64ConverterPage from "./Base64ConverterPage";

const dom = rootPerTest();

memoryStoragePerTest();

const editor = (label: string) => editorIn(dom.host, label);

/** Shows the pane of a tab: a narrow window shows one pane at a time. */
const showTab = (name: string) => act(() => [...dom.host.querySelectorAll<HTMLElement>('[role="tab"]')].find((t) => t.textContent === name)!.click());

it.each([
  ["CR LF", "a\r\nb", "YQ0KYg=="],
  ["a lone CR", "a\rb", "YQ1i"],
  ["LF", "a\nb", "YQpi"],
])("encodes a pasted %s as it is", async (_name, pasted, base64) => {
  await act(async () => dom.root.render(<Base64ConverterPage tool="base64-converter" />));
  await until(() => editor("Input"));
  act(() => editor("Input").dispatch({ changes: { from: 0, insert: pasted }, userEvent: "input.paste" }));
  showTab("Base64");
  await until(() => expect(editor("Output").state.doc.toString()).toBe(base64));
});

it("wraps long lines in both editors and lets only the input be edited", async () => {
  await act(async () => dom.root.render(<Base64ConverterPage tool="base64-converter" />));
  await until(() => editor("Input"));
  expect([editor("Input").lineWrapping, editor("Input").state.readOnly]).toEqual([true, false]);
  showTab("Base64");
  await until(() => editor("Output"));
  expect([editor("Output").lineWrapping, editor("Output").state.readOnly]).toEqual([true, true]);
});

it("refuses a paste over the 10 MB limit: the input stays and the page says why", async () => {
  await act(async () => dom.root.render(<Base64ConverterPage tool="base64-converter" />));
  await until(() => editor("Input"));
  act(() => editor("Input").dispatch({ changes: { from: 0, insert: "abc" }, selection: { anchor: 3 }, userEvent: "input.type" }));
  const big = "x".repeat(10_485_761);
  act(() => editor("Input").dispatch({ changes: { from: 3, insert: big }, selection: { anchor: 3 + big.length }, userEvent: "input.paste" }));
  // The paste never enters the editor: its text and selection are the ones it had.
  expect([editor("Input").state.doc.toString(), editor("Input").state.selection.main.head]).toEqual(["abc", 3]);
  await until(() => expect(dom.host.textContent).toContain("Over the 10 MB limit"));
  showTab("Base64");
  await until(() => expect(dom.host.textContent).toContain("The input is over the 10 MB limit."));
});
