// The encoder's time claims (iat, exp) as the date and time fields show them:
// Unix seconds read and changed in local time.

const pad = (n: number) => String(n).padStart(2, "0");

/** "YYYY-MM-DD" of the local day the instant falls on. */
export function localDate(seconds: number): string {
  const d = new Date(seconds * 1000);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** "HH:MM" of the local time of the instant. */
export function localTime(seconds: number): string {
  const d = new Date(seconds * 1000);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

/** The instant moved to the local day "YYYY-MM-DD", its time kept; null for other text. */
export function withLocalDate(seconds: number, text: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return null;
  const d = new Date(seconds * 1000);
  d.setFullYear(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return Math.floor(d.getTime() / 1000);
}

/** The instant moved to the local time "HH:MM" of its day, on the minute; null for other text. */
export function withLocalTime(seconds: number, text: string): number | null {
  const m = /^(\d{2}):(\d{2})/.exec(text);
  if (!m) return null;
  const d = new Date(seconds * 1000);
  d.setHours(Number(m[1]), Number(m[2]), 0, 0);
  return Math.floor(d.getTime() / 1000);
}
