// @vitest-environment happy-dom
// The time tool pages take handed-over text and repair stored state once it
// has loaded.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { openTool, resetOpenToolRequests } from "../../../common/openTool";
import { PersistentStorage, replacePersistentStorage } from "../../../state/persistentStorage";
import { MemoryLarge, MemorySmall, untilQuiet } from "../../../state/testTiers";
import { valueCache } from "../../../state/usePersistentState";
import CronParserPage from "../../cron-parser/CronParserPage";
import DatetimeConverterPage from "../../datetime-converter/DatetimeConverterPage";
import DaylightSavingTimePage from "../../daylight-saving-time/DaylightSavingTimePage";
import { localTimeZone, zonedDate } from "./timeZones";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const NOW = Date.UTC(2026, 5, 15, 12);
let small: MemorySmall;
let root: Root;
let host: HTMLDivElement;

let store: PersistentStorage;
const quiet = () => untilQuiet(store);

async function mount(element: React.ReactElement) {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root.render(element));
  await quiet();
}

function field(label: string): string | undefined {
  return host.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`)?.value;
}

function checked(group: string): string | undefined {
  return host.querySelector(`[aria-label="${group}"] [aria-checked=true]`)?.textContent ?? undefined;
}

function stored(key: string): unknown {
  const text = small.map.get(key);
  return text === undefined ? undefined : JSON.parse(text);
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
  small = new MemorySmall();
  store = new PersistentStorage(() => small, new MemoryLarge());
  replacePersistentStorage(store);
  valueCache.clear();
  resetOpenToolRequests();
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  replacePersistentStorage(null);
  vi.useRealTimers();
});

describe("time tool pages", () => {
  it("cron parser: a handed-over text, trimmed, becomes the expression", async () => {
    small.map.set("fennowick-cron-parser-dialect", '"quartz"');
    openTool({ tool: "cron-parser", text: "  0 0 12 * * ?  " });
    await mount(<CronParserPage tool="cron-parser" />);
    await vi.waitFor(() => expect(field("Cron expression")).not.toBe(""));
    expect(field("Cron expression")).toBe("0 0 12 * * ?");
    expect(host.querySelector("[data-testid=cron-description]")?.textContent).toMatch(/12:00/);
  });

  it("date converter: a handed-over number switches to Unix and its precision; a blank input gets now", async () => {
    await mount(<DatetimeConverterPage tool="datetime-converter" />);
    await vi.waitFor(() => expect(field("Date and time input")).not.toBe(""));
    expect(field("Date and time input")).toBe("2026-06-15T12:00:00Z");
    await act(async () => openTool({ tool: "datetime-converter", text: " 1680355845123 " }));
    await vi.waitFor(() => expect(field("Date and time input")).toBe("1680355845123"));
    expect(checked("Input format")).toBe("Unix");
    expect(checked("Precision")).toBe("Milliseconds");
  });

  it("world clock: clears a stored preview date of today and repairs retired zone names", async () => {
    const today = zonedDate(localTimeZone(), NOW);
    small.map.set("fennowick-daylight-saving-time-explicit-test-date", JSON.stringify(today));
    small.map.set("fennowick-daylight-saving-time-cities", JSON.stringify([{ id: "tz+5", timezone: "Asia/Calcutta", display: "Calcutta", expanded: false }]));
    await mount(<DaylightSavingTimePage tool="daylight-saving-time" />);
    await vi.waitFor(() => {
      expect(stored("fennowick-daylight-saving-time-explicit-test-date")).toBeNull();
      expect(stored("fennowick-daylight-saving-time-cities")).toEqual([{ id: "tz+5", timezone: "Asia/Kolkata", display: "Mumbai", expanded: false }]);
      expect(stored("fennowick-daylight-saving-time-row-order")).toContain("tz+5");
    });
    expect([...host.querySelectorAll("[role=row]")].map((r) => r.getAttribute("data-row"))).toContain("Mumbai");
  });
});
