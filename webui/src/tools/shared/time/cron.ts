// Cron expressions in three dialects (Unix crontab, Quartz, Amazon
// EventBridge): checking, English description, next runs, conversion between
// dialects and the field diagram. Used by the cron page, the JSON value
// inspector and the CronJob builder.
import cronstrue from "cronstrue";
import { CronExpressionParser } from "cron-parser";
import { localTimeZone, zonedInstant, zonedParts } from "./timeZones";

export type CronDialect = "unix" | "quartz" | "aws";

export interface CronField {
  label: string;
  value: string;
}

export interface CronParseResult {
  /** The text read, without an AWS "cron(…)" wrapper. */
  expression: string;
  dialect: CronDialect;
  seconds: boolean;
  aws: boolean;
  description: string;
  /** Labels of the next runs, in the dialect's own zone. */
  next: string[];
  /** The same runs as ISO 8601 UTC texts. */
  nextInstants: string[];
  timezone: "utc" | "local";
  fields: CronField[];
}

export interface CronParseOptions {
  /** When absent (and neither `aws` nor `seconds` is given) the dialect is detected. */
  dialect?: CronDialect;
  aws?: boolean;
  seconds?: boolean;
  /** Quartz with the year field (true), without (false), or either (absent). */
  quartzYear?: boolean;
  /** Default 5. */
  nextCount?: number;
  /** The moment the next runs are searched from; default now. */
  now?: Date | number;
  /** The window's zone for Unix and Quartz; default the process's zone. */
  timeZone?: string;
  /** Accept a schedule of plain numbers and names only (a single fixed time); default false. */
  allowPlain?: boolean;
}

export interface CronDialectSetting {
  dialect: CronDialect;
  quartzYear: boolean;
}

/** Seven fields with Quartz day-of-week numbers (1 = Sunday … 7 = Saturday). */
export interface NormalisedCron {
  second: string;
  minute: string;
  hour: string;
  dom: string;
  month: string;
  dow: string;
  year: string;
}

export const YEAR_RANGE: Record<"quartz" | "aws", readonly [number, number]> = {
  quartz: [1970, 2099],
  aws: [1970, 2199],
};

const FIELD_LABELS: Record<CronDialect, readonly string[]> = {
  unix: ["minute", "hour", "day of month", "month", "day of week"],
  quartz: ["second", "minute", "hour", "day of month", "month", "day of week", "year"],
  aws: ["minute", "hour", "day of month", "month", "day of week", "year"],
};

// ── Day-of-week numbering ────────────────────────────────────────────────

