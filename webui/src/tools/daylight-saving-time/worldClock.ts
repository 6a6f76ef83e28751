// The world clock's model: cities and their rows, the row order, the zone
// search, the hour grid of a chosen date and the daylight-saving summary.
// Zones and instants are always passed in, so nothing here reads the
// machine's zone or clock.
import { dstState, offsetText, zonedDate, zonedInstant, zonedParts, zoneOffsetMinutes, zoneTransitions, type ZoneTransition } from "../shared/time/timeZones";
import { zoneAbbreviation } from "../shared/time/zoneAbbreviations";
import { CITY_ALIASES, ZONE_DESCRIPTIONS } from "./places";
import { ZONE_COUNTRIES } from "./zoneCountries";

export interface City {
  id: string;
  timezone: string;
  display: string;
  expanded?: boolean;
  addedHour?: number;
}

export const DEFAULT_CITIES: readonly City[] = [
  { id: "tz-7", timezone: "America/Los_Angeles", display: "Los Angeles" },
  { id: "tz-4", timezone: "America/Chicago", display: "Dallas" },
  { id: "tz-5", timezone: "America/New_York", display: "New York" },
  { id: "tz+1", timezone: "Europe/London", display: "London" },
  { id: "tz+2", timezone: "Europe/Paris", display: "Paris" },
  { id: "tz+4", timezone: "Asia/Dubai", display: "Dubai" },
  { id: "tz+5", timezone: "Asia/Kolkata", display: "Mumbai" },
  { id: "tz+7", timezone: "Asia/Ho_Chi_Minh", display: "Ho Chi Minh" },
  { id: "tz+8", timezone: "Asia/Shanghai", display: "Shanghai" },
  { id: "tz+9", timezone: "Asia/Tokyo", display: "Tokyo" },
  { id: "tz+9-seoul", timezone: "Asia/Seoul", display: "Seoul" },
  { id: "tz+10", timezone: "Australia/Sydney", display: "Sydney" },
].map((c) => ({ ...c, expanded: false }));

export const DEFAULT_PREVIEW_HOUR = 23;

/** "America/Los_Angeles" → "Los Angeles". */
export function shortName(zone: string): string {
  return (zone.split("/").pop() ?? zone).replace(/_/g, " ");
}

const CANONICAL: Readonly<Record<string, string>> = {
  "Asia/Calcutta": "Asia/Kolkata",
  "Asia/Saigon": "Asia/Ho_Chi_Minh",
};

export function canonicalZone(zone: string): string {
  return CANONICAL[zone] ?? zone;
}

export function isUtcZone(zone: string): boolean {
  return zone === "UTC" || zone === "Etc/UTC";
}

export function rowName(city: City): string {
  return city.display && !city.display.includes("/") ? city.display : shortName(city.timezone);
}

/** A city that the local row already stands for. */
export function isLocalTwin(city: City, localZone: string): boolean {
  if (city.timezone === "UTC") return true;
  if (canonicalZone(city.timezone) !== canonicalZone(localZone)) return false;
  const name = rowName(city);
  return name === shortName(localZone) || name === shortName(canonicalZone(localZone));
}

export function defaultOrder(localZone: string): string[] {
  return [...(isUtcZone(localZone) ? [] : ["utc"]), ...DEFAULT_CITIES.filter((c) => !isLocalTwin(c, localZone)).map((c) => c.id)];
}

/** The order kept to "utc" and the non-twin cities, with cities it lacks appended. */
export function consistentOrder(order: readonly string[], cities: readonly City[], localZone: string): string[] {
  const wanted = new Set(cities.filter((c) => !isLocalTwin(c, localZone)).map((c) => c.id));
  const kept = order.filter((id, i) => (id === "utc" || wanted.has(id)) && order.indexOf(id) === i);
  for (const c of cities) if (wanted.has(c.id) && !kept.includes(c.id)) kept.push(c.id);
  return kept;
}

export interface ClockRow {
  id: string;
  name: string;
  zone: string;
  source: boolean;
}

