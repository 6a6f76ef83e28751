import { describe, expect, it } from "vitest";
import { migratedPreviewDate } from "./previewMigration";

const TOOL = "daylight-saving-time";
const DATE = `fennowick-${TOOL}-test-date`;
const LIVE = `fennowick-${TOOL}-test-live`;

function store(entries: Record<string, string>) {
  const map = new Map(Object.entries(entries));
  return { map, getItem: (k: string) => map.get(k) ?? null, removeItem: (k: string) => void map.delete(k) };
}

describe("the old preview keys", () => {
  it.each<[string, Record<string, string>, string | null | undefined]>([
    ["nothing stored", {}, undefined],
    ["a fixed day as JSON", { [DATE]: '"2024-11-03"', [LIVE]: "false" }, "2024-11-03"],
    ["a fixed day as plain text", { [DATE]: "2024-11-03", [LIVE]: '"false"' }, "2024-11-03"],
    ["a day while following today", { [DATE]: '"2024-11-03"', [LIVE]: "true" }, null],
    ["a day without the following flag", { [DATE]: '"2024-11-03"' }, null],
    ["today itself", { [DATE]: '"2024-06-01"', [LIVE]: "false" }, null],
    ["a day that is not one", { [DATE]: '"next week"', [LIVE]: "false" }, null],
    ["only the flag", { [LIVE]: "false" }, null],
  ])("%s", (_, entries, expected) => {
    const s = store({ ...entries, other: "kept" });
    expect(migratedPreviewDate(TOOL, "2024-06-01", s)).toBe(expected);
    expect([...s.map.keys()]).toEqual(["other"]);
  });

  it("leaves the page as it is when storage refuses", () => {
    const refusing = {
      getItem: () => {
        throw new Error("denied");
      },
      removeItem: () => undefined,
    };
    expect(migratedPreviewDate(TOOL, "2024-06-01", refusing)).toBeUndefined();
  });
});
