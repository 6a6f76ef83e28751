// Time-zone arithmetic over the platform's IANA database (through Intl):
// offsets at an instant, wall-clock parts in a zone, the instant of a
// wall-clock time, and a zone's offset changes in a year. Every function takes
// the zone by name, so callers (and tests) never depend on the process zone.

const DAY = 86_400_000;

const formatters = new Map<string, Intl.DateTimeFormat>();

function cachedFormat(key: string, make: () => Intl.DateTimeFormat): Intl.DateTimeFormat {
  let f = formatters.get(key);
  if (!f) {
    f = make();
    formatters.set(key, f);
  }
  return f;
}

/** The zone the window runs in. */
export function localTimeZone(): string {
  return new Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
}

/** Whether the platform knows the zone name. */
export function isKnownZone(zone: string): boolean {
  try {
    new Intl.DateTimeFormat("en-US", { timeZone: zone });
    return true;
  } catch {
    return false;
  }
}

/** The zone's offset from UTC at the instant, in minutes (east positive; a fraction for the seconds of old local mean times). */
export function zoneOffsetMinutes(zone: string, instant: number): number {
  const f = cachedFormat(
    `offset|${zone}`,
    () =>
      new Intl.DateTimeFormat("en-US", {
        timeZone: zone,
        timeZoneName: "longOffset",
      }),
  );
  const name = f.formatToParts(instant).find((p) => p.type === "timeZoneName")?.value ?? "GMT";
  const m = /GMT([+\-\u2212])(\d{1,2})(?::(\d{2})(?::(\d{2}))?)?/.exec(name);
  if (!m) return 0;
  const minutes = Number(m[2]) * 60 + Number(m[3] ?? 0) + Number(m[4] ?? 0) / 60;
  return m[1] === "+" ? minutes : -minutes;
}

/** An offset in minutes as "+05:30" or "-03:00" ("+00:00" for zero). */
export function offsetText(minutes: number): string {
  const rounded = Math.round(minutes);
  const abs = Math.abs(rounded);
  const sign = rounded < 0 ? "-" : "+";
  return `${sign}${String(Math.floor(abs / 60)).padStart(2, "0")}:${String(abs % 60).padStart(2, "0")}`;
}

export interface ZonedParts {
  year: number;
  /** 1 to 12. */
  month: number;
  day: number;
  hour: number;
  minute: number;
  second: number;
  millisecond: number;
  /** 0 = Sunday … 6 = Saturday. */
  weekday: number;
}

const WEEKDAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];

/** The wall-clock date and time that the zone shows at the instant. */
export function zonedParts(zone: string, instant: number): ZonedParts {
  const f = cachedFormat(
    `parts|${zone}`,
    () =>
      new Intl.DateTimeFormat("en-US", {
        timeZone: zone,
        hourCycle: "h23",
        year: "numeric",
        month: "numeric",
        day: "numeric",
        hour: "numeric",
        minute: "numeric",
        second: "numeric",
        weekday: "short",
        era: "short",
      }),
  );
  const parts: Record<string, string> = {};
  for (const p of f.formatToParts(instant)) parts[p.type] = p.value;
  let year = Number(parts.year);
  if (parts.era === "BC" || parts.era === "B") year = 1 - year;
  return {
    year,
    month: Number(parts.month),
    day: Number(parts.day),
    hour: Number(parts.hour) % 24,
    minute: Number(parts.minute),
    second: Number(parts.second),
    millisecond: ((instant % 1000) + 1000) % 1000,
    weekday: WEEKDAYS.indexOf(parts.weekday ?? "Sun"),
  };
}

/** The zone's date at the instant as YYYY-MM-DD. */
export function zonedDate(zone: string, instant: number): string {
  const p = zonedParts(zone, instant);
  return `${String(p.year).padStart(4, "0")}-${String(p.month).padStart(2, "0")}-${String(p.day).padStart(2, "0")}`;
}

