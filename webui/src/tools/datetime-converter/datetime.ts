// Reading and writing one moment as ISO 8601 text or a Unix timestamp, the
// forms it takes in a time zone, and the difference between two moments. The
// zone is always passed in: the page gives the window's own.
import { dstState, offsetText, zonedInstant, zoneDisplayName, zonedParts, zoneOffsetMinutes } from "../shared/time/timeZones";
import { zoneAbbreviation } from "../shared/time/zoneAbbreviations";

export type Notation = "iso" | "unix";

export type ReadResult = { instant: number } | { error: string } | null;

const MAX_INSTANT = 8.64e15;

function daysInMonth(year: number, month: number): number {
  const d = new Date(0);
  d.setUTCFullYear(year, month, 0);
  return d.getUTCDate();
}

// The ECMAScript date-time string format (an ISO 8601 profile), with a blank
// accepted in place of the "T" as the window's date parser does.
const ES_DATE_TIME = /^([+-]\d{6}|\d{4})(?:-(\d{2})(?:-(\d{2}))?)?(?:[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?\s*([Zz]|[+-]\d{2}:?\d{2})?)?$/;

/** An ISO text read in the zone (date-only texts are UTC midnight); NaN when it is not a valid moment; undefined when it is not in this format. */
export function parseIsoText(text: string, zone: string): number | undefined {
  const m = ES_DATE_TIME.exec(text);
  if (!m) return undefined;
  const year = Number(m[1]);
  const month = m[2] === undefined ? 1 : Number(m[2]);
  const day = m[3] === undefined ? 1 : Number(m[3]);
  const hasTime = m[4] !== undefined;
  const hour = hasTime ? Number(m[4]) : 0;
  const minute = hasTime ? Number(m[5]) : 0;
  const second = m[6] === undefined ? 0 : Number(m[6]);
  const ms = m[7] === undefined ? 0 : Math.floor(Number(`0.${m[7]}`) * 1000);
  if (m[1] === "-000000") return NaN;
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return NaN;
  if (minute > 59 || second > 59 || hour > 24 || (hour === 24 && (minute > 0 || second > 0 || ms > 0))) return NaN;
  const zoneText = m[8];
  let instant: number;
  if (!hasTime || zoneText !== undefined) {
    const base = new Date(0);
    base.setUTCFullYear(year, month - 1, day);
    base.setUTCHours(hour, minute, second, ms);
    let offset = 0;
    if (zoneText && zoneText.toUpperCase() !== "Z") {
      const digits = zoneText.replace(":", "");
      const oh = Number(digits.slice(1, 3));
      const om = Number(digits.slice(3, 5));
      if (oh > 23 || om > 59) return NaN;
      offset = (digits[0] === "-" ? -1 : 1) * (oh * 60 + om);
    }
    instant = base.getTime() - offset * 60_000;
  } else {
    instant = zonedInstant(zone, year, month, day, hour, minute, second, ms);
  }
  return Math.abs(instant) > MAX_INSTANT ? NaN : instant;
}

/** Reads a text in a notation; blank gives none. */
export function readMoment(text: string, notation: Notation, milliseconds: boolean, zone: string, kind: "input" | "comparison" = "input"): ReadResult {
  const t = text.trim();
  if (t === "") return null;
  try {
    let instant: number;
    if (notation === "unix") {
      // A minus sign before the digits is a moment before 1970.
      const digits = t.startsWith("-") ? t.slice(1) : t;
      if (/[T\-/:]/.test(digits) || /^\d{4}-\d{2}-\d{2}/.test(digits))
        return {
          error: "Unix timestamp should be a number, not a date string",
        };
      if (!/^\d+$/.test(digits)) return { error: "Unix timestamp must contain only digits" };
      instant = Number(t) * (milliseconds ? 1 : 1000);
    } else {
      const read = parseIsoText(t, zone);
      // The window's own date reader takes a bare number such as 0 or -1 for
      // some year; alone, a number is no ISO date.
      if (read === undefined && /^[+-]?\d+(?:\.\d+)?$/.test(t))
        return { error: "A number alone is not an ISO 8601 date: write one such as 2023-04-01T13:30:45Z, or read the number as a Unix timestamp." };
      instant = read === undefined ? Date.parse(t) : read;
    }
    if (!Number.isFinite(instant) || Math.abs(instant) > MAX_INSTANT) return { error: "Invalid date format" };
    return { instant };
  } catch {
    return {
      error: kind === "input" ? "Could not parse the date/time format" : "Could not parse the comparison date/time format",
    };
  }
}

/** A moment written in a notation at a precision. */
export function writeMoment(instant: number, notation: Notation, milliseconds: boolean): string {
  if (notation === "unix") return String(milliseconds ? instant : Math.floor(instant / 1000));
  const iso = new Date(instant).toISOString();
  return milliseconds ? iso : iso.replace(/\.\d{3}Z$/, "Z");
}

/** The precision a text asks for (true: milliseconds), or none when it says nothing about it. */
export function precisionOf(text: string, notation: Notation): boolean | null {
  if (notation === "unix") {
    const digits = text.replace(/\D/g, "").length;
    if (digits >= 13) return true;
    if (digits === 10) return false;
    return null;
  }
  if (/\.\d{1,3}(?=[Z+-]|$)/.test(text)) return true;
  if (/T\d{2}:\d{2}:\d{2}(?=[Z+-]|$)/.test(text)) return false;
  return null;
}

/** The text rewritten for another notation or precision when it holds a valid moment; unchanged otherwise. */
export function rewriteText(text: string, from: Notation, fromMs: boolean, to: Notation, toMs: boolean, zone: string): string {
  const read = readMoment(text, from, fromMs, zone);
  if (!read || "error" in read) return text;
  return writeMoment(read.instant, to, toMs);
}

const WEEKDAY_SHORT = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const WEEKDAY_LONG = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
const MONTH_SHORT = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

function pad(n: number, width = 2): string {
  return String(n).padStart(width, "0");
}

export function isLeapYear(year: number): boolean {
  return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
}

/** The day of the year of a calendar date (1 January is 1), counted in calendar days. */
export function dayOfYear(year: number, month: number, day: number): number {
  const date = (y: number, m: number, d: number) => {
    const x = new Date(0);
    x.setUTCFullYear(y, m - 1, d);
    return x.getTime();
  };
  return Math.round((date(year, month, day) - date(year, 1, 0)) / 86_400_000);
}

/** The ISO 8601 week number of a calendar date. */
export function isoWeek(year: number, month: number, day: number): number {
  const d = new Date(0);
  d.setUTCFullYear(year, month - 1, day);
  const weekday = d.getUTCDay() || 7;
  d.setUTCDate(d.getUTCDate() + 4 - weekday); // the Thursday of this week
  const thursdayYear = d.getUTCFullYear();
  const first = new Date(0);
  first.setUTCFullYear(thursdayYear, 0, 1);
  return Math.floor((d.getTime() - first.getTime()) / 86_400_000 / 7) + 1;
}

export interface DerivedRow {
  label: string;
  value: string;
  plain?: boolean;
}

/** The forms of a moment in a zone, in the order the page lists them. */
export function derivedForms(instant: number, milliseconds: boolean, zone: string): DerivedRow[] {
  const p = zonedParts(zone, instant);
  const offset = offsetText(zoneOffsetMinutes(zone, instant));
  const time = `${pad(p.hour)}:${pad(p.minute)}:${pad(p.second)}${milliseconds ? `.${pad(p.millisecond, 3)}` : ""}`;
  const year = pad(p.year, 4);
  const dst = dstState(zone, instant);
  const abbreviation = zoneAbbreviation(zone, dst.inDst);
  return [
    {
      label: "Local date time",
      value: `${WEEKDAY_SHORT[p.weekday]}, ${pad(p.day)} ${MONTH_SHORT[p.month - 1]} ${year} ${time} ${offset}`,
    },
    {
      label: "ISO 8601 (UTC)",
      value: writeMoment(instant, "iso", milliseconds),
    },
    {
      label: milliseconds ? "Unix (milliseconds)" : "Unix (seconds)",
      value: writeMoment(instant, "unix", milliseconds),
    },
    {
      label: "Date and time",
      value: `${year}-${pad(p.month)}-${pad(p.day)} ${time}`,
    },
    {
      label: "Weekday and date",
      value: `${WEEKDAY_LONG[p.weekday]}, ${MONTH_SHORT[p.month - 1]} ${p.day}, ${p.year}`,
      plain: true,
    },
    { label: "Time zone", value: zoneDisplayName(zone, instant) ?? zone },
    { label: "Offset", value: offset },
    {
      label: "Abbreviation",
      value: abbreviation ? `${abbreviation.abbr} (${abbreviation.name})` : "",
    },
    { label: "Daylight saving", value: dst.inDst ? "Yes" : "No", plain: true },
    {
      label: "Leap year",
      value: isLeapYear(p.year) ? "Yes" : "No",
      plain: true,
    },
    { label: "Day of year", value: String(dayOfYear(p.year, p.month, p.day)) },
    { label: "Week of year", value: String(isoWeek(p.year, p.month, p.day)) },
  ];
}

export interface DifferenceRow {
  label: string;
  value: string;
}

export const DIFFERENCE_LABELS = ["Seconds", "Minutes", "Hours", "Days (approx.)", "Weeks (approx.)", "Months (approx.)"] as const;

/** The difference between two moments in whole units, with the locale's digit grouping. */
export function difference(a: number, b: number, locale?: string): DifferenceRow[] {
  const ms = Math.abs(a - b);
  const seconds = Math.floor(ms / 1000);
  const minutes = Math.floor(seconds / 60);
  const hours = Math.floor(minutes / 60);
  const days = Math.floor(hours / 24);
  const values = [seconds, minutes, hours, days, Math.floor(days / 7), Math.floor(days / 30.44)];
  return DIFFERENCE_LABELS.map((label, i) => ({
    label,
    value: values[i]!.toLocaleString(locale),
  }));
}

/** A random local moment within ten years of `now`'s year; `random` gives numbers in [0, 1). */
export function randomMoment(now: number, zone: string, random: () => number = Math.random): number {
  const pick = (lo: number, hi: number) => lo + Math.floor(random() * (hi - lo + 1));
  const year = zonedParts(zone, now).year;
  return zonedInstant(zone, pick(year - 10, year + 10), pick(1, 12), pick(1, 28), pick(0, 23), pick(0, 59), pick(0, 59), pick(0, 999));
}
