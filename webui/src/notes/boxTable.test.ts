import { describe, expect, it } from "vitest";
import { boxTableToMarkdown } from "./boxTable";

const lines = (...l: string[]) => l.join("\n");

describe("boxTableToMarkdown", () => {
  it.each([
    [
      "box-drawn, with a blank line around it",
      lines("Result:", "┌──────┬─────┐", "│ Name │ Age │", "├──────┼─────┤", "│ Bob  │ 42  │", "│ Ann  │     │", "└──────┴─────┘", "2 rows"),
      lines("Result:", "", "| Name | Age |", "| --- | --- |", "| Bob | 42 |", "| Ann |  |", "", "2 rows"),
    ],
    [
      "ASCII as a database shell prints it, indented",
      lines("  +----+-------+", "  | id | name  |", "  +----+-------+", "  |  1 | a     |", "  +----+-------+"),
      lines("| id | name |", "| --- | --- |", "| 1 | a |"),
    ],
    [
      "double lines and rounded corners, a pipe inside a cell escaped",
      lines("╭─────┬─────╮", "║ op  ║ x|y ║", "╞═════╪═════╡", "│ or  │ 1   │", "╰─────┴─────╯"),
      lines("| op | x\\|y |", "| --- | --- |", "| or | 1 |"),
    ],
    [
      "no rule under the header: the first row is the header",
      lines("+---+---+", "| a | b |", "| 1 | 2 |", "+---+---+"),
      lines("| a | b |", "| --- | --- |", "| 1 | 2 |"),
    ],
    [
      "a header wrapped over two lines",
      lines("+--------+-------+", "| Total  | Unit  |", "| amount |       |", "+--------+-------+", "| 3      | kg    |", "+--------+-------+"),
      lines("| Total amount | Unit |", "| --- | --- |", "| 3 | kg |"),
    ],
    [
      "a rule between every record, records wrapped over lines",
      lines("┌────┬──────┐", "│ k  │ v    │", "├────┼──────┤", "│ a  │ long │", "│    │ text │", "├────┼──────┤", "│ b  │ 2    │", "└────┴──────┘"),
      lines("| k | v |", "| --- | --- |", "| a | long text |", "| b | 2 |"),
    ],
    [
      "two tables printed one under the other, CR LF kept",
      ["+---+", "| a |", "+---+", "+---+---+", "| b | c |", "+---+---+"].join("\r\n"),
      ["| a |", "| --- |", "", "| b | c |", "| --- | --- |"].join("\r\n"),
    ],
  ])("converts a table %s", (_name, input, expected) => {
    expect(boxTableToMarkdown(input)).toBe(expected);
  });

  it.each([
    ["plain text", "Just a sentence.\nAnd another."],
    ["a Markdown table already", lines("| a | b |", "|---|---|", "| 1 | 2 |")],
    ["a border with no rows", lines("+---+---+", "+---+---+")],
    ["a table that is never closed", lines("+---+---+", "| a | b |", "| 1 | 2 |")],
    ["rows of different widths", lines("+---+---+", "| a | b |", "| 1 | 2 | 3 |", "+---+---+")],
    ["a rule of dashes between paragraphs", lines("Intro", "----------", "More")],
  ])("answers null for %s", (_name, input) => {
    expect(boxTableToMarkdown(input)).toBeNull();
  });

  it("keeps a broken drawing as it is beside a converted table", () => {
    const broken = lines("+---+", "| x | y |", "+---+");
    const text = lines(broken, "", "+---+", "| z |", "+---+");
    expect(boxTableToMarkdown(text)).toBe(lines(broken, "", "| z |", "| --- |"));
  });
});