export function clockRows(localZone: string, cities: readonly City[], order: readonly string[]): ClockRow[] {
  const source: ClockRow = isUtcZone(localZone)
    ? { id: "source", name: "UTC", zone: "UTC", source: true }
    : {
        id: "source",
        name: shortName(localZone),
        zone: localZone,
        source: true,
      };
  const rows = [source];
  for (const id of order) {
    if (id === "utc") {
      if (!isUtcZone(localZone)) rows.push({ id, name: "UTC", zone: "UTC", source: false });
      continue;
    }
    const city = cities.find((c) => c.id === id);
    if (city && !isLocalTwin(city, localZone))
      rows.push({
        id,
        name: rowName(city),
        zone: city.timezone,
        source: false,
      });
  }
  return rows;
}

/** Stored cities with retired zone names or a wrong Mumbai display put right. */
export function repairCities(cities: readonly City[]): City[] {
  return cities.map((c) => {
    if (c.id === "tz+5" && c.timezone === "Asia/Kolkata" && c.display !== "Mumbai") return { ...c, display: "Mumbai" };
    if (c.timezone === "Asia/Calcutta" || c.timezone === "Asia/Saigon") {
      const zone = canonicalZone(c.timezone);
      return {
        ...c,
        timezone: zone,
        display: c.id === "tz+5" ? "Mumbai" : shortName(zone),
      };
    }
    return c;
  });
}

export function isDefaultSetup(cities: readonly City[], order: readonly string[], previewDate: string | null, previewHour: number, localZone: string): boolean {
  const defaultCities = cities.length === DEFAULT_CITIES.length && DEFAULT_CITIES.every((d) => cities.some((c) => c.id === d.id && c.timezone === d.timezone));
  const def = defaultOrder(localZone);
  const sameOrder = order.length === def.length && order.every((id, i) => id === def[i]);
  return defaultCities && sameOrder && previewDate === null && previewHour === DEFAULT_PREVIEW_HOUR;
}

/** The row order after dragging `dragged` onto `target`: it takes the target's place. */
export function reorder(order: readonly string[], dragged: string, target: string): string[] {
  const from = order.indexOf(dragged);
  const to = order.indexOf(target);
  if (from < 0 || to < 0 || from === to) return [...order];
  const next = order.filter((id) => id !== dragged);
  next.splice(to, 0, dragged);
  return next;
}

// ── Search ───────────────────────────────────────────────────────────────

export interface PlaceEntry {
  name: string;
  zone: string;
  countries: string[];
  codes: string[];
  search: string;
}

export function buildPlaceList(isKnown: (zone: string) => boolean, countryName: (code: string) => string): PlaceEntry[] {
  const raw: { name: string; zone: string; codes: string[] }[] = [
    ...Object.entries(ZONE_COUNTRIES).map(([zone, codes]) => ({
      name: shortName(zone),
      zone,
      codes: [...codes],
    })),
    ...CITY_ALIASES.map(([name, code, zone]) => ({
      name,
      zone,
      codes: [code],
    })),
    { name: "UTC", zone: "UTC", codes: [] },
  ];
  const seen = new Set<string>();
  const list: PlaceEntry[] = [];
  for (const r of raw) {
    const key = `${r.name}|${r.zone}`;
    if (seen.has(key) || !isKnown(r.zone)) continue;
    seen.add(key);
    const countries = r.codes.map(countryName);
    const search = [r.name, r.zone.replace(/_/g, " "), ...countries, ...r.codes, ZONE_DESCRIPTIONS[r.zone] ?? ""].join(" | ").toLowerCase();
    list.push({
      name: r.name,
      zone: r.zone,
      countries,
      codes: r.codes,
      search,
    });
  }
  return list;
}

export function searchPlaces(list: readonly PlaceEntry[], query: string, limit = 60): PlaceEntry[] {
  const q = query.trim().toLowerCase();
  const words = q.split(/\s+/).filter((w) => w !== "");
  if (words.length === 0) return [];
  const rank = (e: PlaceEntry) => {
    const name = e.name.toLowerCase();
    if (name === q) return 0;
    if (name.startsWith(q)) return 1;
    if (e.countries[0]?.toLowerCase().startsWith(q)) return 2;
    if (e.countries.some((c) => c.toLowerCase().startsWith(q))) return 3;
    return 4;
  };
  const collator = new Intl.Collator();
  return list
    .filter((e) => words.every((w) => e.search.includes(w)))
    .map((e) => ({ e, r: rank(e) }))
    .sort((a, b) => a.r - b.r || collator.compare(a.e.name, b.e.name))
    .slice(0, limit)
    .map((x) => x.e);
}

