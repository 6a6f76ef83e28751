import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { dstState, offsetText, zonedDate, zonedInstant, zonedParts, zoneOffsetMinutes, zoneTransitions } from "./timeZones";

/** The offset changes of a zone in a year as the system's zoneinfo lists them (zdump -v). */
function zdumpTransitions(zone: string, year: number): { at: number; from: number; to: number }[] | null {
  let out: string;
  try {
    out = execFileSync("zdump", ["-v", "-c", `${year},${year + 1}`, zone], {
      encoding: "utf8",
    });
  } catch {
    return null;
  }
  const rows = out
    .split("\n")
    .map((line) => /^\S+\s+(\w{3} \w{3}\s+\d+ \d\d:\d\d:\d\d \d{4}) UT = .* gmtoff=(-?\d+)/.exec(line))
    .filter((m): m is RegExpExecArray => m !== null)
    .map((m) => ({
      at: Date.parse(`${m[1]!.replace(/\s+/g, " ")} UTC`),
      offset: Number(m[2]) / 60,
    }));
  const found = [];
  for (let i = 0; i + 1 < rows.length; i += 2)
    found.push({
      at: rows[i + 1]!.at,
      from: rows[i]!.offset,
      to: rows[i + 1]!.offset,
    });
  return found;
}

const hasZdump = zdumpTransitions("UTC", 2026) !== null;

it("reads zdump's listing when the system has it", () => {
  if (hasZdump) expect(zdumpTransitions("Europe/London", 2026)).toHaveLength(2);
});

describe("zone transitions", () => {
  it.each([
    ["America/New_York", 2026],
    ["Europe/London", 2026],
    ["Europe/Berlin", 2025],
    ["Australia/Sydney", 2026],
    ["Pacific/Auckland", 2027],
    ["Australia/Lord_Howe", 2026], // a half-hour change
    ["America/Sao_Paulo", 2026], // no longer changes
    ["Asia/Tokyo", 2026],
    ["Asia/Kolkata", 2026],
  ])("%s in %i are found to the minute, as zdump lists them", (zone, year) => {
    if (!hasZdump) return;
    expect(zoneTransitions(zone, year)).toEqual(zdumpTransitions(zone, year));
  });

  it("finds London's 2026 changes: 29 March forward, 25 October back", () => {
    expect(zoneTransitions("Europe/London", 2026)).toEqual([
      { at: Date.UTC(2026, 2, 29, 1), from: 0, to: 60 },
      { at: Date.UTC(2026, 9, 25, 1), from: 60, to: 0 },
    ]);
    expect(zoneTransitions("Asia/Tokyo", 2026)).toEqual([]);
  });

  it.each([
    ["America/New_York", Date.UTC(2026, 0, 15), { uses: true, inDst: false }],
    ["America/New_York", Date.UTC(2026, 6, 15), { uses: true, inDst: true }],
    ["Australia/Sydney", Date.UTC(2026, 0, 15), { uses: true, inDst: true }],
    ["Australia/Sydney", Date.UTC(2026, 6, 15), { uses: true, inDst: false }],
    ["Asia/Tokyo", Date.UTC(2026, 6, 15), { uses: false, inDst: false }],
    ["UTC", Date.UTC(2026, 6, 15), { uses: false, inDst: false }],
  ])("daylight-saving state of %s at %i", (zone, at, state) => expect(dstState(zone, at)).toEqual(state));
});

describe("wall clock in a zone", () => {
  it.each([
    ["America/New_York", [2026, 3, 8, 1, 59, 59], Date.UTC(2026, 2, 8, 6, 59, 59)],
    ["America/New_York", [2026, 3, 8, 3, 0, 0], Date.UTC(2026, 2, 8, 7)],
    ["Europe/London", [2026, 7, 1, 12, 0, 0], Date.UTC(2026, 6, 1, 11)],
    ["Asia/Kolkata", [2026, 1, 1, 0, 0, 0], Date.UTC(2025, 11, 31, 18, 30)],
    ["Asia/Tokyo", [2028, 2, 29, 9, 0, 0], Date.UTC(2028, 1, 29)],
    ["UTC", [1970, 1, 1, 0, 0, 0], 0],
  ] as const)("%s %j is %i", (zone, [y, mo, d, h, mi, s], instant) => {
    expect(zonedInstant(zone, y, mo, d, h, mi, s)).toBe(instant);
    expect(zonedParts(zone, instant)).toMatchObject({
      year: y,
      month: mo,
      day: d,
      hour: h,
      minute: mi,
      second: s,
    });
  });

  it("gives dates, offsets and offset texts", () => {
    expect(zonedDate("Asia/Tokyo", Date.UTC(2026, 0, 1, 15))).toBe("2026-01-02");
    expect(zonedDate("America/Los_Angeles", Date.UTC(2026, 0, 1, 5))).toBe("2025-12-31");
    expect(zoneOffsetMinutes("Asia/Kolkata", 0)).toBe(330);
    expect(zoneOffsetMinutes("America/St_Johns", Date.UTC(2026, 0, 1))).toBe(-210);
    expect([330, -180, 0, -210].map(offsetText)).toEqual(["+05:30", "-03:00", "+00:00", "-03:30"]);
  });
});
