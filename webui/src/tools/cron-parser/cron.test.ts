import { describe, expect, it } from "vitest";
import { CronExpressionParser } from "cron-parser";
import { explanation, nextRunsMessage } from "./formatInfo";
import {
  convertCronDialect,
  cronFieldProblem,
  cronScheduleDiagram,
  detectCronDialect,
  diagramText,
  dowToQuartz,
  dowToZeroBased,
  isValidYearField,
  parseCronExpression,
  type CronDialect,
} from "../shared/time/cron";

const JAN_2026 = Date.UTC(2026, 0, 1, 12); // a frozen "now"
const ZONES = ["America/New_York", "Europe/London", "Asia/Tokyo", "UTC"];

describe("parseCronExpression: validity", () => {
  it.each<[string, CronDialect, boolean | undefined, boolean]>([
    ["0 12 1 1 1", "unix", undefined, false], // numbers only
    ["0 12 1 1 1-5", "unix", undefined, true],
    ["0 12 * * ?", "unix", undefined, false],
    ["0 12 * * 1#2", "unix", undefined, false],
    ["0 0 12 * * *", "quartz", false, false], // neither day field is "?"
    ["0 0 12 * * ?", "quartz", false, true],
    ["0 0 12 ? * ?", "quartz", false, false],
    ["0 0 12 * * ? 2027", "quartz", false, false], // seven fields without the year option
    ["0 0 12 * * ? 2027", "quartz", true, true],
    ["0 0 12 * * ? 2100", "quartz", true, false],
    ["0 0 12 * * ?", "quartz", undefined, true],
    ["0 0 12 15W * ?", "quartz", false, true],
    ["0 10 * * ? *", "aws", undefined, true],
    ["0 10 * * ? 2199", "aws", undefined, true],
    ["0 10 * * ? 2200", "aws", undefined, false],
    ["0 10 * * * *", "aws", undefined, false],
    ["cron( 0 10 * * ? * )", "aws", undefined, true],
    ["0 10 * * $", "unix", undefined, false],
    ["70 * * * *", "unix", undefined, false], // the description library rejects it
    ["* *", "unix", undefined, false],
  ])("%s as %s (year %s) → %s", (text, dialect, quartzYear, valid) => {
    expect(parseCronExpression(text, { dialect, quartzYear, nextCount: 0 }) !== null).toBe(valid);
  });

  it("rejects a text over 120 characters even when it would otherwise be valid", () => {
    const padded = (length: number) => `0${" ".repeat(length - 17)}0 12 ? * MON-FRI`;
    expect(padded(120)).toHaveLength(120);
    expect(parseCronExpression(padded(120), { dialect: "quartz", nextCount: 0 })).not.toBeNull();
    expect(parseCronExpression(padded(121), { dialect: "quartz", nextCount: 0 })).toBeNull();
  });

  it("unwraps an AWS cron(…) text and labels every token", () => {
    const r = parseCronExpression("cron( 0 10 * * ? * )", {
      dialect: "aws",
      nextCount: 2,
      now: JAN_2026,
    })!;
    expect(r.expression).toBe("0 10 * * ? *");
    expect(r).toMatchObject({
      dialect: "aws",
      aws: true,
      seconds: false,
      timezone: "utc",
    });
    expect(r.next).toEqual(["02 Jan 2026 at 10:00 UTC", "03 Jan 2026 at 10:00 UTC"]);
    expect(r.nextInstants).toEqual(["2026-01-02T10:00:00.000Z", "2026-01-03T10:00:00.000Z"]);
    expect(r.fields.map((f) => f.label)).toEqual(["minute", "hour", "day of month", "month", "day of week", "year"]);
    expect(r.description).toMatch(/10:00/);
  });

  it("describes Unix day numbers from Sunday = 0 and Quartz ones from Sunday = 1", () => {
    expect(parseCronExpression("0 9 * * 1", { dialect: "unix", nextCount: 0 })!.description).toMatch(/Monday/);
    expect(parseCronExpression("0 0 9 ? * 2", { dialect: "quartz", nextCount: 0 })!.description).toMatch(/Monday/);
  });
});

describe("detectCronDialect", () => {
  it.each([
    ["* * * * *", "unix"],
    ["0 0 12 * * ? 2027", "quartz"],
    ["0 10 * * ? *", "aws"],
    ["0 18 ? * MON-FRI 2026-2028", "aws"],
    ["0 0 12 * * ?", "quartz"],
    ["0 0 9 ? * MON-FRI", "quartz"], // sixth token is not a year
    ["1 2 3", null],
  ])("%s → %s", (text, dialect) => expect(detectCronDialect(text)).toBe(dialect));

  it("does not apply the question-mark rule to a detected dialect", () => {
    expect(parseCronExpression("0 0 12 * * *", { nextCount: 0 })?.dialect).toBe("quartz");
  });
});

