import { invoke } from "./invoke";

export enum LogLevel {
  Trace = 1,
  Debug = 2,
  Info = 3,
  Warn = 4,
  Error = 5,
}

export interface LogOptions {
  file?: string;
  line?: number;
  keyValues?: Record<string, string | undefined>;
}

/**
 * The caller's function and source position, from a stack trace: the first
 * frame outside this module. Chromium writes "at fn (url:line:col)", WebKit
 * "fn@url:line:col".
 */
export function callerLocation(stack: string | undefined): string | undefined {
  if (!stack) return undefined;
  const frames = stack
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line && line !== "Error" && !line.startsWith("Error:"));
  const outside = frames.find((frame) => !/\blog\.(ts|js)\b|\/log-[\w-]+\.js/.test(frame) && !/\b(logRecord|callerLocation)\b/.test(frame));
  if (!outside) return undefined;
  const chromium = /^at (?:(.+?) \()?(.+?):(\d+):(\d+)\)?$/.exec(outside);
  if (chromium) return `${chromium[1] ?? "<anonymous>"}@${chromium[2]}:${chromium[3]}:${chromium[4]}`;
  return outside;
}

async function logRecord(level: LogLevel, message: string, options?: LogOptions): Promise<void> {
  const location = callerLocation(new Error().stack);
  const keyValues = options?.keyValues ? Object.fromEntries(Object.entries(options.keyValues).filter(([, v]) => v !== undefined)) : undefined;
  await invoke("plugin:log|log", {
    level,
    message,
    location,
    file: options?.file,
    line: options?.line,
    keyValues,
  });
}

/** Records go to the back end's log; only Info and above are kept there. */
export const error = (message: string, options?: LogOptions) => logRecord(LogLevel.Error, message, options);
export const warn = (message: string, options?: LogOptions) => logRecord(LogLevel.Warn, message, options);
export const info = (message: string, options?: LogOptions) => logRecord(LogLevel.Info, message, options);
export const debug = (message: string, options?: LogOptions) => logRecord(LogLevel.Debug, message, options);
