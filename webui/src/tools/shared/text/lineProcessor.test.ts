import { describe, expect, it } from "vitest";
import { DEFAULT_LINE_OPTIONS, lineStatus, processLines, readLineOptions, SORT_CHOICES, type LineToolOptions } from "./lineProcessor";
import { SAMPLE_LINES as SAMPLE } from "./lineSample";

const run = (input: string, options: Partial<LineToolOptions>) => processLines(input, { ...DEFAULT_LINE_OPTIONS, ...options });

describe("processLines", () => {
  it.each<[string, Partial<LineToolOptions>, string[], Partial<ReturnType<typeof run>["stats"]>]>([
    [
      "defaults",
      {},
      ["us-east-1", "eu-west-2", "ap-southeast-1", "US-EAST-1", "sa-east-1", "ca-central-1"],
      { inputItems: 11, outputItems: 6, duplicatesRemoved: 4, blanksRemoved: 1, uniqueItems: 6 },
    ],
    ["keep last", { dedupMode: "last" }, ["us-east-1", "US-EAST-1", "sa-east-1", "ap-southeast-1", "eu-west-2", "ca-central-1"], { duplicatesRemoved: 4 }],
    ["only duplicates", { dedupMode: "onlyDuplicates" }, ["us-east-1", "eu-west-2", "ap-southeast-1"], { duplicatesRemoved: 7 }],
    ["remove all duplicates", { dedupMode: "removeAll" }, ["US-EAST-1", "sa-east-1", "ca-central-1"], {}],
    ["alphabetical", { sortKey: "alpha" }, ["ap-southeast-1", "ca-central-1", "eu-west-2", "sa-east-1", "us-east-1", "US-EAST-1"], {}],
    [
      "no trim keeps the padded item",
      { trimItems: false, dedupMode: "none", removeEmpty: false },
      SAMPLE.split("\n"),
      { blanksRemoved: 0, duplicatesRemoved: 0 },
    ],
  ])("the sample, %s", (_name, options, lines, stats) => {
    const r = run(SAMPLE, options);
    expect(r.error).toBeNull();
    expect(r.output.split("\n")).toEqual(lines);
    expect(r.stats).toMatchObject(stats);
  });

  it.each<[string, string, Partial<LineToolOptions>, string]>([
    ["numeric desc keeps number-less last", "b\n10\na2\n3", { sortKey: "numeric", sortDirection: "desc" }, "10\n3\na2\nb"],
    ["numeric asc reads signs, fractions and exponents", "x 1e3\n-2\n0.5\nnone\n7", { sortKey: "numeric" }, "-2\n0.5\n7\nx 1e3\nnone"],
    ["natural", "item10\nitem2\nitem1", { sortKey: "natural" }, "item1\nitem2\nitem10"],
    ["natural desc", "item10\nitem2\nitem1", { sortKey: "natural", sortDirection: "desc" }, "item10\nitem2\nitem1"],
    ["frequency with counts", "x\ny\nx", { sortKey: "frequency", showCounts: true }, "x (x2)\ny (x1)"],
    ["frequency least first", "x\ny\nx", { sortKey: "frequency", sortDirection: "desc" }, "y\nx"],
    ["length is stable both ways", "bb\na\nc\ndd", { sortKey: "length", sortDirection: "desc" }, "bb\ndd\na\nc"],
    ["equal keys keep input order in desc", "a 1\na  1\nb", { dedupMode: "none", sortKey: "alpha", sortDirection: "desc" }, "b\na 1\na  1"],
    ["collapse inner spaces", "a   b\na b\t", { collapseWhitespace: true }, "a b"],
    ["a final break is one more item", "a\n", { removeEmpty: false, dedupMode: "none" }, "a\n"],
    ["CR and CRLF split too", "a\r\nb\rc", {}, "a\nb\nc"],
  ])("%s", (_name, input, options, output) => {
    expect(run(input, options).output).toBe(output);
  });

  it("counts items and shuffles with the given random source", () => {
    expect(run("a\n", { removeEmpty: false, dedupMode: "none" }).stats.inputItems).toBe(2);
    expect(run("", {}).stats).toMatchObject({ inputItems: 0, outputItems: 0 });
    const r = processLines("1\n2\n3\n4", { ...DEFAULT_LINE_OPTIONS, sortKey: "shuffle" }, () => 0);
    expect(r.output.split("\n").sort()).toEqual(["1", "2", "3", "4"]);
    expect(r.output).toBe("2\n3\n4\n1");
  });

  it("reads stored options field by field", () => {
    expect(readLineOptions(null)).toEqual(DEFAULT_LINE_OPTIONS);
    expect(readLineOptions({ trimItems: "yes", dedupMode: "bogus", sortKey: "numeric", sortDirection: "up", showCounts: true })).toEqual({
      ...DEFAULT_LINE_OPTIONS,
      sortKey: "numeric",
      showCounts: true,
    });
    expect(SORT_CHOICES).toHaveLength(12);
  });
});

describe("lineStatus", () => {
  it.each<[string, string, Partial<LineToolOptions>, string]>([
    ["one line, nothing removed", "a", {}, "1 line · 1 unique"],
    ["one duplicate, one blank", "a\n\na", {}, "1 line · 1 duplicate removed · 1 blank removed · 1 unique"],
    ["plurals", "a\na\na\nb\n\n", {}, "2 lines · 2 duplicates removed · 2 blanks removed · 2 unique"],
    ["excluded non-duplicates", "a\na\nb\nc", { dedupMode: "onlyDuplicates" }, "1 line · 3 non-duplicates excluded · 3 unique"],
  ])("%s", (_name, input, options, text) => {
    expect(lineStatus(run(input, options), options.dedupMode ?? DEFAULT_LINE_OPTIONS.dedupMode)).toBe(text);
  });
});
