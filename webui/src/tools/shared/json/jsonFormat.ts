// Checking and formatting of JSON, JSONC and JSON5 text: the same code runs
// in the formatter's worker and, without a worker, on the window's thread.
import JSON5 from "json5";
import { parse as parseJsonc, printParseErrorCode, type ParseError } from "jsonc-parser";
import { readJson5Document, sortJson5Keys, writeJson5Document } from "./json5Document";
import { documentValue, layoutStrictJson, readJsonDocument, sortDocumentKeys, writeJsonDocument } from "./jsonDocument";

export type JsonDialect = "json" | "jsonc" | "json5";

export function readDialect(value: unknown): JsonDialect {
  return value === "jsonc" || value === "json5" ? value : "json";
}

export interface ParseProblem {
  message: string;
  code?: string;
  pos?: number;
  length: number;
  line?: number;
  column?: number;
  context?: string;
  pointer?: string;
}

export interface FormatRequest {
  id: number;
  input: string;
  format: JsonDialect;
  indentSize: string | number;
  keepComments: boolean;
  sortKeys: boolean;
  autocorrect?: boolean;
}

export interface FormatSuccess {
  id: number;
  ok: true;
  formatted: string;
  format: JsonDialect;
  durationMs: number;
  stats: { inputChars: number; outputChars: number };
  corrected?: { input: string; problems: number; first: ParseProblem };
}

export interface FormatFailure {
  id: number;
  ok: false;
  error: string;
  code?: string;
  pos?: number;
  length?: number;
  line?: number;
  column?: number;
  context?: string;
  pointer?: string;
  errors: ParseProblem[];
  totalErrorCount: number;
  durationMs: number;
}

export type FormatReply = FormatSuccess | FormatFailure;

/** What formatting gives before the worker adds the request's id and timing. */
export type FormatOutcome = { ok: true; formatted: string } | { ok: false; problems: ParseProblem[]; total: number };

const DESCRIPTIONS: Readonly<Record<string, string>> = {
  InvalidSymbol: "Unexpected character or symbol",
  InvalidNumberFormat: "Invalid number format",
  PropertyNameExpected: "Expected a property name (double-quoted string)",
  ValueExpected: "Expected a value",
  ColonExpected: "Expected ':' after property name",
  CommaExpected: "Expected ',' between properties or array elements",
  CloseBraceExpected: "Expected '}' to close object",
  CloseBracketExpected: "Expected ']' to close array",
  EndOfFileExpected: "Unexpected content after end of JSON",
  InvalidCommentToken: "Invalid comment",
  UnexpectedEndOfComment: "Unterminated comment",
  UnexpectedEndOfString: "Unterminated string",
  UnexpectedEndOfNumber: "Invalid or incomplete number",
  InvalidUnicode: "Invalid Unicode escape in string",
  InvalidEscapeCharacter: "Invalid escape sequence in string",
  InvalidCharacter: "Invalid character in string",
};

export const MAX_SHOWN_PROBLEMS = 5;
/** Past this many characters strict JSON is first tried with the built-in reader. */
const NATIVE_FIRST_CHARS = 1_000_000;

/** "tab" is one tab; a number or decimal text that many spaces; anything else none. */
export function indentText(indentSize: unknown): string {
  if (indentSize === "tab") return "\t";
  const n = typeof indentSize === "number" ? indentSize : typeof indentSize === "string" && /^\s*\d+\s*$/.test(indentSize) ? Number(indentSize) : 0;
  return Number.isFinite(n) && n > 0 ? " ".repeat(Math.min(n, 16)) : "";
}

/** Line (1-based), column (1-based, in characters), the line's text and a caret under the column. */
export function locate(text: string, pos: number): { line: number; column: number; context: string; pointer: string } {
  const at = Math.max(0, Math.min(pos, text.length));
  let line = 1;
  let lineStart = 0;
  for (let i = text.indexOf("\n"); i !== -1 && i < at; i = text.indexOf("\n", i + 1)) {
    line++;
    lineStart = i + 1;
  }
  const end = text.indexOf("\n", lineStart);
  const context = text.slice(lineStart, end === -1 ? text.length : end).replace(/\r$/, "");
  const column = at - lineStart + 1;
  return { line, column, context, pointer: `${" ".repeat(column - 1)}^` };
}

export function problemsFromParseErrors(text: string, errors: readonly ParseError[]): ParseProblem[] {
  const seen = new Set<string>();
  const problems: ParseProblem[] = [];
  for (const e of errors) {
    const code = printParseErrorCode(e.error);
    const id = `${e.offset}|${code}`;
    if (seen.has(id)) continue;
    seen.add(id);
    problems.push({
      message: `${code}: ${DESCRIPTIONS[code] ?? "JSON syntax error"}`,
      code,
      pos: e.offset,
      length: Math.max(1, e.length),
      ...locate(text, e.offset),
    });
  }
  return problems;
}

