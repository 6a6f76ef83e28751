import { expect, it } from "vitest";
import { DIFF_SORT_CHOICES, preparedSide, readSortChoice } from "./sortedCopies";

const off = { sortChoice: "none", trimItems: false, removeEmpty: false, collapseWhitespace: false };

it("sorts and cleans a side only when asked, keeping duplicates", () => {
  expect(DIFF_SORT_CHOICES.map((c) => c.label)).toHaveLength(9);
  expect(readSortChoice("frequency:asc")).toBe("none");
  expect(preparedSide("b\n10\n\n3\n", off)).toBe("b\n10\n\n3\n");
  expect(preparedSide("b\n10\n3\n10", { ...off, sortChoice: "numeric:asc" })).toBe("3\n10\n10\nb");
  expect(preparedSide("  a  \n\nb   c", { ...off, trimItems: true, removeEmpty: true, collapseWhitespace: true })).toBe("a\nb c");
  expect(preparedSide("", { ...off, sortChoice: "alpha:asc" })).toBe("");
});
