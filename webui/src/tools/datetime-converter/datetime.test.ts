import { describe, expect, it } from "vitest";
import { dayOfYear, derivedForms, difference, isoWeek, precisionOf, randomMoment, readMoment, rewriteText, writeMoment } from "./datetime";

const APRIL = Date.UTC(2023, 3, 1, 12, 30, 45, 123); // 2023-04-01T12:30:45.123Z

describe("reading a moment", () => {
  it.each([
    ["1680355845", "unix", false, "UTC", { instant: Date.UTC(2023, 3, 1, 13, 30, 45) }],
    ["1680355845123", "unix", true, "UTC", { instant: 1680355845123 }],
    ["2023-04-01", "unix", false, "UTC", { error: "Unix timestamp should be a number, not a date string" }],
    ["12:30", "unix", false, "UTC", { error: "Unix timestamp should be a number, not a date string" }],
    ["12a", "unix", false, "UTC", { error: "Unix timestamp must contain only digits" }],
    ["2023-04-01T12:30:45.123Z", "iso", true, "Asia/Tokyo", { instant: APRIL }],
    ["2023-04-01", "iso", false, "Asia/Tokyo", { instant: Date.UTC(2023, 3, 1) }], // date only: UTC midnight
    ["2023-04-01T12:30:45", "iso", false, "Asia/Tokyo", { instant: Date.UTC(2023, 3, 1, 3, 30, 45) }], // no offset: local
    ["2023-04-01T12:30:45", "iso", false, "America/New_York", { instant: Date.UTC(2023, 3, 1, 16, 30, 45) }],
    ["2026-03-08T01:59:59-05:00", "iso", false, "Europe/London", { instant: Date.UTC(2026, 2, 8, 6, 59, 59) }],
    ["2023-02-30T00:00:00Z", "iso", false, "UTC", { error: "Invalid date format" }],
    ["not a date", "iso", false, "UTC", { error: "Invalid date format" }],
    ["99999999999999999", "unix", true, "UTC", { error: "Invalid date format" }],
    ["   ", "iso", false, "UTC", null],
  ] as const)("%s as %s (ms %s) in %s", (text, notation, ms, zone, result) => {
    expect(readMoment(text, notation, ms, zone)).toEqual(result);
  });
});

describe("precision and notation", () => {
  it.each([
    ["1680355845", "unix", false],
    ["1680355845123", "unix", true],
    ["1680 355 845 123", "unix", true],
    ["12345", "unix", null],
    ["2023-04-01T12:30:45.123Z", "iso", true],
    ["2023-04-01T12:30:45.1+02:00", "iso", true],
    ["2023-04-01T12:30:45Z", "iso", false],
    ["2023-04-01T12:30:45", "iso", false],
    ["2023-04-01", "iso", null],
  ] as const)("%s (%s) asks for milliseconds: %s", (text, notation, ms) => expect(precisionOf(text, notation)).toBe(ms));

  it("rewrites texts for another notation or precision", () => {
    expect(rewriteText("2023-04-01T12:30:45.123Z", "iso", true, "unix", true, "UTC")).toBe("1680352245123");
    expect(rewriteText("2023-04-01T12:30:45.123Z", "iso", true, "iso", false, "UTC")).toBe("2023-04-01T12:30:45Z");
    expect(rewriteText("1680352245123", "unix", true, "unix", false, "UTC")).toBe("1680352245");
    expect(rewriteText("12a", "unix", true, "iso", true, "UTC")).toBe("12a");
    expect(writeMoment(-1, "unix", false)).toBe("-1");
  });
});

function forms(instant: number, ms: boolean, zone: string): Record<string, string> {
  return Object.fromEntries(derivedForms(instant, ms, zone).map((r) => [r.label, r.value]));
}

describe("derived forms", () => {
  it("writes every form of a moment in Europe/Paris", () => {
    expect(forms(APRIL, true, "Europe/Paris")).toEqual({
      "Local date time": "Sat, 01 Apr 2023 14:30:45.123 +02:00",
      "ISO 8601 (UTC)": "2023-04-01T12:30:45.123Z",
      "Unix (milliseconds)": "1680352245123",
      "Date and time": "2023-04-01 14:30:45.123",
      "Weekday and date": "Saturday, Apr 1, 2023",
      "Time zone": "Central European Time",
      Offset: "+02:00",
      Abbreviation: "CEST (Central European Summer Time)",
      "Daylight saving": "Yes",
      "Leap year": "No",
      "Day of year": "91",
      "Week of year": "13",
    });
  });

  it("reads the New York sample the night the clocks go forward", () => {
    const f = forms(readMoment("2026-03-08T01:59:59-05:00", "iso", false, "America/New_York")!["instant" as never], false, "America/New_York");
    expect(f).toMatchObject({
      "Daylight saving": "No",
      Offset: "-05:00",
      Abbreviation: "EST (Eastern Standard Time)",
      "Local date time": "Sun, 08 Mar 2026 01:59:59 -05:00",
    });
  });

  it("reads the leap-day sample in UTC", () => {
    expect(forms(Date.UTC(2028, 1, 29, 12), false, "UTC")).toMatchObject({
      "Leap year": "Yes",
      "Day of year": "60",
      Abbreviation: "UTC (Coordinated Universal Time)",
    });
  });

  it("counts the day of the year in calendar days across a spring-forward change", () => {
    // 00:30 on 9 March 2026 in New York, after clocks went forward on the
    // 8th: fewer than 68 whole 24-hour periods since 31 December, day 68.
    const early = Date.UTC(2026, 2, 9, 4, 30);
    expect(forms(early, false, "America/New_York")["Day of year"]).toBe("68");
    expect(dayOfYear(2026, 1, 1)).toBe(1);
    expect(dayOfYear(2024, 12, 31)).toBe(366);
  });

  it("leaves the abbreviation empty for a zone the table does not know", () => {
    expect(forms(APRIL, false, "Asia/Ulaanbaatar").Abbreviation).toBe("");
  });

  it.each([
    [2021, 1, 3, 53],
    [2021, 1, 4, 1],
    [2026, 12, 31, 53],
    [2025, 12, 29, 1],
    [2023, 4, 1, 13],
  ])("ISO week of %i-%i-%i is %i", (y, m, d, w) => expect(isoWeek(y, m, d)).toBe(w));
});

describe("difference", () => {
  it("counts whole units, rounded down, with digit grouping", () => {
    const rows = difference(Date.UTC(2023, 0, 1), Date.UTC(2024, 0, 1, 1, 1, 1, 999), "en-US");
    expect(rows.map((r) => r.value)).toEqual(["31,539,661", "525,661", "8,761", "365", "52", "11"]);
    expect(rows.map((r) => r.label)).toEqual(["Seconds", "Minutes", "Hours", "Days (approx.)", "Weeks (approx.)", "Months (approx.)"]);
  });

  it("draws a random comparison within ten years, days 1 to 28", () => {
    const now = Date.UTC(2026, 5, 1);
    const low = randomMoment(now, "Asia/Tokyo", () => 0);
    const high = randomMoment(now, "Asia/Tokyo", () => 0.999999);
    expect(new Date(low).toISOString()).toBe("2015-12-31T15:00:00.000Z"); // 2016-01-01 00:00 in Tokyo
    expect(new Date(high).toISOString()).toBe("2036-12-28T14:59:59.999Z");
  });
});
