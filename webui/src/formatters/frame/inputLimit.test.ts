import { history, undo } from "@codemirror/commands";
import { EditorState, Text, type TransactionSpec } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import { keepLineBreaks } from "./lineBreaks";
import { overUtf8Bytes, refuseOverLimit } from "./inputLimit";
import { utf8Length } from "./text";

const LIMIT = 30;

describe("overUtf8Bytes", () => {
  it.each([
    ["ASCII at the limit", "a".repeat(LIMIT)],
    ["ASCII one byte over", "a".repeat(LIMIT + 1)],
    ["two-byte letters at the limit", "é".repeat(LIMIT / 2)],
    ["two-byte letters one byte over", "é".repeat(LIMIT / 2) + "a"],
    ["emoji (a surrogate pair is four bytes) at the limit", "🙂".repeat(LIMIT / 4) + "ab"],
    ["emoji one byte over", "🙂".repeat(LIMIT / 4) + "abc"],
    ["lone surrogates, three bytes each, one byte over", "\ud800".repeat(LIMIT / 3) + "a"],
    ["three-byte letters over lines at the limit", "€€€\n€€€\n€€\n€"],
    ["three-byte letters over lines, one byte over", "€€€\n€€€\n€€\n€a"],
  ])("agrees with the UTF-8 size of the joined text: %s", (_name, text) => {
    expect(overUtf8Bytes(Text.of(text.split("\n")), LIMIT)).toBe(utf8Length(text) > LIMIT);
  });

  it("counts the carriage returns an editor that keeps line breaks holds", () => {
    const state = EditorState.create({ doc: "a\r\n".repeat(10), extensions: keepLineBreaks });
    expect(state.doc.length).toBe(LIMIT);
    expect(overUtf8Bytes(state.doc, LIMIT)).toBe(false);
    expect(overUtf8Bytes(state.update({ changes: { from: 0, insert: "\r" } }).newDoc, LIMIT)).toBe(true);
  });
});

describe("refuseOverLimit", () => {
  const editor = (doc: string) => {
    const refused: number[] = [];
    let state = EditorState.create({
      doc,
      selection: { anchor: 1 },
      extensions: [
        history(),
        refuseOverLimit(
          () => refused.push(1),
          (d) => d.length > LIMIT,
        ),
      ],
    });
    return {
      refused,
      get state() {
        return state;
      },
      dispatch(spec: TransactionSpec) {
        state = state.update(spec).state;
      },
      undo() {
        return undo({ state, dispatch: (tr) => (state = tr.state) });
      },
    };
  };

  it("keeps the text, the selection and the undo history when a paste would pass the limit", () => {
    const e = editor("ab");
    e.dispatch({ changes: { from: 1, insert: "x" }, selection: { anchor: 2 }, userEvent: "input.type" });
    const big = "y".repeat(LIMIT + 1);
    // As a paste does: the selection at the end of the pasted text.
    e.dispatch({ changes: { from: 0, to: 3, insert: big }, selection: { anchor: big.length }, userEvent: "input.paste" });
    expect([e.state.doc.toString(), e.state.selection.main.head, e.refused.length]).toEqual(["axb", 2, 1]);
    // Undo takes back the last edit that went in, not the refused one.
    expect(e.undo()).toBe(true);
    expect(e.state.doc.toString()).toBe("ab");
  });

  it("takes an edit that fills the text up to the limit, and a selection change at any size", () => {
    const e = editor("ab");
    e.dispatch({ changes: { from: 2, insert: "z".repeat(LIMIT - 2) } });
    expect(e.state.doc.length).toBe(LIMIT);
    e.dispatch({ changes: { from: LIMIT, insert: "!" } });
    e.dispatch({ selection: { anchor: LIMIT } });
    expect([e.state.doc.length, e.state.selection.main.head, e.refused.length]).toEqual([LIMIT, LIMIT, 1]);
  });
});