export type PlaceStatus = { kind: "listed" } | { kind: "same"; row: string } | { kind: "offset" };

/** How a search result relates to the rows shown. */
export function placeStatus(entry: PlaceEntry, rows: readonly ClockRow[]): PlaceStatus {
  const zone = canonicalZone(entry.zone);
  const same = rows.filter((r) => canonicalZone(r.zone) === zone);
  if (same.some((r) => r.name.toLowerCase() === entry.name.toLowerCase())) return { kind: "listed" };
  if (same.length > 0) return { kind: "same", row: same[0]!.name };
  return { kind: "offset" };
}

/** The cities with the entry added, unless a row with its zone and name is already listed. */
export function addCity(cities: readonly City[], entry: PlaceEntry, rows: readonly ClockRow[], now: number, hour: number): City[] {
  if (placeStatus(entry, rows).kind === "listed") return [...cities];
  const zone = canonicalZone(entry.zone);
  if (cities.some((c) => canonicalZone(c.timezone) === zone && rowName(c).toLowerCase() === entry.name.toLowerCase())) return [...cities];
  return [
    ...cities,
    {
      id: `tz-${now}`,
      timezone: zone,
      display: entry.name,
      expanded: false,
      addedHour: hour,
    },
  ];
}

// ── Texts ────────────────────────────────────────────────────────────────

const WEEKDAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

function two(n: number): string {
  return String(n).padStart(2, "0");
}

/** A change of offset by m minutes: "1 h", "1 h 30 min", "30 min". */
export function durationText(minutes: number): string {
  const m = Math.abs(minutes);
  if (m % 60 === 0) return `${m / 60} h`;
  if (m > 60) return `${Math.floor(m / 60)} h ${m % 60} min`;
  return `${m} min`;
}

/** "Sun, 8 Mar 2026" in the zone (without the year when asked). */
export function transitionDate(at: number, zone: string, withYear = true): string {
  const p = zonedParts(zone, at);
  return `${WEEKDAYS[p.weekday]}, ${p.day} ${MONTHS[p.month - 1]}${withYear ? ` ${p.year}` : ""}`;
}

/** How far the clocks move at the first of the transitions, or "—" without one. */
export function firstChangeText(list: readonly ZoneTransition[]): string {
  return list[0] ? durationText(list[0].to - list[0].from) : "—";
}

export function transitionDates(list: readonly ZoneTransition[], zone: string): string {
  return list.length === 0 ? "—" : list.map((t) => transitionDate(t.at, zone)).join(" · ");
}

/** "09:30 (+05:30)". */
export function rowTime(instant: number, zone: string): string {
  const p = zonedParts(zone, instant);
  return `${two(p.hour)}:${two(p.minute)} (${offsetText(zoneOffsetMinutes(zone, instant))})`;
}

/** The abbreviation of the zone at the instant; an offset-based one when the table has none. */
export function abbreviationAt(zone: string, instant: number): string {
  if (isUtcZone(zone)) return "UTC";
  const entry = zoneAbbreviation(zone, dstState(zone, instant).inDst);
  if (entry) return entry.abbr;
  const offset = zoneOffsetMinutes(zone, instant);
  return offset === 0 ? "UTC" : `UTC${offsetText(offset)}`;
}

/** The zone's name with its offset: "Eastern Standard Time (-05:00)", or "UTC (+08:00)" when the table has none. */
export function nameWithOffset(zone: string, instant: number): string {
  const entry = isUtcZone(zone) ? null : zoneAbbreviation(zone, dstState(zone, instant).inDst);
  return `${entry?.name ?? "UTC"} (${offsetText(zoneOffsetMinutes(zone, instant))})`;
}

