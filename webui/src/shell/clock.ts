// The two lines of the sidebar clock: local date, and local time with zone
// and UTC offset.

export function clockDateLine(now: Date, timeZone?: string): string {
  return new Intl.DateTimeFormat("en-US", {
    weekday: "short",
    month: "short",
    day: "numeric",
    year: "numeric",
    timeZone,
  }).format(now);
}

function zoneName(now: Date, style: "short" | "long", timeZone?: string): string {
  const part = new Intl.DateTimeFormat("en-US", { timeZoneName: style, timeZone }).formatToParts(now).find((p) => p.type === "timeZoneName");
  return part?.value ?? "";
}

/** "UTC+05:30" style offset from a long zone name such as "GMT+05:30" or "GMT-8"; "UTC" when none. */
export function utcOffsetLabel(longName: string): string {
  const match = /([+\-\u2212])(\d{1,2})(?::?(\d{2}))?/.exec(longName);
  if (!match) return "UTC";
  const sign = match[1] === "+" ? "+" : "\u2212";
  return `UTC${sign}${match[2]!.padStart(2, "0")}:${match[3] ?? "00"}`;
}

export function clockTimeLine(now: Date, timeZone?: string): string {
  const time = new Intl.DateTimeFormat("en-US", { hour: "numeric", minute: "2-digit", hour12: true, timeZone }).format(now).replace(/\u202f/g, " ");
  const short = zoneName(now, "short", timeZone);
  const zone = short && !short.startsWith("GMT") ? ` ${short}` : "";
  // The long "localized GMT" form carries the numeric offset.
  const offsetName = zoneName(now, "longOffset" as "long", timeZone);
  return `${time}${zone} · ${utcOffsetLabel(offsetName)}`;
}

/** Milliseconds until the clock should be rebuilt: the next minute, never under 250 ms. */
export function nextClockRefresh(now: Date): number {
  return Math.max(250, 60_000 - (now.getTime() % 60_000));
}
