// @vitest-environment happy-dom
// The converter page's input at the 10 MB limit, as a user meets it: a paste
// past the limit never enters the editor.
import { act } from "react";
import { expect, it } from "vitest";
import { editorIn, rootPerTest, until } from "../../../common/domTesting";
import { memoryStoragePerTest } from "../../../state/testTiers";
import JsonCsvConverterPage from "../../json-csv-converter/JsonCsvConverterPage";

const dom = rootPerTest();

memoryStoragePerTest();

const editor = (label: string) => editorIn(dom.host, label);
const said = () => dom.host.textContent ?? "";

const openPage = async () => {
  await act(async () => dom.root.render(<JsonCsvConverterPage tool="json-csv-converter" />));
  await until(() => editor("Input"));
};

it("refuses a paste past the limit at once, keeping the text and the cursor, and takes the next key", async () => {
  await openPage();
  act(() => editor("Input").dispatch({ changes: { from: 0, insert: "[1]" }, selection: { anchor: 3 }, userEvent: "input.type" }));
  const big = "x".repeat(10_485_761);
  act(() => editor("Input").dispatch({ changes: { from: 0, to: 3, insert: big }, selection: { anchor: big.length }, userEvent: "input.paste" }));
  expect([editor("Input").state.doc.toString(), editor("Input").state.selection.main.head]).toEqual(["[1]", 3]);
  await until(() => expect(said()).toContain("Over the 10 MB limit"));

  act(() => editor("Input").dispatch({ changes: { from: 2, insert: ",2" }, selection: { anchor: 4 }, userEvent: "input.type" }));
  expect(editor("Input").state.doc.toString()).toBe("[1,2]");
  await until(() => expect(said()).not.toContain("Over the 10 MB limit"));
});
