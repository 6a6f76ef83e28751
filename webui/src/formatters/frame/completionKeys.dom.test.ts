// @vitest-environment happy-dom
import { autocompletion, completionStatus, currentCompletions, startCompletion } from "@codemirror/autocomplete";
import { css } from "@codemirror/lang-css";
import { javascript } from "@codemirror/lang-javascript";
import { sql } from "@codemirror/lang-sql";
import { EditorState, type Extension } from "@codemirror/state";
import { EditorView, runScopeHandlers } from "@codemirror/view";
import { basicSetup } from "codemirror";
import { afterEach, describe, expect, it, vi } from "vitest";
import { completionKeys } from "./completionKeys";

// The list takes keys at once here, not 75 ms after it opens.
const noDelay = autocompletion({ interactionDelay: 0 });
let view: EditorView | null = null;
afterEach(() => {
  view?.destroy();
  view = null;
});

async function withOpenList(doc: string, language: Extension): Promise<EditorView> {
  const parent = document.createElement("div");
  document.body.append(parent);
  view = new EditorView({
    state: EditorState.create({ doc, selection: { anchor: doc.length }, extensions: [basicSetup, completionKeys, language, noDelay] }),
    parent,
  });
  startCompletion(view);
  const v = view;
  await vi.waitFor(() => {
    expect(completionStatus(v.state)).toBe("active");
    expect(currentCompletions(v.state).length).toBeGreaterThan(0);
  });
  return v;
}

const press = (v: EditorView, key: string) => runScopeHandlers(v, new KeyboardEvent("keydown", { key }), "editor");

describe("completion keys", () => {
  it.each<[string, string, Extension]>([
    ["SQL keyword", "select a from t where ac", sql()],
    ["CSS property", "a { col", css()],
    ["JavaScript snippet name", "fu", javascript()],
  ])("Enter breaks the line after a %s and leaves the typed word", async (_name, doc, language) => {
    const v = await withOpenList(doc, language);
    expect(press(v, "Enter")).toBe(true);
    const text = v.state.doc.toString();
    expect(text.startsWith(`${doc}\n`)).toBe(true);
    expect(text.trimEnd()).toBe(doc);
  });

  it("Tab takes the highlighted suggestion", async () => {
    const v = await withOpenList("select a from t where ac", sql());
    const first = currentCompletions(v.state)[0]!.label;
    expect(press(v, "Tab")).toBe(true);
    expect(v.state.doc.toString()).toBe(`select a from t where ${first}`);
  });
});
