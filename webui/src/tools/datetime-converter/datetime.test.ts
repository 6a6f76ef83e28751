import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { zoneTransitions } from "../shared/time/timeZones";
import { dayOfYear, derivedForms, difference, isoWeek, precisionOf, randomMoment, readMoment, rewriteText, writeMoment } from "./datetime";

const APRIL = Date.UTC(2023, 3, 1, 12, 30, 45, 123); // 2023-04-01T12:30:45.123Z

const NOT_ISO = "A number alone is not an ISO 8601 date: write one such as 2023-04-01T13:30:45Z, or read the number as a Unix timestamp.";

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
    ["-1", "unix", false, "UTC", { instant: -1000 }], // 1969-12-31T23:59:59Z
    ["-1500", "unix", true, "UTC", { instant: -1500 }],
    ["--1", "unix", false, "UTC", { error: "Unix timestamp should be a number, not a date string" }],
    ["-", "unix", false, "UTC", { error: "Unix timestamp must contain only digits" }],
    ["0", "iso", false, "UTC", { error: NOT_ISO }],
    ["-1", "iso", false, "UTC", { error: NOT_ISO }],
    ["12", "iso", false, "UTC", { error: NOT_ISO }],
    ["2023", "iso", false, "UTC", { instant: Date.UTC(2023, 0, 1) }],
  ] as const)("%s as %s (ms %s) in %s", (text, notation, ms, zone, result) => {
    expect(readMoment(text, notation, ms, zone)).toEqual(result);
  });
});

/** The instants the platform's own date parser gives for the texts in a process running in the zone. */
function platformParse(zone: string, texts: readonly string[]): number[] {
  const script = "process.stdout.write(JSON.stringify(JSON.parse(process.argv[1]).map((t) => new Date(t).getTime())))";
  const out = execFileSync(process.execPath, ["-e", script, JSON.stringify(texts)], { encoding: "utf8", env: { ...process.env, TZ: zone } });
  return JSON.parse(out) as number[];
}

const wallText = (wall: number) => new Date(wall).toISOString().slice(0, 19);

/** Local times at and inside each of the zone's offset changes in the year, as texts without an offset. */
function textsAroundChanges(zone: string, year: number): string[] {
  const texts: string[] = [];
  for (const { at, from, to } of zoneTransitions(zone, year)) {
    // The clock's reading just before the change and just after it: the
    // skipped (or repeated) span lies between them.
    const low = at + Math.min(from, to) * 60_000;
    const high = at + Math.max(from, to) * 60_000;
    for (const wall of [low - 1000, low, (low + high) / 2, high - 1000, high]) texts.push(wallText(wall));
  }
  return texts;
}

describe("local times the clock skips or repeats", () => {
  it.each([
    ["America/New_York", 2026],
    ["America/Santiago", 2026], // west of UTC, south: forward in September
    ["Europe/Berlin", 2026],
    ["Europe/Dublin", 2026], // winter time is the one the zone calls daylight saving
    ["Australia/Sydney", 2026],
    ["Australia/Lord_Howe", 2026], // half an hour
    ["Pacific/Chatham", 2026], // +12:45 and +13:45
    ["America/St_Johns", 2026],
    ["Asia/Tehran", 2021],
  ])("resolve in %s (%i) as the platform's date parser does", (zone, year) => {
    const texts = textsAroundChanges(zone, year);
    expect(texts.length).toBeGreaterThanOrEqual(10);
    const read = texts.map((t) => {
      const r = readMoment(t, "iso", false, zone);
      return r && "instant" in r ? r.instant : r;
    });
    expect(read.map((instant, i) => [texts[i], instant])).toEqual(platformParse(zone, texts).map((instant, i) => [texts[i], instant]));
  });

  it.each([
    // Gap: the time moves forward by the gap.
    ["2026-03-08T02:30:00", "America/New_York", "Sun, 08 Mar 2026 03:30:00 -04:00"],
    ["2026-10-04T02:15:00", "Australia/Lord_Howe", "Sun, 04 Oct 2026 02:45:00 +11:00"],
    ["2026-03-29T02:30:00", "Europe/Berlin", "Sun, 29 Mar 2026 03:30:00 +02:00"],
    // Overlap: the earlier of the two instants.
    ["2026-11-01T01:30:00", "America/New_York", "Sun, 01 Nov 2026 01:30:00 -04:00"],
    ["2026-10-25T02:30:00", "Europe/Berlin", "Sun, 25 Oct 2026 02:30:00 +02:00"],
    ["2026-04-05T02:30:00", "Australia/Sydney", "Sun, 05 Apr 2026 02:30:00 +11:00"],
    ["2026-04-05T01:45:00", "Australia/Lord_Howe", "Sun, 05 Apr 2026 01:45:00 +11:00"],
  ])("%s in %s shows %s", (text, zone, shown) => {
    const read = readMoment(text, "iso", false, zone);
    expect(read).toEqual({ instant: platformParse(zone, [text])[0] });
    expect(forms((read as { instant: number }).instant, false, zone)["Local date time"]).toBe(shown);
  });

  it("reads a local mean time to the second, as the platform does", () => {
    const text = "1800-01-01T00:00:00";
    expect(readMoment(text, "iso", false, "America/New_York")).toEqual({ instant: platformParse("America/New_York", [text])[0] });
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
