// What the cron page shows about each dialect: titles, samples, the format
// comparison, the explanations and the special characters.
import { diagramText, type CronDialect } from "../shared/time/cron";

export interface DialectInfo {
  id: CronDialect;
  title: string;
  subtitle: string;
  layout: string;
}

export const DIALECTS: readonly DialectInfo[] = [
  {
    id: "unix",
    title: "Unix",
    subtitle: "crontab",
    layout: "Min Hour DoM Month DoW",
  },
  {
    id: "quartz",
    title: "Quartz",
    subtitle: "Java/Spring",
    layout: "Sec Min Hour DoM Month DoW (Year)",
  },
  {
    id: "aws",
    title: "AWS",
    subtitle: "EventBridge/SSM",
    layout: "Min Hour DoM Month DoW Year",
  },
];

export function dialectInfo(dialect: CronDialect): DialectInfo {
  return DIALECTS.find((d) => d.id === dialect) ?? DIALECTS[0]!;
}

export function dialectTooltip(d: DialectInfo): string {
  return `${d.title} (${d.subtitle}): ${d.layout}`;
}

export function fieldLayout(dialect: CronDialect, quartzYear: boolean): string {
  if (dialect === "quartz") return quartzYear ? "Sec Min Hour DoM Month DoW Year" : "Sec Min Hour DoM Month DoW";
  return dialectInfo(dialect).layout;
}

export function placeholderFor(dialect: CronDialect, quartzYear: boolean): string {
  if (dialect === "unix") return "* * * * *";
  if (dialect === "aws") return "* * * * ? *";
  return quartzYear ? "0 * * * * ? *" : "0 * * * * ?";
}

export function dialectName(dialect: CronDialect, quartzYear: boolean): string {
  if (dialect === "unix") return "Unix";
  if (dialect === "aws") return "Amazon EventBridge";
  return quartzYear ? "Quartz with year" : "Quartz";
}

export function formatTitle(dialect: CronDialect, quartzYear: boolean): string {
  if (dialect === "unix") return "Unix Cron Format";
  if (dialect === "aws") return "AWS Cron Format";
  return quartzYear ? "Quartz Cron Format (with year)" : "Quartz Cron Format";
}

export const COMPARISON_ROWS: readonly {
  feature: string;
  unix: string;
  quartz: string;
  aws: string;
}[] = [
  {
    feature: "Field count",
    unix: "5 fields",
    quartz: "6 or 7 fields",
    aws: "6 fields",
  },
  {
    feature: "Field layout",
    unix: "Min Hour DoM Month DoW",
    quartz: "Sec Min Hour DoM Month DoW (Year)",
    aws: "Min Hour DoM Month DoW Year",
  },
  {
    feature: "Timezone",
    unix: "Local system time",
    quartz: "Local app timezone",
    aws: "Always UTC",
  },
  {
    feature: "Min. resolution",
    unix: "1 minute",
    quartz: "1 second",
    aws: "1 minute",
  },
  {
    feature: "Day of week",
    unix: "0 or 7 = Sunday, 1 = Monday",
    quartz: "1 = Sunday, 7 = Saturday",
    aws: "1 = Sunday, 7 = Saturday",
  },
  {
    feature: "? wildcard",
    unix: "Not supported",
    quartz: "Required in DoM or DoW",
    aws: "Required in DoM or DoW",
  },
  {
    feature: "Special modifiers",
    unix: "* , - /  (L common)",
    quartz: "* , - / ? L W #",
    aws: "* , - / ? L W #",
  },
];

export const AWS_DOCS_URL = "https://docs.aws.amazon.com/eventbridge/latest/userguide/eb-scheduled-rule-pattern.html";

export interface Explanation {
  title: string;
  intro: readonly string[];
  diagram: string;
}

const DIAGRAM_EXPRESSIONS: Record<string, string> = {
  unix: "* * * * *",
  quartz6: "0 * * * * ?",
  quartz7: "0 * * * * ? *",
  aws: "* * * * ? *",
};

const INTROS: Record<string, readonly string[]> = {
  unix: ["Five fields. Local system time. No seconds, no year.", "Day-of-week: 0 or 7 = Sunday, 1 = Monday. The ? wildcard is not valid."],
  quartz6: [
    "Seconds are required. Optional 7th year field is off.",
    "Day-of-week: 1 = Sunday … 7 = Saturday. One of day-of-month or",
    "day-of-week must be ?. Local application timezone.",
  ],
  quartz7: [
    "Seconds plus optional year (1970-2099).",
    "Day-of-week: 1 = Sunday … 7 = Saturday. One of day-of-month or",
    "day-of-week must be ?. Local application timezone.",
  ],
  aws: [
    "Used by EventBridge scheduled rules, EventBridge Scheduler, and",
    "Systems Manager. Six required fields; no seconds. Always UTC.",
    "Year is required (1970-2199). One of day-of-month or day-of-week",
    "must be ?. You may paste the cron(...) wrapper from the AWS CLI.",
  ],
};