/** "Sun, Mar 8, 2026 at 01:59 AM EST". */
export function fullMomentText(instant: number, zone: string): string {
  const p = zonedParts(zone, instant);
  const h12 = p.hour % 12 === 0 ? 12 : p.hour % 12;
  return `${WEEKDAYS[p.weekday]}, ${MONTHS[p.month - 1]} ${p.day}, ${p.year} at ${two(h12)}:${two(p.minute)} ${p.hour < 12 ? "AM" : "PM"} ${abbreviationAt(zone, instant)}`;
}

// ── Moments of the page ──────────────────────────────────────────────────

function dateParts(date: string): [number, number, number] {
  const [y, m, d] = date.split("-").map(Number) as [number, number, number];
  return [y, m, d];
}

/** The instant at which the local clock shows the date (YYYY-MM-DD) at the time. */
export function localMoment(localZone: string, date: string, hour: number, minute = 0, second = 0): number {
  const [y, m, d] = dateParts(date);
  return zonedInstant(localZone, y, m, d, hour, minute, second);
}

export interface PageMoments {
  now: number;
  today: string;
  selectedDate: string;
  previewing: boolean;
  live: number;
  preview: number;
  noon: number;
  hours: number[];
}

export function pageMoments(now: number, localZone: string, previewDate: string | null, previewHour: number): PageMoments {
  const today = zonedDate(localZone, now);
  const previewing = previewDate !== null && previewDate !== today;
  const selectedDate = previewing ? previewDate : today;
  const p = zonedParts(localZone, now);
  return {
    now,
    today,
    selectedDate,
    previewing,
    live: previewing ? localMoment(localZone, selectedDate, p.hour, p.minute, p.second) : now,
    preview: localMoment(localZone, selectedDate, previewHour, p.minute, p.second),
    noon: localMoment(localZone, selectedDate, 12),
    hours: Array.from({ length: 24 }, (_v, h) => localMoment(localZone, selectedDate, h)),
  };
}

/** +1, 0 or -1: the row's date against the local date at the instant. */
export function dayShift(rowZone: string, localZone: string, instant: number): number {
  const row = zonedDate(rowZone, instant);
  const local = zonedDate(localZone, instant);
  return row > local ? 1 : row < local ? -1 : 0;
}

export function shiftText(shift: number): string {
  return shift > 0 ? "+1d" : shift < 0 ? "−1d" : "";
}

export interface HourCell {
  hour: number;
  shift: number;
}

export function hourCells(rowZone: string, localZone: string, hours: readonly number[]): HourCell[] {
  return hours.map((at) => ({
    hour: zonedParts(rowZone, at).hour,
    shift: dayShift(rowZone, localZone, at),
  }));
}

export interface DstSummary {
  uses: boolean;
  inDst: boolean;
  forward: ZoneTransition[];
  back: ZoneTransition[];
  nameWithOffset: string;
  abbreviation: string;
  name: string;
}

/** The zone's daylight-saving picture for the year of the selected date, taken at its noon. */
export function dstSummary(zone: string, noon: number): DstSummary {
  const year = zonedParts(zone, noon).year;
  const transitions = zoneTransitions(zone, year);
  const state = dstState(zone, noon);
  const entry = isUtcZone(zone) ? null : zoneAbbreviation(zone, state.inDst);
  return {
    uses: state.uses,
    inDst: state.inDst,
    forward: transitions.filter((t) => t.to > t.from),
    back: transitions.filter((t) => t.to < t.from),
    nameWithOffset: nameWithOffset(zone, noon),
    abbreviation: abbreviationAt(zone, noon),
    name: entry?.name ?? "UTC",
  };
}

/** The status line of the daylight-saving panel. */
export function nextChangeText(zone: string, noon: number): string {
  const year = zonedParts(zone, noon).year;
  const transitions = zoneTransitions(zone, year);
  if (!dstState(zone, noon).uses) return "Same offset all year";
  const next = transitions.find((t) => t.at >= noon - 86_400_000);
  if (!next) return `No more changes in ${year}`;
  const days = Math.round((next.at - noon) / 86_400_000);
  const when = days <= 0 ? "today" : days === 1 ? "tomorrow" : `in ${days} days`;
  const kind = next.to > next.from ? "Clocks go forward" : "Clocks go back";
  return `${kind} ${durationText(next.to - next.from)} ${when} (${transitionDate(next.at, zone, false)})`;
}