/** One problem from an exception: its own fields, else what its message says. */
export function problemFromException(text: string, error: unknown): ParseProblem {
  const e = (typeof error === "object" && error !== null ? error : {}) as Record<string, unknown>;
  let message = error instanceof Error ? error.message : String(error);
  message = message.replace(/ while parsing[\s\S]*$/, "");
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
  let line = num(e.lineNumber) ?? num(e.line);
  let column = num(e.columnNumber) ?? num(e.column);
  let pos = num(e.pos) ?? num(e.position) ?? num(e.offset);
  const code = typeof e.code === "string" ? e.code : undefined;
  if (line === undefined) {
    const m = /at (\d+):(\d+)/i.exec(message) ?? /line (\d+),? column (\d+)/i.exec(message);
    if (m) {
      line = Number(m[1]);
      column = Number(m[2]);
    }
  }
  if (pos === undefined) {
    const m = /position (\d+)/i.exec(message);
    if (m) pos = Number(m[1]);
  }
  const problem: ParseProblem = { message, length: Math.max(1, num(e.length) ?? 1) };
  if (code) problem.code = code;
  if (line !== undefined) {
    const lines = text.split("\n");
    const context = (lines[line - 1] ?? "").replace(/\r$/, "");
    problem.line = line;
    problem.context = context;
    if (column !== undefined) {
      problem.column = column;
      problem.pointer = `${" ".repeat(Math.max(0, column - 1))}^`;
    }
    if (pos === undefined && column !== undefined) {
      pos = lines.slice(0, line - 1).reduce((n, l) => n + l.length + 1, 0) + column - 1;
    }
  } else if (pos !== undefined) {
    Object.assign(problem, locate(text, pos));
  }
  if (pos !== undefined) problem.pos = pos;
  return problem;
}

const collator = new Intl.Collator(undefined);

/** Objects at every depth get their keys in alphabetical order; arrays keep theirs. */
export function sortValueKeys(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(sortValueKeys);
  if (value !== null && typeof value === "object") {
    const sorted: Record<string, unknown> = {};
    for (const key of Object.keys(value).sort((a, b) => collator.compare(a, b))) {
      // defineProperty keeps a "__proto__" key as an ordinary member.
      Object.defineProperty(sorted, key, {
        value: sortValueKeys((value as Record<string, unknown>)[key]),
        enumerable: true,
        writable: true,
        configurable: true,
      });
    }
    return sorted;
  }
  return value;
}

/** Reads JSON5 keeping a "__proto__" key as an ordinary member. */
export function parseJson5(text: string): unknown {
  return JSON5.parse(text, function (this: Record<string, unknown>, key, value: unknown) {
    if (key === "__proto__") Object.defineProperty(this, key, { value, enumerable: true, writable: true, configurable: true });
    return value;
  });
}

/** Parses with the JSONC parser by the dialect's rules; problems as the formatter lists them. */
export function checkJsonc(text: string, dialect: "json" | "jsonc"): { value: unknown; problems: ParseProblem[] } {
  const errors: ParseError[] = [];
  const strict = dialect === "json";
  const value: unknown = parseJsonc(text, errors, { disallowComments: strict, allowTrailingComma: !strict, allowEmptyContent: false });
  return { value, problems: problemsFromParseErrors(text, errors) };
}

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

/** No unpaired surrogate: the fast layout decodes UTF-16, which would replace one. */
function wellFormed(text: string): boolean {
  return !LONE_SURROGATE.test(text);
}

function strictJsonReads(text: string): boolean {
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
}

/** Formats the input by its dialect; the caller adds id and timing. */
export function formatJsonText(input: unknown, dialect: JsonDialect, indentSize: unknown, keepComments: boolean, sortKeys: boolean): FormatOutcome {
  const text = input === null || input === undefined ? "" : typeof input === "string" ? input : String(input as string);
  const indent = indentText(indentSize);
  if (text.trim() === "") return { ok: true, formatted: "" };
  try {
    if (dialect === "json5") {
      const doc = readJson5Document(text);
      return { ok: true, formatted: writeJson5Document(sortKeys ? sortJson5Keys(doc) : doc, indent) };
    }
    // Big strict documents: the built-in reader answers "is it valid" fastest;
    // the layout is still written from the text so nothing is lost.
    const strictOk = text.length > NATIVE_FIRST_CHARS && strictJsonReads(text);
    if (!strictOk) {
      const { problems } = checkJsonc(text, dialect);
      if (problems.length > 0) return { ok: false, problems: problems.slice(0, MAX_SHOWN_PROBLEMS), total: problems.length };
    }
    // Strict JSON without sorting needs no tree: copy it into its new layout.
    if (dialect === "json" && !sortKeys && wellFormed(text)) return { ok: true, formatted: layoutStrictJson(text, indent) };
    let doc = readJsonDocument(text);
    if (sortKeys && doc.root) doc = { ...doc, root: sortDocumentKeys(doc.root) };
    return { ok: true, formatted: writeJsonDocument(doc, indent, keepComments && dialect === "jsonc") };
  } catch (error) {
    return { ok: false, problems: [problemFromException(text, error)], total: 1 };
  }
}

export function failureReply(id: number, problems: ParseProblem[], total: number, durationMs: number): FormatFailure {
  const first = problems[0] ?? { message: "JSON syntax error", length: 1 };
  return {
    id,
    ok: false,
    error: first.message,
    code: first.code,
    pos: first.pos,
    length: first.length,
    line: first.line,
    column: first.column,
    context: first.context,
    pointer: first.pointer,
    errors: problems.slice(0, MAX_SHOWN_PROBLEMS),
    totalErrorCount: total,
    durationMs,
  };
}

/** The parsed document for the Gron and JSONPath panes, or undefined when it does not read. */
export function parseForQuery(text: string, dialect: JsonDialect, sortKeys: boolean): { value: unknown } | undefined {
  try {
    let value: unknown;
    if (dialect === "json5") value = parseJson5(text);
    else {
      if (checkJsonc(text, dialect).problems.length > 0) return undefined;
      const root = readJsonDocument(text).root;
      value = root ? documentValue(root) : undefined;
    }
    return { value: sortKeys ? sortValueKeys(value) : value };
  } catch {
    return undefined;
  }
}
