import { describe, expect, it } from "vitest";
import { isKnownZone } from "../shared/time/timeZones";
import {
  addCity,
  buildPlaceList,
  clockRows,
  consistentOrder,
  DEFAULT_CITIES,
  defaultOrder,
  dstSummary,
  durationText,
  fullMomentText,
  hourCells,
  isDefaultSetup,
  nextChangeText,
  pageMoments,
  placeStatus,
  reorder,
  repairCities,
  rowTime,
  searchPlaces,
  transitionDates,
} from "./worldClock";

const regions = new Intl.DisplayNames(["en"], { type: "region" });
const PLACES = buildPlaceList(isKnownZone, (code) => regions.of(code) ?? code);

describe("rows and order", () => {
  it("shows New York once when the local zone is New York", () => {
    const order = defaultOrder("America/New_York");
    const rows = clockRows("America/New_York", DEFAULT_CITIES, order);
    expect(rows.map((r) => r.name)).toEqual([
      "New York",
      "UTC",
      "Los Angeles",
      "Dallas",
      "London",
      "Paris",
      "Dubai",
      "Mumbai",
      "Ho Chi Minh",
      "Shanghai",
      "Tokyo",
      "Seoul",
      "Sydney",
    ]);
    expect(rows[0]!.source).toBe(true);
  });

  it("makes UTC the source row in UTC, without a utc entry in the order", () => {
    expect(defaultOrder("UTC")).not.toContain("utc");
    const rows = clockRows("Etc/UTC", DEFAULT_CITIES, defaultOrder("Etc/UTC"));
    expect(rows[0]).toMatchObject({ name: "UTC", zone: "UTC", source: true });
    expect(rows.filter((r) => r.name === "UTC")).toHaveLength(1);
  });

  it("keeps the order consistent with the cities", () => {
    const cities = [...DEFAULT_CITIES, { id: "tz-1", timezone: "Asia/Bangkok", display: "Bangkok" }];
    expect(consistentOrder(["tz+9", "gone", "utc", "tz+9"], cities, "Europe/London")).toEqual([
      "tz+9",
      "utc",
      ...DEFAULT_CITIES.map((c) => c.id).filter((id) => id !== "tz+9" && id !== "tz+1"),
      "tz-1",
    ]);
    expect(reorder(["a", "b", "c", "d"], "d", "b")).toEqual(["a", "d", "b", "c"]);
    expect(reorder(["a", "b", "c", "d"], "a", "c")).toEqual(["b", "c", "a", "d"]);
  });

  it("repairs retired zone names and the Mumbai row", () => {
    expect(
      repairCities([
        { id: "tz+5", timezone: "Asia/Calcutta", display: "Calcutta" },
        { id: "x", timezone: "Asia/Saigon", display: "Saigon" },
        { id: "tz+5", timezone: "Asia/Kolkata", display: "Kolkata" },
      ]).map((c) => `${c.timezone} ${c.display}`),
    ).toEqual(["Asia/Kolkata Mumbai", "Asia/Ho_Chi_Minh Ho Chi Minh", "Asia/Kolkata Mumbai"]);
  });

  it("enables Reset only away from the defaults", () => {
    const order = defaultOrder("America/New_York");
    expect(isDefaultSetup(DEFAULT_CITIES, order, null, 23, "America/New_York")).toBe(true);
    expect(isDefaultSetup(DEFAULT_CITIES, order, null, 20, "America/New_York")).toBe(false);
    expect(isDefaultSetup(DEFAULT_CITIES, order, "2026-05-01", 23, "America/New_York")).toBe(false);
    expect(isDefaultSetup(DEFAULT_CITIES, [...order].reverse(), null, 23, "America/New_York")).toBe(false);
  });
});

describe("zone picker", () => {
  it("covers the zone table, the aliases and UTC", () => {
    expect(PLACES.length).toBeGreaterThan(500);
    expect(PLACES.find((p) => p.zone === "Africa/Abidjan")?.countries.slice(0, 2)).toEqual(["Côte d’Ivoire", "Burkina Faso"]);
  });

  it("ranks the entry named like the query first", () => {
    const found = searchPlaces(PLACES, "new york");
    expect(found[0]!.name).toBe("New York");
    expect(found.length).toBeGreaterThan(1);
    expect(searchPlaces(PLACES, "  ")).toEqual([]);
    expect(searchPlaces(PLACES, "vietnam").map((p) => p.name)).toContain("Hanoi");
  });

  it("tells listed places and places with the same time apart", () => {
    const rows = clockRows("America/New_York", DEFAULT_CITIES, defaultOrder("America/New_York"));
    const mumbai = searchPlaces(PLACES, "mumbai").find((p) => p.name === "Mumbai")!;
    const kolkata = searchPlaces(PLACES, "kolkata").find((p) => p.name === "Kolkata")!;
    expect(placeStatus(mumbai, rows)).toEqual({ kind: "listed" });
    expect(placeStatus(kolkata, rows)).toEqual({ kind: "same", row: "Mumbai" });
    expect(addCity(DEFAULT_CITIES, mumbai, rows, 5, 23)).toHaveLength(12);
    const added = addCity(DEFAULT_CITIES, kolkata, rows, 1700000000000, 9);
    expect(added.at(-1)).toEqual({
      id: "tz-1700000000000",
      timezone: "Asia/Kolkata",
      display: "Kolkata",
      expanded: false,
      addedHour: 9,
    });
  });
});