describe("year field", () => {
  it.each([
    ["*", "quartz", true],
    ["2026", "quartz", true],
    ["2026-2028", "quartz", true],
    ["2028-2026", "quartz", false],
    ["2020/2", "aws", true],
    ["*/5", "aws", true],
    ["2026,2030", "quartz", true],
    ["2026,", "quartz", false],
    ["2026/0", "aws", false],
    ["2150", "quartz", false],
    ["2150", "aws", true],
    ["1969", "aws", false],
    ["20x6", "aws", false],
  ] as const)("%s in %s → %s", (field, dialect, ok) => expect(isValidYearField(field, dialect)).toBe(ok));
});

describe("day-of-week renumbering", () => {
  it.each([
    ["1-5", "2-6"],
    ["0", "1"],
    ["7", "1"],
    ["6,0", "7,1"],
    ["*/2", "*/2"], // a step count stays
    ["1-5/2", "2-6/2"],
    ["5L", "6L"],
    ["5#3", "6#3"],
    ["MON-FRI", "MON-FRI"],
    ["1-7", "2-7,1"], // a range through Sunday is split, never reversed
    ["5-7", "6-7,1"],
    ["6-7", "7,1"],
    ["0-7", "1-7"],
    ["1-7/2", "2,4,6,1"],
  ])("Unix %s → Quartz %s", (unix, quartz) => expect(dowToQuartz(unix)).toBe(quartz));

  it.each([
    ["2-6", "1-5"],
    ["?", "*"],
    ["1,7", "0,6"],
    ["6L", "5L"],
    ["SUN#2", "SUN#2"],
    ["*/2", "*/2"],
  ])("Quartz %s → zero-based %s", (quartz, zero) => expect(dowToZeroBased(quartz)).toBe(zero));
});

describe("convertCronDialect", () => {
  const unix = { dialect: "unix" as const, quartzYear: false };
  const quartz = { dialect: "quartz" as const, quartzYear: false };
  const quartzY = { dialect: "quartz" as const, quartzYear: true };
  const aws = { dialect: "aws" as const, quartzYear: false };
  it.each([
    ["0 9 * * 1-5", unix, quartz, "0 0 9 ? * 2-6"],
    ["0 0 9 ? * 2-6", quartz, unix, "0 9 * * 1-5"],
    ["*/15 9-17 * * 1-5", unix, aws, "*/15 9-17 ? * 2-6 *"],
    ["0 0 * * */2", unix, quartz, "0 0 0 ? * */2"],
    ["0 0 * * 1-7", unix, quartz, "0 0 0 ? * 2-7,1"],
    ["0 0 * * 5-7", unix, aws, "0 0 ? * 6-7,1 *"],
    ["0 0 12 * * ?", quartz, quartzY, "0 0 12 * * ? *"],
    ["0 0 12 * * ? 2027", quartzY, quartz, "0 0 12 * * ?"],
    ["0 0 1 * *", unix, quartz, "0 0 0 1 * ?"],
    ["0 0 * * *", unix, quartz, "0 0 0 * * ?"],
    ["0 0 1 * 1", unix, quartz, "0 0 0 1 * 2"], // both specific: left to fail the rule
    ["cron(0 10 * * ? *)", aws, unix, "0 10 * * *"],
    ["  1 2 3  ", unix, quartz, "1 2 3"], // unreadable: trimmed, unchanged
    ["   ", unix, quartz, "   "],
  ])("%s from %o to %o → %s", (text, from, to, out) => expect(convertCronDialect(text, from, to)).toBe(out));

  it("round-trips the Unix samples through Quartz", () => {
    for (const text of ["0 9 * * 1-5", "0 10 * * 6,0", "30 3 * * 0", "0 0 1 1,4,7,10 *"]) {
      expect(convertCronDialect(convertCronDialect(text, unix, quartz), quartz, unix)).toBe(text);
    }
  });
});