/**
 * The instant at which the zone's clock shows the date and time (month 1 to
 * 12; out-of-range values roll over as in Date.UTC), resolved as the
 * platform's own date parser resolves a local time: in an overlap, when the
 * clock shows the time twice, the earlier instant; in a gap the clock skips,
 * the time read with the offset from before the change, which lands as far
 * past the change as the time is past the start of the gap.
 */
export function zonedInstant(zone: string, year: number, month: number, day: number, hour = 0, minute = 0, second = 0, millisecond = 0): number {
  const date = new Date(0);
  date.setUTCFullYear(year, month - 1, day);
  date.setUTCHours(hour, minute, second, millisecond);
  const wall = date.getTime();
  // An offset is less than a day, so the offsets a day either side are the
  // ones in force before and after any change near this wall time.
  const offsetAt = (instant: number) => Math.round(zoneOffsetMinutes(zone, instant) * 60_000);
  const before = offsetAt(wall - DAY);
  const after = offsetAt(wall + DAY);
  const shown = [before, after].map((offset) => wall - offset).filter((instant) => offsetAt(instant) === wall - instant);
  return shown.length > 0 ? Math.min(...shown) : wall - before;
}

export interface ZoneTransition {
  /** The first instant of the new offset, to the minute. */
  at: number;
  from: number;
  to: number;
}

const transitionCache = new Map<string, ZoneTransition[]>();
const TRANSITION_CACHE_SIZE = 200;

/** The zone's offset changes in the (UTC) year, found by bisection between daily samples. */
export function zoneTransitions(zone: string, year: number): ZoneTransition[] {
  const key = `${zone}|${year}`;
  const cached = transitionCache.get(key);
  if (cached) return cached;
  const start = Date.UTC(year, 0, 1);
  const end = Date.UTC(year + 1, 0, 1);
  const found: ZoneTransition[] = [];
  let before = start;
  let beforeOffset = zoneOffsetMinutes(zone, before);
  while (before < end) {
    const after = Math.min(before + DAY, end);
    const afterOffset = zoneOffsetMinutes(zone, after);
    if (afterOffset !== beforeOffset) {
      let lo = before;
      let hi = after;
      // Both ends stay on whole minutes, where offsets change.
      while (hi - lo > 60_000) {
        const mid = lo + Math.floor((hi - lo) / 120_000) * 60_000;
        if (zoneOffsetMinutes(zone, mid) === beforeOffset) lo = mid;
        else hi = mid;
      }
      const at = hi;
      if (at < end) found.push({ at, from: beforeOffset, to: afterOffset });
    }
    before = after;
    beforeOffset = afterOffset;
  }
  if (transitionCache.size >= TRANSITION_CACHE_SIZE) {
    const oldest = transitionCache.keys().next().value;
    if (oldest !== undefined) transitionCache.delete(oldest);
  }
  transitionCache.set(key, found);
  return found;
}

export interface DstState {
  /** The zone changes its offset during the instant's year. */
  uses: boolean;
  /** The instant lies in the zone's daylight-saving time. */
  inDst: boolean;
}

/** Whether the zone uses daylight saving in the instant's year, and whether the instant is in it. */
export function dstState(zone: string, instant: number): DstState {
  const transitions = zoneTransitions(zone, new Date(instant).getUTCFullYear());
  if (transitions.length === 0) return { uses: false, inDst: false };
  const lowest = Math.min(...transitions.flatMap((t) => [t.from, t.to]));
  return { uses: true, inDst: zoneOffsetMinutes(zone, instant) > lowest };
}

/** The zone's generic display name ("Eastern Time"), or none when the platform only knows its offset. */
export function zoneDisplayName(zone: string, instant: number): string | null {
  const f = cachedFormat(
    `generic|${zone}`,
    () =>
      new Intl.DateTimeFormat("en-US", {
        timeZone: zone,
        timeZoneName: "longGeneric",
      }),
  );
  const name = f.formatToParts(instant).find((p) => p.type === "timeZoneName")?.value;
  return name && !/^GMT([+\-\u2212]|$)/.test(name) ? name : null;
}
