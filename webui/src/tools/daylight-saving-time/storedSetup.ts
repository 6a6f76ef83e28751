// The page's stored set-up (cities, row order, preview day and hour), read
// from the persisted state and put right once it has loaded: retired zone
// names, the preview day kept by older installations, a preview of today
// (which is no preview), and an order that lost or gained a city.
import { useEffect, useRef } from "react";
import { usePersistentState } from "../../state/usePersistentState";
import { migratedPreviewDate } from "./previewMigration";
import { consistentOrder, DEFAULT_CITIES, DEFAULT_PREVIEW_HOUR, defaultOrder, repairCities, type City } from "./worldClock";

const TOOL = "daylight-saving-time";

/** What to write back over the loaded state (a field left out stays as it is). */
export interface Repairs {
  cities?: City[];
  previewDate?: string | null;
}

/**
 * The repairs of the state just loaded: `migrated` is the preview day that
 * older installations kept elsewhere (undefined when there was none), asked
 * only when no day is stored.
 */
export function storedRepairs(cities: readonly City[], previewDate: string | null, today: string, migrated: () => string | null | undefined): Repairs {
  const repairs: Repairs = {};
  const fixed = repairCities(cities);
  if (JSON.stringify(fixed) !== JSON.stringify(cities)) repairs.cities = fixed;
  const moved = previewDate === null ? migrated() : undefined;
  if (moved) repairs.previewDate = moved;
  else if (previewDate !== null && previewDate === today) repairs.previewDate = null;
  return repairs;
}

/** The order to write back when `order` does not match the cities, else null. */
export function orderRepair(order: readonly string[], cities: readonly City[], localZone: string): string[] | null {
  const next = consistentOrder(order, cities, localZone);
  return next.length !== order.length || next.some((id, i) => id !== order[i]) ? next : null;
}

/** The stored set-up, repaired once it has loaded; `today` is the local day (YYYY-MM-DD). */
export function useStoredSetup(localZone: string, today: string) {
  const [previewDate, setPreviewDate, , dateLoaded] = usePersistentState<string | null>("explicit-test-date", null, TOOL);
  const [previewHour, setPreviewHour] = usePersistentState("test-hour", DEFAULT_PREVIEW_HOUR, TOOL);
  const [cities, setCities, , citiesLoaded] = usePersistentState<City[]>("cities", [...DEFAULT_CITIES], TOOL);
  const [order, setOrder, , orderLoaded] = usePersistentState<string[]>("row-order", defaultOrder(localZone), TOOL);
  const loaded = dateLoaded && citiesLoaded && orderLoaded;

  const repaired = useRef(false);
  useEffect(() => {
    if (!loaded || repaired.current) return;
    repaired.current = true;
    const repairs = storedRepairs(cities, previewDate, today, () => migratedPreviewDate(TOOL, today));
    if (repairs.cities) setCities(repairs.cities);
    if (repairs.previewDate !== undefined) setPreviewDate(repairs.previewDate);
  }, [loaded, cities, previewDate, today, setCities, setPreviewDate]);
  useEffect(() => {
    if (!loaded) return;
    const next = orderRepair(order, cities, localZone);
    if (next) setOrder(next);
  }, [loaded, order, cities, localZone, setOrder]);

  return { previewDate, setPreviewDate, previewHour, setPreviewHour, cities, setCities, order, setOrder };
}
