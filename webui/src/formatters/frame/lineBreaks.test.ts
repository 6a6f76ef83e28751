import { EditorState } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import { editShown, keepLineBreaks, replaceShown, shownText } from "./lineBreaks";

const bytes = (text: string) => [...new TextEncoder().encode(text)].map((b) => b.toString(16).padStart(2, "0")).join(" ");

describe("an editor that keeps line breaks", () => {
  it("gives back CR LF and lone CR as typed, pasted or opened", () => {
    const text = "a\r\nb\rc\n";
    const state = EditorState.create({ doc: text, extensions: [keepLineBreaks] });
    const edited = state.update({ changes: { from: 0, insert: "x\r\n" } }).state;
    expect(bytes(state.doc.toString())).toBe(bytes(text));
    expect(bytes(edited.doc.toString())).toBe(bytes(`x\r\n${text}`));
    // Without it, the editor's text has LF only.
    expect(EditorState.create({ doc: text }).doc.toString()).toBe("a\nb\nc\n");
  });
});

describe("a text area that keeps line breaks", () => {
  it.each([
    // raw text, the text area's text after an edit, raw text after it
    ["a\r\nb\rc", "a\nb\ncd", "a\r\nb\rcd"],
    ["a\r\nb\rc", "Xa\nb\nc", "Xa\r\nb\rc"],
    ["a\r\nb\rc", "a\nXb\nc", "a\r\nXb\rc"],
    ["a\r\nb\rc", "ab\nc", "ab\rc"],
    ["a\r\nb\rc", "a\nb", "a\r\nb"],
    ["a\r\n\r\nb", "a\n\n\nb", "a\r\n\r\n\nb"],
    ["a\r\nb", "", ""],
    ["", "x\ny", "x\ny"],
    ["a\r\nb", "a\nb", "a\r\nb"],
  ])("carries an edit of the shown text of %j over to the raw text", (raw, next, expected) => {
    expect(shownText(raw)).toBe(raw.replace(/\r\n?/g, "\n"));
    expect(bytes(editShown(raw, next))).toBe(bytes(expected));
    expect(shownText(editShown(raw, next))).toBe(next);
  });

  it("puts pasted text in raw between shown offsets", () => {
    expect(bytes(replaceShown("a\r\nb\rc", 2, 3, "x\r\ny"))).toBe(bytes("a\r\nx\r\ny\rc"));
    expect(bytes(replaceShown("a\r\nb", 0, 3, "\r"))).toBe(bytes("\r"));
    expect(bytes(replaceShown("a\r\nb", 1, 2, ""))).toBe(bytes("ab"));
  });
});