describe("next runs", () => {
  const runs = (text: string, dialect: CronDialect, zone: string, now: number, count = 3, quartzYear?: boolean) =>
    parseCronExpression(text, {
      dialect,
      quartzYear,
      nextCount: count,
      now,
      timeZone: zone,
    })!;

  it.each(ZONES)("agrees with the schedule library for weekday mornings in %s", (zone) => {
    const ours = runs("0 9 * * 1-5", "unix", zone, JAN_2026, 12).nextInstants;
    const lib = CronExpressionParser.parse("0 9 * * 1-5", {
      currentDate: JAN_2026,
      tz: zone,
    });
    expect(ours).toEqual(Array.from({ length: 12 }, () => lib.next().toISOString()));
  });

  it("keeps Sunday in a Unix range through 7 (1-7 runs every day)", () => {
    const r = runs("0 12 * * 1-7", "unix", "UTC", Date.UTC(2026, 0, 3), 3); // a Saturday
    expect(r.nextInstants).toEqual(["2026-01-03T12:00:00.000Z", "2026-01-04T12:00:00.000Z", "2026-01-05T12:00:00.000Z"]);
  });

  it("labels local runs in the zone and follows the clock across a spring-forward change", () => {
    // New York moves from -05:00 to -04:00 at 2026-03-08 02:00 local.
    const r = runs("0 1,3 * * *", "unix", "America/New_York", Date.UTC(2026, 2, 8, 5), 3);
    expect(r.next).toEqual(["08 Mar 2026 at 01:00", "08 Mar 2026 at 03:00", "09 Mar 2026 at 01:00"]);
    expect(r.nextInstants).toEqual(["2026-03-08T06:00:00.000Z", "2026-03-08T07:00:00.000Z", "2026-03-09T05:00:00.000Z"]);
  });

  it("runs daily across London's autumn change at the same wall-clock time", () => {
    const r = runs("0 30 12 * * ?", "quartz", "Europe/London", Date.UTC(2026, 9, 24), 2);
    expect(r.next).toEqual(["24 Oct 2026 at 12:30:00", "25 Oct 2026 at 12:30:00"]);
    expect(r.nextInstants).toEqual(["2026-10-24T11:30:00.000Z", "2026-10-25T12:30:00.000Z"]);
  });

  it.each(ZONES)("finds leap days in %s", (zone) => {
    const r = runs("0 0 29 2 *", "unix", zone, JAN_2026, 2);
    expect(r.next).toEqual(["29 Feb 2028 at 00:00", "29 Feb 2032 at 00:00"]);
  });

  it("applies the year window: one run in 2027, none for a past year", () => {
    const before = Date.UTC(2026, 5, 1);
    const r = runs("0 0 0 1 1 ? 2027", "quartz", "Asia/Tokyo", before, 12, true);
    expect(r.next).toEqual(["01 Jan 2027 at 00:00:00"]);
    expect(r.nextInstants).toEqual(["2026-12-31T15:00:00.000Z"]);
    expect(runs("0 0 0 1 1 ? 2020", "quartz", "Asia/Tokyo", before, 12, true).next).toEqual([]);
  });

  it("skips the years a stepped year field leaves out", () => {
    const r = runs("0 0 1 1 ? 2026/2", "aws", "UTC", Date.UTC(2026, 5, 1), 3);
    expect(r.nextInstants).toEqual(["2028-01-01T00:00:00.000Z", "2030-01-01T00:00:00.000Z", "2032-01-01T00:00:00.000Z"]);
  });

  it("lists the last Friday of the month for 2026-2028 only", () => {
    const r = runs("0 15 10 ? * 6L 2026-2028", "quartz", "UTC", Date.UTC(2028, 10, 1), 5, true);
    expect(r.nextInstants).toEqual(["2028-11-24T10:15:00.000Z", "2028-12-29T10:15:00.000Z"]);
  });

  it("computes no runs for W but still describes the expression", () => {
    const r = runs("0 0 12 15W * ?", "quartz", "UTC", JAN_2026, 12, false);
    expect(r.next).toEqual([]);
    expect(r.description).toMatch(/weekday/);
  });

  it("computes no runs for a count of zero", () => {
    expect(runs("* * * * *", "unix", "UTC", JAN_2026, 0).next).toEqual([]);
  });
});