// A day value: one digit at the start of the field or after "," or "-",
// followed by the end, "L", ",", "/", "#" or "-". A number after "/" is a step.
const DAY_VALUE = /(^|[,-])(\d)(?=$|[L,/#-])/g;

/** Unix (0 or 7 = Sunday) day-of-week numbers to Quartz numbers (1 = Sunday). */
export function dowToQuartz(field: string): string {
  return field
    .split(",")
    .map((item) => {
      // A Unix range that ends on 7 (Sunday) would come out reversed ("1-7"
      // would become "2-1"): Sunday is written apart from the range.
      const m = /^(\d)-7(?:\/(\d+))?$/.exec(item);
      const from = Number(m?.[1]);
      const step = m?.[2] === undefined ? 1 : Number(m[2]);
      if (m && from <= 7 && step >= 1) {
        if (step === 1) return from === 0 ? "1-7" : from === 7 ? "1" : from === 6 ? "7,1" : `${from + 1}-7,1`;
        const days = new Set<number>();
        for (let d = from; d <= 7; d += step) days.add(d === 0 || d === 7 ? 1 : d + 1);
        return [...days].join(",");
      }
      return item.replace(DAY_VALUE, (_all, lead: string, digit: string) => {
        const n = Number(digit);
        return `${lead}${n === 0 || n === 7 ? 1 : n + 1}`;
      });
    })
    .join(",");
}

/** Quartz day-of-week numbers (1 = Sunday) to zero-based ones (0 = Sunday); a lone "?" becomes "*". */
export function dowToZeroBased(field: string): string {
  if (field === "?") return "*";
  return field.replace(DAY_VALUE, (all, lead: string, digit: string) => {
    const n = Number(digit);
    return n >= 1 && n <= 7 ? `${lead}${n - 1}` : all;
  });
}

// ── Year field ───────────────────────────────────────────────────────────

interface YearItem {
  from: number;
  to: number;
  step: number;
}

function readYearField(field: string, min: number, max: number): YearItem[] | null {
  if (field === "*") return [{ from: min, to: max, step: 1 }];
  if (!/^[\d*,\-/]+$/.test(field)) return null;
  const items: YearItem[] = [];
  for (const raw of field.split(",")) {
    const m = /^([^/]*)(?:\/(\d+))?$/.exec(raw);
    if (!m || m[1] === "") return null;
    const step = m[2] === undefined ? 1 : Number(m[2]);
    if (step < 1) return null;
    const body = m[1]!;
    let item: YearItem;
    if (body === "*") item = { from: min, to: max, step };
    else if (/^\d{4}-\d{4}$/.test(body)) {
      const [a, b] = body.split("-").map(Number) as [number, number];
      if (a < min || b > max || a > b) return null;
      item = { from: a, to: b, step };
    } else if (/^\d{4}$/.test(body)) {
      const y = Number(body);
      if (y < min || y > max) return null;
      item = { from: y, to: step > 1 ? max : y, step };
    } else return null;
    items.push(item);
  }
  return items;
}

export function isValidYearField(field: string, dialect: "quartz" | "aws"): boolean {
  const [min, max] = YEAR_RANGE[dialect];
  return readYearField(field, min, max) !== null;
}

function yearMatcher(field: string, dialect: "quartz" | "aws"): ((year: number) => boolean) | null {
  const [min, max] = YEAR_RANGE[dialect];
  const items = readYearField(field, min, max);
  if (!items) return null;
  return (year) => items.some((i) => year >= i.from && year <= i.to && (year - i.from) % i.step === 0);
}

// ── Reading ──────────────────────────────────────────────────────────────

const FIELD_RANGES: Record<CronDialect, readonly (readonly [number, number])[]> = {
  unix: [
    [0, 59],
    [0, 23],
    [1, 31],
    [1, 12],
    [0, 7],
  ],
  quartz: [[0, 59], [0, 59], [0, 23], [1, 31], [1, 12], [1, 7], YEAR_RANGE.quartz],
  aws: [[0, 59], [0, 23], [1, 31], [1, 12], [1, 7], YEAR_RANGE.aws],
};

/**
 * Why an expression is not valid in the dialect, when a field count or a
 * number outside its field's range says so: "The minute field allows 0–59,
 * not 60." Null when neither does.
 */
export function cronFieldProblem(text: string, dialect: CronDialect, quartzYear = false): string | null {
  const tokens = tokensOf(dialect === "aws" ? unwrapAwsCron(text) : text);
  const ranges = FIELD_RANGES[dialect];
  const count = dialect === "quartz" ? (quartzYear ? 7 : 6) : ranges.length;
  if (tokens.length === 0) return null;
  if (tokens.length !== count) return `This dialect takes ${count} fields, and the expression has ${tokens.length}.`;
  for (const [i, token] of tokens.entries()) {
    const [min, max] = ranges[i]!;
    const shape = shapeProblem(token, FIELD_LABELS[dialect][i] ?? "");
    if (shape) return shape;
    for (const item of token.split(",")) {
      // A step after "/" and an occurrence after "#" count other things than the field's values.
      for (const part of item.split(/[/#]/)[0]!.split("-")) {
        const digits = /^\d+/.exec(part)?.[0];
        if (digits !== undefined && (Number(digits) < min || Number(digits) > max))
          return `The ${FIELD_LABELS[dialect][i]} field allows ${min}–${max}, not ${digits}.`;
      }
    }
  }
  return null;
}

/** A step of 0 or a range whose first number is the larger one, in a field labelled `label`: the sentence that says so. */
function shapeProblem(token: string, label: string): string | null {
  for (const item of token.split(",")) {
    const [body, step] = item.split("/");
    if (step !== undefined && /^\d+$/.test(step) && Number(step) < 1) return `The ${label} field's step after / must be at least 1, not ${step}.`;
    const range = /^(\d+)-(\d+)$/.exec(body!);
    if (range && Number(range[1]) > Number(range[2]))
      return `The ${label} field's range ${range[1]}-${range[2]} runs backwards: write the smaller number first (${range[2]}-${range[1]}).`;
  }
  return null;
}

function tokensOf(text: string): string[] {
  return text
    .trim()
    .split(/\s+/)
    .filter((t) => t !== "");
}

function looksLikeYear(token: string): boolean {
  return /^(\*|\d{4}|\d{4}-\d{4}|\d{4}\/\d+|\*\/\d+)$/.test(token);
}

/** The dialect of an expression by its shape, or none. */
export function detectCronDialect(text: string): CronDialect | null {
  const t = tokensOf(text);
  if (t.length === 5) return "unix";
  if (t.length === 7) return "quartz";
  if (t.length !== 6) return null;
  const aws = (t[2] === "?" || t[4] === "?") && t[3] !== "?" && t[5] !== "?" && looksLikeYear(t[5]!);
  return aws ? "aws" : "quartz";
}

/** An AWS "cron(…)" wrapper removed, with white space runs reduced to one blank; other texts unchanged. */
export function unwrapAwsCron(text: string): string {
  const m = /^cron\(([\s\S]*)\)$/i.exec(text.trim());
  return m ? m[1]!.trim().replace(/\s+/g, " ") : text.trim();
}

/** The seconds, then the five fields from minute to day of week, then the year. */
function cronFields(second: string, [minute, hour, dom, month, dow]: readonly string[], year: string): NormalisedCron {
  return { second, minute: minute!, hour: hour!, dom: dom!, month: month!, dow: dow!, year };
}

/** The seven normalised fields of the tokens read in the dialect, or none. */
export function normaliseCron(tokens: readonly string[], dialect: CronDialect): NormalisedCron | null {
  const t = tokens;
  if (dialect === "unix" && t.length === 6) return normaliseCron(t, "quartz");
  if (dialect === "unix" && t.length === 5) return cronFields("0", [...t.slice(0, 4), dowToQuartz(t[4]!)], "*");
  if (dialect === "aws" && t.length === 6) return cronFields("0", t, t[5]!);
  if (dialect === "quartz" && (t.length === 6 || t.length === 7)) return cronFields(t[0]!, t.slice(1), t[6] ?? "*");
  return null;
}

function questionMarkRule(dom: string, dow: string): boolean {
  return (dom === "?") !== (dow === "?");
}

function dialectRulesHold(tokens: readonly string[], dialect: CronDialect, quartzYear: boolean | undefined, named: boolean): boolean {
  switch (dialect) {
    case "unix":
      return tokens.length === 5 && tokens.every((t) => !/[?#W]/.test(t));
    case "aws":
      return tokens.length === 6 && (!named || questionMarkRule(tokens[2]!, tokens[4]!)) && isValidYearField(tokens[5]!, "aws");
    case "quartz": {
      const counts = quartzYear === true ? [7] : quartzYear === false ? [6] : [6, 7];
      if (!counts.includes(tokens.length)) return false;
      if (named && !questionMarkRule(tokens[3]!, tokens[5]!)) return false;
      return tokens.length === 6 || isValidYearField(tokens[6]!, "quartz");
    }
  }
}

function resolveDialect(text: string, options: CronParseOptions): { dialect: CronDialect | null; named: boolean } {
  if (options.dialect) return { dialect: options.dialect, named: true };
  if (options.aws) return { dialect: "aws", named: true };
  if (options.seconds === true) return { dialect: "quartz", named: true };
  if (options.seconds === false) return { dialect: "unix", named: true };
  return { dialect: detectCronDialect(text), named: false };
}

/** Reads, checks and describes an expression and finds its next runs; none when it is not valid. */
export function parseCronExpression(text: string, options: CronParseOptions = {}): CronParseResult | null {
  let expression = text.trim();
  if (expression.length < 5 || expression.length > 120) return null;
  const { dialect, named } = resolveDialect(expression, options);
  if (!dialect) return null;
  if (dialect === "aws") expression = unwrapAwsCron(expression);
  if (!options.allowPlain && !/[*/,\-L?]/.test(expression)) return null;
  const tokens = tokensOf(expression);
  if (!tokens.every((t) => /^[A-Za-z0-9*/,\-?#]+$/.test(t))) return null;
  if (!dialectRulesHold(tokens, dialect, options.quartzYear, named)) return null;
  if (tokens.some((t) => shapeProblem(t, "") !== null)) return null;
  const fields = normaliseCron(tokens, dialect);
  if (!fields) return null;
  let description: string;
  try {
    description = cronstrue.toString(expression, {
      use24HourTimeFormat: true,
      dayOfWeekStartIndexZero: dialect === "unix",
      throwExceptionOnParseError: true,
    });
  } catch {
    return null;
  }
  const utc = dialect === "aws";
  const seconds = dialect === "quartz";
  const zone = utc ? "UTC" : (options.timeZone ?? localTimeZone());
  const now = options.now === undefined ? Date.now() : Number(options.now);
  const runs = nextCronRuns(fields, dialect, options.nextCount ?? 5, now, zone);
  return {
    expression,
    dialect,
    seconds,
    aws: utc,
    description,
    next: runs.map((r) => formatCronRun(r, { seconds, timeZone: zone, utc })),
    nextInstants: runs.map((r) => new Date(r).toISOString()),
    timezone: utc ? "utc" : "local",
    fields: tokens.map((value, i) => ({
      label: FIELD_LABELS[dialect][i] ?? "",
      value,
    })),
  };
}

// ── Next runs ────────────────────────────────────────────────────────────

/** The schedule library's expression for the normalised fields (zero-based day-of-week). */
export function scheduleExpression(fields: NormalisedCron, dialect: CronDialect): string {
  const dom = fields.dom === "?" ? "*" : fields.dom;
  const parts = [fields.minute, fields.hour, dom, fields.month, dowToZeroBased(fields.dow)];
  return (dialect === "quartz" ? [fields.second, ...parts] : parts).join(" ");
}

/**
 * Up to `count` run instants after `now`, evaluated in `zone`, with the year
 * field applied; the search asks the schedule library at most
 * max(20 × count, 80) times.
 */
export function nextCronRuns(fields: NormalisedCron, dialect: CronDialect, count: number, now: number, zone: string): number[] {
  if (count <= 0 || fields.dom.includes("W")) return [];
  const expression = scheduleExpression(fields, dialect);
  let point = now;
  let end: number | undefined;
  let matches: ((year: number) => boolean) | null = null;
  let range: readonly [number, number] = [1970, 2099];
  if (dialect !== "unix" && fields.year !== "*") {
    range = YEAR_RANGE[dialect];
    matches = yearMatcher(fields.year, dialect);
    if (!matches) return [];
    const current = zonedParts(zone, now).year;
    let last: number | null = null;
    for (let y = range[1]; y >= range[0]; y--)
      if (matches(y)) {
        last = y;
        break;
      }
    if (last === null || last < current) return [];
    let first = Math.max(current, range[0]);
    while (!matches(first)) first++;
    if (first > current) point = zonedInstant(zone, first, 1, 1) - 1;
    end = zonedInstant(zone, last, 12, 31, 23, 59, 59);
  }
  const runs: number[] = [];
  const limit = Math.max(20 * count, 80);
  for (let i = 0; i < limit && runs.length < count; i++) {
    let at: number;
    try {
      const schedule = CronExpressionParser.parse(expression, {
        currentDate: point,
        tz: zone,
        ...(end !== undefined ? { endDate: end } : {}),
      });
      if (!schedule.hasNext()) break;
      at = schedule.next().getTime();
    } catch {
      break;
    }
    if (end !== undefined && at > end) break;
    if (!matches || matches(zonedParts(zone, at).year)) {
      runs.push(at);
      point = at;
      continue;
    }
    const year = zonedParts(zone, at).year;
    let nextYear = year + 1;
    while (nextYear <= range[1] && !matches(nextYear)) nextYear++;
    if (nextYear > range[1]) break;
    point = zonedInstant(zone, nextYear, 1, 1) - 1;
  }
  return runs;
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

function two(n: number): string {
  return String(n).padStart(2, "0");
}

/** A run as "05 Jan 2026 at 14:30" (":ss" with seconds, " UTC" in UTC). */
export function formatCronRun(instant: number, options: { seconds: boolean; utc: boolean; timeZone?: string }): string {
  const p = zonedParts(options.utc ? "UTC" : (options.timeZone ?? localTimeZone()), instant);
  const time = `${two(p.hour)}:${two(p.minute)}${options.seconds ? `:${two(p.second)}` : ""}`;
  return `${two(p.day)} ${MONTHS[p.month - 1]} ${String(p.year).padStart(4, "0")} at ${time}${options.utc ? " UTC" : ""}`;
}

// ── Conversion ───────────────────────────────────────────────────────────

function readForConversion(text: string, from: CronDialectSetting): NormalisedCron | null {
  const tokens = tokensOf(from.dialect === "aws" ? unwrapAwsCron(text) : text);
  if (from.dialect === "unix" && tokens.length !== 5) return null;
  if (from.dialect === "quartz" && tokens.length !== (from.quartzYear ? 7 : 6)) return null;
  return normaliseCron(tokens, from.dialect);
}

/** The expression rewritten from one dialect to another; the trimmed text when it cannot be read. */
export function convertCronDialect(text: string, from: CronDialectSetting, to: CronDialectSetting): string {
  if (text.trim() === "") return text;
  const f = readForConversion(text, from);
  if (!f) return text.trim();
  if (to.dialect === "unix") {
    return [f.minute, f.hour, f.dom === "?" ? "*" : f.dom, f.month, dowToZeroBased(f.dow)].join(" ");
  }
  let { dom, dow } = f;
  if (dom !== "?" && dow !== "?") {
    if (dow === "*") dow = "?";
    else if (dom === "*") dom = "?";
  }
  if (to.dialect === "aws") return [f.minute, f.hour, dom, f.month, dow, f.year].join(" ");
  return [f.second, f.minute, f.hour, dom, f.month, dow, ...(to.quartzYear ? [f.year] : [])].join(" ");
}

// ── Diagram ──────────────────────────────────────────────────────────────

const LEGENDS = {
  unix: ["minute (0 - 59)", "hour (0 - 23)", "day of the month (1 - 31)", "month (1 - 12)", "day of the week (0 - 7, 0 and 7 = Sunday)"],
  quartz: [
    "second (0 - 59)",
    "minute (0 - 59)",
    "hour (0 - 23)",
    "day of the month (1 - 31, L W ?)",
    "month (1 - 12 or JAN-DEC)",
    "day of the week (1 - 7 or SUN-SAT, ? L #)",
    "year (1970 - 2099)",
  ],
  aws: [
    "minute (0 - 59)",
    "hour (0 - 23)",
    "day of the month (1 - 31, L W ?)",
    "month (1 - 12 or JAN-DEC)",
    "day of the week (1 - 7 or SUN-SAT, ? L #)",
    "year (1970 - 2199)",
  ],
} as const;

/** The explanation title of a dialect ("CRON Format Explanation (Unix / Linux):"). */
export function explanationTitle(dialect: CronDialect, quartzYear: boolean): string {
  if (dialect === "unix") return "CRON Format Explanation (Unix / Linux):";
  if (dialect === "aws") return "CRON Format Explanation (Amazon EventBridge):";
  return `CRON Format Explanation (Quartz, ${quartzYear ? 7 : 6} fields):`;
}

/**
 * The field diagram: a title, an empty line, one line per field pointing at
 * its first character with its legend, a line of "│" and the expression.
 * `width` is how far the "─" run reaches (at least past the pointer).
 */
export function diagramText(tokens: readonly string[], dialect: CronDialect, width?: number): string {
  const legends = dialect === "aws" ? LEGENDS.aws : dialect === "unix" ? LEGENDS.unix : LEGENDS.quartz.slice(0, Math.max(6, tokens.length));
  const starts: number[] = [];
  let at = 0;
  for (const t of tokens) {
    starts.push(at);
    at += t.length + 1;
  }
  const last = starts[starts.length - 1] ?? 0;
  const reach = width ?? last + 12;
  const lines = [explanationTitle(dialect, tokens.length === 7), ""];
  tokens.forEach((_t, i) => {
    const chars: string[] = Array.from({ length: starts[i]! }, () => " ");
    for (let j = 0; j < i; j++) chars[starts[j]!] = "│";
    chars.push("┌");
    while (chars.length < reach) chars.push("─");
    lines.push(`${chars.join("")} ${legends[i] ?? ""}`);
  });
  const bars: string[] = Array.from({ length: last + 1 }, () => " ");
  for (const s of starts) bars[s] = "│";
  lines.push(bars.join(""));
  lines.push(tokens.join(" "));
  return lines.join("\n");
}

/** The text diagram of an expression's tokens in its dialect. */
export function cronScheduleDiagram(tokens: readonly string[], dialect: CronDialect): string {
  return diagramText(tokens, dialect);
}
