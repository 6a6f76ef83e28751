import { describe, expect, it } from "vitest";
import { clockDateLine, clockTimeLine, nextClockRefresh, utcOffsetLabel } from "./clock";

describe("sidebar clock", () => {
  const moment = new Date(Date.UTC(2026, 11, 16, 20, 5, 30));
  it("writes the date in US English", () => {
    expect(clockDateLine(moment, "UTC")).toBe("Wed, Dec 16, 2026");
  });
  it.each([
    ["America/New_York", "3:05 PM EST · UTC\u221205:00"],
    ["Asia/Kolkata", "1:35 AM · UTC+05:30"],
    ["UTC", "8:05 PM UTC · UTC+00:00"],
  ])("writes the time, zone and offset in %s", (zone, expected) => {
    expect(clockTimeLine(moment, zone)).toBe(expected);
  });
  it("reads offsets from long zone names", () => {
    expect(utcOffsetLabel("GMT-8")).toBe("UTC\u221208:00");
    expect(utcOffsetLabel("GMT+05:45")).toBe("UTC+05:45");
    expect(utcOffsetLabel("GMT")).toBe("UTC");
  });
  it("refreshes at the next minute but never sooner than 250 ms", () => {
    expect(nextClockRefresh(new Date(Date.UTC(2026, 0, 1, 0, 0, 59, 900)))).toBe(250);
    expect(nextClockRefresh(new Date(Date.UTC(2026, 0, 1, 0, 0, 15)))).toBe(45_000);
  });
});