export function explanation(dialect: CronDialect, quartzYear: boolean): Explanation {
  const key = dialect === "quartz" ? (quartzYear ? "quartz7" : "quartz6") : dialect;
  const lines = diagramText(DIAGRAM_EXPRESSIONS[key]!.split(" "), dialect, 12).split("\n");
  return {
    title: lines[0]!.replace(/:$/, ""),
    intro: INTROS[key]!,
    diagram: lines.slice(2).join("\n"),
  };
}

export interface SpecialCharacter {
  symbol: string;
  name: string;
  meaning: string;
  example: string;
}

const QUARTZ_STAR: SpecialCharacter = {
  symbol: "*",
  name: "Asterisk",
  meaning: "Any value. You cannot use * in both day-of-month and day-of-week; put ? in one of those fields.",
  example: "",
};

export const SPECIAL_CHARACTERS: Record<CronDialect, { heading: string; rows: readonly SpecialCharacter[]; note: string }> = {
  unix: {
    heading: "Special Characters (Unix / Linux)",
    rows: [
      {
        symbol: "*",
        name: "Asterisk",
        meaning: "Any value",
        example: '"*" in minute field means "every minute"',
      },
      {
        symbol: "-",
        name: "Hyphen",
        meaning: "Range of values",
        example: '"0-5" in hour field means "every hour from midnight to 5 AM"',
      },
      {
        symbol: "/",
        name: "Slash",
        meaning: "Step values",
        example: '"*/15" in minute field means "every 15 minutes"',
      },
      {
        symbol: ",",
        name: "Comma",
        meaning: "Multiple specific values",
        example: '"5,30" in minute field means "at minute 5 and minute 30"',
      },
      {
        symbol: "L",
        name: "",
        meaning: "Last day of month (common extension; not in classic Vixie cron)",
        example: "",
      },
    ],
    note: "Note: Unix cron has no seconds field and no year field. Day-of-week 0 and 7 are Sunday. The ? wildcard used by Quartz and Amazon is not valid here.",
  },
  quartz: {
    heading: "Special Characters (Quartz)",
    rows: [
      QUARTZ_STAR,
      {
        symbol: "?",
        name: "Question mark",
        meaning: 'Leave a field unspecified. Required in either day-of-month or day-of-week. Example: "0 0 12 * * ?" is every day at noon.',
        example: "",
      },
      {
        symbol: "-",
        name: "Hyphen",
        meaning: "Range",
        example: '"MON-FRI" in day-of-week',
      },
      {
        symbol: "/",
        name: "Slash",
        meaning: "Step values",
        example: '"0/15" in minutes = every 15 minutes',
      },
      {
        symbol: ",",
        name: "Comma",
        meaning: "Multiple values",
        example: '"JAN,JUL" in month',
      },
      {
        symbol: "L",
        name: "",
        meaning: "Last day of month or week. Quartz day-of-week 1-7 is SUN-SAT.",
        example: '"L" in day-of-month = last day; "6L" in day-of-week = last Friday',
      },
      {
        symbol: "W",
        name: "",
        meaning: "Nearest weekday",
        example: '"15W" = weekday closest to the 15th; "LW" = last weekday',
      },
      {
        symbol: "#",
        name: "",
        meaning: "Nth weekday of the month",
        example: '"6#3" = third Friday; 6 = Friday',
      },
      {
        symbol: "",
        name: "Year (optional)",
        meaning: "1970-2099",
        example: '"2027", "2026-2028", or "*"',
      },
    ],
    note: "Note: Quartz always has a seconds field (minimum period is 1 second). Used by Java Quartz Scheduler and Spring @Scheduled.",
  },
  aws: {
    heading: "Special Characters (Amazon EventBridge)",
    rows: [
      QUARTZ_STAR,
      {
        symbol: "?",
        name: "Question mark",
        meaning: 'Leave a field unspecified. Required in either day-of-month or day-of-week. Example: "0 10 * * ? *" runs every day at 10:00 UTC.',
        example: "",
      },
      {
        symbol: "-",
        name: "Hyphen",
        meaning: "Range",
        example: '"MON-FRI" in day-of-week, "2019-2022" in year',
      },
      {
        symbol: "/",
        name: "Slash",
        meaning: "Step values",
        example: '"0/15" in minutes = every 15 minutes; "2020/2" in year',
      },
      {
        symbol: ",",
        name: "Comma",
        meaning: "Multiple values",
        example: '"JAN,JUL" in month; "5,35" in minutes',
      },
      {
        symbol: "L",
        name: "",
        meaning: "Last day of month or week. Amazon day-of-week 1-7 is SUN-SAT.",
        example: "same as Quartz",
      },
      {
        symbol: "W",
        name: "",
        meaning: "Nearest weekday to a given day of the month",
        example: '"3W" = weekday closest to the 3rd',
      },
      {
        symbol: "#",
        name: "",
        meaning: "Nth weekday of the month",
        example: '"3#2" = second Tuesday; 3 = Tuesday',
      },
      {
        symbol: "",
        name: "Year",
        meaning: "1970-2199",
        example: '"2026", "2026-2028", "2020/2", or "*"',
      },
    ],
    note: "Note: Amazon cron has no seconds field (minimum period is 1 minute) and always evaluates in UTC. Console/CLI form: cron(0 12 * * ? *).",
  },
};

