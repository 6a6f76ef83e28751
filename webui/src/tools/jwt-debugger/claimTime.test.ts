import { describe, expect, it } from "vitest";
import { localDate, localTime, withLocalDate, withLocalTime } from "./claimTime";

// Instants made from local wall-clock parts, so the cases hold in any zone.
const at = (...parts: [number, number, number, number, number, number]) => Math.floor(new Date(...parts).getTime() / 1000);

describe("time claims in local time", () => {
  const claim = at(2024, 2, 5, 9, 7, 30);

  it("shows the local day and minute, zero-padded", () => {
    expect(localDate(claim)).toBe("2024-03-05");
    expect(localTime(claim)).toBe("09:07");
  });

  it("moves the day and keeps the time, or the time and keeps the day", () => {
    expect(withLocalDate(claim, "2025-12-31")).toBe(at(2025, 11, 31, 9, 7, 30));
    expect(withLocalTime(claim, "23:45")).toBe(at(2024, 2, 5, 23, 45, 0));
    expect(localDate(withLocalDate(claim, localDate(claim))!)).toBe("2024-03-05");
  });

  it.each(["", "2024-3-5", "tomorrow", "2024-03-05T10:00"])("ignores the date %j", (text) => {
    expect(withLocalDate(claim, text)).toBeNull();
  });

  it.each(["", "9:07", "noon"])("ignores the time %j", (text) => {
    expect(withLocalTime(claim, text)).toBeNull();
  });
});
