import { describe, expect, it } from "vitest";
import { formatSql, SQL_DIALECTS } from "./sql";
import { SQL_SAMPLES } from "./samples";

describe("formatSql", () => {
  it("upper-cases keywords and data types but not column names", async () => {
    const out = await formatSql("select user_Name, cast(age as varchar(10)) from people where id = 1", "sql", "2", "upper");
    expect(out).toContain("SELECT");
    expect(out).toContain("FROM");
    expect(out).toContain("VARCHAR(10)");
    expect(out).toContain("user_Name");
  });

  it("Minified keeps the line breaks but drops all indentation", async () => {
    const out = await formatSql("select a, b from t where a = 1 and b = 2", "sql", "0", "preserve");
    expect(out.split("\n").length).toBeGreaterThan(3);
    expect(out.split("\n").every((line) => !/^\s/.test(line))).toBe(true);
  });

  it("indents by the chosen width", async () => {
    expect(await formatSql("select a from t", "sql", "4", "preserve")).toBe("select\n    a\nfrom\n    t\n");
  });

  it("gives an empty output for blank input", async () => {
    expect(await formatSql("  \n ", "sql", "2", "preserve")).toBe("");
  });

  it.each([
    ["select a from (", "The statement ends before it is complete (line 1, column 16)."],
    ["select a from t where )", "Unexpected “)” at line 1, column 23."],
    ["select a\nfrom t;;;)", "Unexpected “)” at line 2, column 10."],
  ])("reports %j as a sentence with the parser's position", async (input, sentence) => {
    const failure = await formatSql(input, "sql", "2", "preserve").then(
      () => null,
      (e: Error) => e.message,
    );
    expect(failure).toBe(sentence);
  });

  it("keeps the parser's own sentence for an unexpected character", async () => {
    const failure = await formatSql("select `a from t", "mysql", "2", "preserve").then(
      () => null,
      (e: Error) => e.message,
    );
    expect(failure).toMatch(/^Parse error: Unexpected "`a from t" at line 1 column 8/);
    expect(failure).not.toMatch(/[{}]/);
  });

  it.each(SQL_DIALECTS.map((d) => d.value))("lays out both %s samples over several lines", async (dialect) => {
    for (const sample of SQL_SAMPLES[dialect]) {
      const out = await formatSql(sample.content, dialect, "2", "upper");
      expect(out.split("\n").length).toBeGreaterThan(4);
    }
  });
});
