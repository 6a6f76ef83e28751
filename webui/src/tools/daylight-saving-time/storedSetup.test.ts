import { describe, expect, it, vi } from "vitest";
import { orderRepair, storedRepairs } from "./storedSetup";
import { DEFAULT_CITIES, type City } from "./worldClock";

const TODAY = "2026-12-27";
const saigon: City = { id: "c1", timezone: "Asia/Saigon", display: "Saigon" };

describe("storedRepairs", () => {
  it.each([
    ["nothing to repair", [...DEFAULT_CITIES], null, undefined, {}],
    ["a retired zone name", [saigon], null, undefined, { cities: [{ id: "c1", timezone: "Asia/Ho_Chi_Minh", display: "Ho Chi Minh" }] }],
    ["a preview of today, which is no preview", [...DEFAULT_CITIES], TODAY, undefined, { previewDate: null }],
    ["a preview of another day", [...DEFAULT_CITIES], "2027-03-28", undefined, {}],
    ["the day older installations kept", [...DEFAULT_CITIES], null, "2027-03-28", { previewDate: "2027-03-28" }],
    ["older keys that held nothing worth keeping", [...DEFAULT_CITIES], null, null, {}],
  ])("%s", (_name, cities, previewDate, migrated, repairs) => {
    expect(storedRepairs(cities, previewDate, TODAY, () => migrated)).toEqual(repairs);
  });

  it("reads the older keys only when no day is stored", () => {
    const migrated = vi.fn(() => "2027-03-28");
    expect(storedRepairs([...DEFAULT_CITIES], "2027-10-31", TODAY, migrated)).toEqual({});
    expect(migrated).not.toHaveBeenCalled();
  });
});

describe("orderRepair", () => {
  const cities: City[] = [
    { id: "a", timezone: "Europe/Paris", display: "Paris" },
    { id: "b", timezone: "Asia/Tokyo", display: "Tokyo" },
  ];
  it.each([
    ["an order that fits", ["utc", "b", "a"], null],
    ["a removed city", ["utc", "x", "a", "b"], ["utc", "a", "b"]],
    ["a city the order lacks", ["utc", "b"], ["utc", "b", "a"]],
    ["a city twice", ["utc", "a", "a", "b"], ["utc", "a", "b"]],
  ])("%s", (_name, order, repaired) => {
    expect(orderRepair(order, cities, "America/New_York")).toEqual(repaired);
  });
});
