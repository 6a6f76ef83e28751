// @vitest-environment happy-dom
// The editor's input limit as a page meets it: an edit past it is refused,
// the page's own text is shown as it is.
import { act } from "react";
import { expect, it } from "vitest";
import { editorIn, rootPerTest, until } from "../../common/domTesting";
import { CodeEditor } from "./CodeEditor";
import { editorInputLimit } from "./inputLimit";

const dom = rootPerTest();

it("refuses an edit past the limit but shows a text past it that the page puts in", async () => {
  const changes: string[] = [];
  let refused = 0;
  const limit = editorInputLimit(() => refused++, "chars", 5);
  const render = (value: string) =>
    act(async () => dom.root.render(<CodeEditor value={value} onChange={(t) => changes.push(t)} inputLimit={limit} ariaLabel="Input" />));
  await render("abc");
  const view = editorIn(dom.host, "Input");

  act(() => view.dispatch({ changes: { from: 3, insert: "def" }, userEvent: "input.paste" }));
  expect([view.state.doc.toString(), refused, changes]).toEqual(["abc", 1, []]);

  // A swapped-in output, say: the editor shows the page's input, and the page hears of it.
  await render("abcdefgh");
  await until(() => expect(view.state.doc.toString()).toBe("abcdefgh"));
  expect([refused, changes]).toEqual([1, ["abcdefgh"]]);
});
