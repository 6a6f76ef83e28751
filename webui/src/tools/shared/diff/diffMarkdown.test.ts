import { describe, expect, it } from "vitest";
import { StringStream } from "@codemirror/language";
import { DIFF_LANGUAGES } from "./diffLanguages";
import { markdownStream } from "./diffMarkdown";

/** The styled pieces of each line, as [text, token] pairs (plain text left out). */
function styled(text: string): [string, string][][] {
  const state = markdownStream.startState!(2);
  return text.split("\n").map((line) => {
    if (line === "") {
      markdownStream.blankLine?.(state, 2);
      return [];
    }
    const stream = new StringStream(line, 4, 2);
    const out: [string, string][] = [];
    while (!stream.eol()) {
      const token = markdownStream.token(stream, state);
      if (token) out.push([stream.current(), token]);
      stream.start = stream.pos;
    }
    return out;
  });
}

describe("Markdown highlighting of the diff editors", () => {
  it("marks block structure by line", () => {
    expect(styled("# Title\n> quoted\n- item\n12. step\n---\nplain")).toEqual([
      [["# Title", "heading"]],
      [[">", "keyword"]],
      [["-", "keyword"]],
      [["12.", "keyword"]],
      [["---", "contentSeparator"]],
      [],
    ]);
  });

  it("keeps a fenced block as code up to its own closing fence", () => {
    expect(styled("```js\n# not a heading\n~~~\n```\n# heading")).toEqual([
      [["```js", "meta"]],
      [["# not a heading", "string"]],
      [["~~~", "string"]],
      [["```", "meta"]],
      [["# heading", "heading"]],
    ]);
  });

  it.each([
    [
      "**bold** and *it* and _it_",
      [
        ["**bold**", "strong"],
        ["*it*", "emphasis"],
        ["_it_", "emphasis"],
      ],
    ],
    ["use `a*b*c` here", [["`a*b*c`", "string"]]],
    [
      'see [docs](https://x.test/a "t") now',
      [
        ["[docs]", "link"],
        ['(https://x.test/a "t")', "url"],
      ],
    ],
    ["plain (brackets) stay plain", []],
    ["snake_case_name and \\*escaped\\*", []],
    [
      "a <!-- note --> b ~~gone~~",
      [
        ["<!-- note -->", "comment"],
        ["~~gone~~", "strikethrough"],
      ],
    ],
  ])("marks inline pieces of %j", (line, expected) => {
    expect(styled(line)[0]).toEqual(expected);
  });

  it("carries a comment over lines", () => {
    expect(styled("<!-- a\nb\nc --> d")).toEqual([[["<!-- a", "comment"]], [["b", "comment"]], [["c -->", "comment"]]]);
  });

  it("is the mode behind the Markdown entry of the language menu", () => {
    const entry = DIFF_LANGUAGES.find((l) => l.value === "markdown")!;
    expect(entry.label).toBe("Markdown");
    expect(entry.mode()).not.toEqual([]);
  });
});