export interface CronSample {
  name: string;
  note: string;
  content: string;
}

function samples(rows: readonly [string, string][]): CronSample[] {
  return rows.map(([label, expression]) => ({
    name: label.replace(/^Run /, ""),
    note: expression,
    content: expression,
  }));
}

export const CRON_SAMPLES: Record<"unix" | "quartz" | "quartzYear" | "aws", readonly CronSample[]> = {
  unix: samples([
    ["Run every minute", "* * * * *"],
    ["Run every 5 minutes", "*/5 * * * *"],
    ["Run every 30 minutes", "*/30 * * * *"],
    ["Run every hour at minute 5", "5 * * * *"],
    ["Run every 4 hours at minute 5", "5 */4 * * *"],
    ["Run at midnight every day", "0 0 * * *"],
    ["Run every Monday at 8 AM", "0 8 * * 1"],
    ["Run first day of every month at midnight", "0 0 1 * *"],
    ["Run last day of every month at 11 PM", "0 23 L * *"],
    ["Run weekdays at 9 AM", "0 9 * * 1-5"],
    ["Run weekends at 10 AM", "0 10 * * 6,0"],
    ["Every 15 minutes in business hours (09:00–17:45, weekdays)", "*/15 9-17 * * 1-5"],
    ["Twice a day, at 9 AM and 5 PM", "0 9,17 * * *"],
    ["Nightly backup, Sunday at 3:30 AM", "30 3 * * 0"],
    ["Quarterly: midnight on 1 Jan, Apr, Jul, Oct", "0 0 1 1,4,7,10 *"],
  ]),
  quartz: samples([
    ["Run every 15 seconds", "*/15 * * * * ?"],
    ["Run every 15 minutes", "0 0/15 * * * ?"],
    ["Run every day at noon", "0 0 12 * * ?"],
    ["Run weekdays at 09:00", "0 0 9 ? * MON-FRI"],
    ["Run at 08:00 on the 1st of every month", "0 0 8 1 * ?"],
    ["Run at midnight on the last day of the month", "0 0 0 L * ?"],
    ["Run at 10:15 on the last Friday of the month", "0 15 10 ? * 6L"],
    ["Run at noon on the second Sunday of the month", "0 0 12 ? * SUN#2"],
    ["Run every 5 minutes, 08:00–17:55, weekdays", "0 0/5 8-17 ? * MON-FRI"],
  ]),
  quartzYear: samples([
    ["Run every 15 minutes, any year", "0 0/15 * * * ? *"],
    ["Run every day at noon, any year", "0 0 12 * * ? *"],
    ["Run weekdays at 09:00, any year", "0 0 9 ? * MON-FRI *"],
    ["Run at 08:00 on the 1st of every month", "0 0 8 1 * ? *"],
    ["Run at midnight on the last day of the month", "0 0 0 L * ? *"],
    ["Run at 10:15 on the last Friday of the month", "0 15 10 ? * 6L *"],
    ["Run at noon on the second Sunday of the month", "0 0 12 ? * SUN#2 *"],
    ["Run at midnight on 1 Jan 2027", "0 0 0 1 1 ? 2027"],
    ["Run last Friday 10:15, 2026–2028", "0 15 10 ? * 6L 2026-2028"],
  ]),
  aws: samples([
    ["Run at 10:00 UTC every day", "0 10 * * ? *"],
    ["Run at 12:15 UTC every day", "15 12 * * ? *"],
    ["Run at 18:00 UTC Monday through Friday", "0 18 ? * MON-FRI *"],
    ["Run at 08:00 UTC on the 1st of every month", "0 8 1 * ? *"],
    ["Run every 15 minutes", "0/15 * * * ? *"],
    ["Run every 10 minutes Monday through Friday", "0/10 * ? * MON-FRI *"],
    ["Run every 5 minutes, 08:00–17:55 UTC, weekdays", "0/5 8-17 ? * MON-FRI *"],
    ["Run at 10:15 UTC on the last Friday of the month", "15 10 ? * 6L *"],
    ["Run at midnight UTC on the last day of the month", "0 0 L * ? *"],
  ]),
};

export function samplesFor(dialect: CronDialect, quartzYear: boolean): readonly CronSample[] {
  return dialect === "quartz" ? (quartzYear ? CRON_SAMPLES.quartzYear : CRON_SAMPLES.quartz) : CRON_SAMPLES[dialect];
}

/** The message of the Next runs panel when there is nothing to list, or none when there are runs. */
export function nextRunsMessage(text: string, valid: boolean, fields: readonly { label: string; value: string }[], runCount: number): string | null {
  if (text.trim() === "") return "No expression.";
  if (!valid) return "Not a valid expression.";
  if (runCount > 0) return null;
  // Only the day of month can hold W ("WED" in the day of week is a name).
  return fields.some((f) => f.label === "day of month" && f.value.includes("W"))
    ? "Next run times are not calculated for W (nearest weekday)."
    : "No upcoming runs in the year range.";
}