describe("daylight saving", () => {
  it("summarises London in 2026 and Tokyo", () => {
    const noon = Date.UTC(2026, 5, 1, 11);
    const london = dstSummary("Europe/London", noon);
    expect(london).toMatchObject({
      uses: true,
      inDst: true,
      abbreviation: "BST",
      nameWithOffset: "British Summer Time (+01:00)",
    });
    expect(transitionDates(london.forward, "Europe/London")).toBe("Sun, 29 Mar 2026");
    expect(transitionDates(london.back, "Europe/London")).toBe("Sun, 25 Oct 2026");
    expect(london.forward[0]).toMatchObject({ from: 0, to: 60 });
    expect(nextChangeText("Asia/Tokyo", noon)).toBe("Same offset all year");
    expect(transitionDates(dstSummary("Asia/Tokyo", noon).forward, "Asia/Tokyo")).toBe("—");
  });

  it.each([
    ["America/New_York", Date.UTC(2026, 2, 5, 17), "Clocks go forward 1 h in 3 days (Sun, 8 Mar)"],
    ["America/New_York", Date.UTC(2026, 2, 7, 17), "Clocks go forward 1 h tomorrow (Sun, 8 Mar)"],
    ["America/New_York", Date.UTC(2026, 2, 8, 16), "Clocks go forward 1 h today (Sun, 8 Mar)"],
    ["America/New_York", Date.UTC(2026, 11, 1, 17), "No more changes in 2026"],
    ["Australia/Lord_Howe", Date.UTC(2026, 8, 1, 1, 30), "Clocks go forward 30 min in 33 days (Sun, 4 Oct)"],
  ])("%s at %i: %s", (zone, noon, text) => expect(nextChangeText(zone, noon)).toBe(text));

  it.each([
    [60, "1 h"],
    [-60, "1 h"],
    [90, "1 h 30 min"],
    [30, "30 min"],
    [120, "2 h"],
  ])("a change of %i minutes lasts %s", (m, text) => expect(durationText(m)).toBe(text));
});

describe("moments and texts", () => {
  it("writes row times and full moments", () => {
    const at = Date.UTC(2026, 2, 8, 6, 59);
    expect(fullMomentText(at, "America/New_York")).toBe("Sun, Mar 8, 2026 at 01:59 AM EST");
    expect(rowTime(at, "Asia/Kolkata")).toBe("12:29 (+05:30)");
    expect(fullMomentText(at, "Asia/Ulaanbaatar")).toBe("Sun, Mar 8, 2026 at 02:59 PM UTC+08:00");
  });

  it("marks Tokyo's next-day hours seen from Los Angeles", () => {
    const m = pageMoments(Date.UTC(2026, 0, 15, 20), "America/Los_Angeles", null, 23);
    expect(m.today).toBe("2026-01-15");
    const cells = hourCells("Asia/Tokyo", "America/Los_Angeles", m.hours);
    expect(cells[18]).toEqual({ hour: 11, shift: 1 });
    expect(cells[0]).toEqual({ hour: 17, shift: 0 });
  });

  it("follows a preview date at the same wall-clock time, and ignores one equal to today", () => {
    const now = Date.UTC(2026, 0, 15, 20, 10, 5); // 12:10:05 in Los Angeles
    const m = pageMoments(now, "America/Los_Angeles", "2026-01-16", 9);
    expect(m.previewing).toBe(true);
    expect(new Date(m.live).toISOString()).toBe("2026-01-16T20:10:05.000Z");
    expect(new Date(m.preview).toISOString()).toBe("2026-01-16T17:10:05.000Z");
    expect(pageMoments(now, "America/Los_Angeles", "2026-01-15", 9)).toMatchObject({ previewing: false, live: now });
  });
});