describe("diagrams", () => {
  it("draws the field diagram, pointers reaching twelve characters past the last field", () => {
    const lines = cronScheduleDiagram(["*/5", "*", "*", "*", "1-5"], "unix").split("\n");
    expect(lines.slice(0, 2)).toEqual(["CRON Format Explanation (Unix / Linux):", ""]);
    expect(lines.slice(2, 7).map((l) => l.replace(/─+/, "─"))).toEqual([
      "┌─ minute (0 - 59)",
      "│   ┌─ hour (0 - 23)",
      "│   │ ┌─ day of the month (1 - 31)",
      "│   │ │ ┌─ month (1 - 12)",
      "│   │ │ │ ┌─ day of the week (0 - 7, 0 and 7 = Sunday)",
    ]);
    for (const l of lines.slice(2, 7)) expect(l.indexOf(" ", l.indexOf("─"))).toBe(10 + 12);
    expect(lines.slice(7)).toEqual(["│   │ │ │ │", "*/5 * * * 1-5"]);
  });

  it("pads the fixed explanation diagram to twelve characters", () => {
    const lines = diagramText(["0", "*", "*", "*", "*", "?", "*"], "quartz", 12).split("\n");
    expect(lines[0]).toBe("CRON Format Explanation (Quartz, 7 fields):");
    expect(lines[2]).toBe(`┌${"─".repeat(11)} second (0 - 59)`);
    expect(lines[3]).toBe(`│ ┌${"─".repeat(9)} minute (0 - 59)`);
    expect(lines[8]).toBe("│ │ │ │ │ │ ┌ year (1970 - 2099)");
    expect(lines.at(-1)).toBe("0 * * * * ? *");
    expect(cronScheduleDiagram(["0", "10", "*", "*", "?", "*"], "aws").split("\n")[7]).toMatch(/ year \(1970 - 2199\)$/);
  });
});

describe("the field a value breaks", () => {
  it.each([
    ["60 * * * *", "unix", false, "The minute field allows 0–59, not 60."],
    ["0 24 * * *", "unix", false, "The hour field allows 0–23, not 24."],
    ["0 0 0 * *", "unix", false, "The day of month field allows 1–31, not 0."],
    ["0 0 1 1-13 *", "unix", false, "The month field allows 1–12, not 13."],
    ["0 0 * * 1,8", "unix", false, "The day of week field allows 0–7, not 8."],
    ["0 0 9 ? * 2#6", "quartz", false, null],
    ["*/90 * * * *", "unix", false, null],
    ["0 0 0 1 1 ? 2100", "quartz", true, "The year field allows 1970–2099, not 2100."],
    ["cron(0 12 * * ? 2200)", "aws", false, "The year field allows 1970–2199, not 2200."],
    ["* * * *", "unix", false, "This dialect takes 5 fields, and the expression has 4."],
    ["0 0 12 * * ?", "quartz", false, null],
    ["*/0 * * * *", "unix", false, "The minute field's step after / must be at least 1, not 0."],
    ["0 1-5/00 * * *", "unix", false, "The hour field's step after / must be at least 1, not 00."],
    ["5-1 * * * *", "unix", false, "The minute field's range 5-1 runs backwards: write the smaller number first (1-5)."],
    ["0 0 0 20-10,25 * ?", "quartz", false, "The day of month field's range 20-10 runs backwards: write the smaller number first (10-20)."],
    ["0 12 ? * 6-2 *", "aws", false, "The day of week field's range 6-2 runs backwards: write the smaller number first (2-6)."],
    ["1-5 * * * 5-7", "unix", false, null],
  ] as const)("%s in %s", (text, dialect, year, message) => {
    expect(cronFieldProblem(text, dialect, year)).toBe(message);
    if (message) expect(parseCronExpression(text, { dialect, quartzYear: year })).toBeNull();
  });
});

describe("page texts", () => {
  it.each([
    ["", null, "No expression."],
    ["0 12 1 1 1", null, "Not a valid expression."],
    ["0 0 12 15W * ?", "quartz", "Next run times are not calculated for W (nearest weekday)."],
    ["0 0 0 1 1 ? 2020", "quartz", "No upcoming runs in the year range."],
    ["0 0 9 ? * WED 2020", "quartz", "No upcoming runs in the year range."], // WED is no W modifier
    ["0 0 9 ? * WED", "quartz", null],
  ] as const)("%s → %s", (text, dialect, message) => {
    const r = dialect ? parseCronExpression(text, { dialect, nextCount: 12, now: JAN_2026, timeZone: "UTC" }) : null;
    expect(nextRunsMessage(text, r !== null, r?.fields ?? [], r?.next.length ?? 0)).toBe(message);
  });

  it("builds each explanation diagram on its own sample expression", () => {
    const last = (d: CronDialect, y: boolean) => explanation(d, y).diagram.split("\n").at(-1);
    expect([last("unix", false), last("quartz", false), last("quartz", true), last("aws", false)]).toEqual([
      "* * * * *",
      "0 * * * * ?",
      "0 * * * * ? *",
      "* * * * ? *",
    ]);
    expect(explanation("aws", false).title).toBe("CRON Format Explanation (Amazon EventBridge)");
    expect(explanation("quartz", false).diagram.split("\n")[1]).toBe(`│ ┌${"─".repeat(9)} minute (0 - 59)`);
  });
});
