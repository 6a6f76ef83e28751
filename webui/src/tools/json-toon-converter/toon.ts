// TOON (Token-Oriented Object Notation): encoder and strict decoder, indent
import { isObject } from "../../common/isObject";
// 2, comma delimiter, no key folding and no path expansion.

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
type JsonObject = { [key: string]: Json };

const INDENT = "  ";

function isPrimitive(v: unknown): v is null | boolean | number | string {
  return v === null || typeof v !== "object";
}

function setMember(obj: JsonObject, key: string, value: Json): void {
  // defineProperty keeps "__proto__" an ordinary member.
  Object.defineProperty(obj, key, { value, enumerable: true, writable: true, configurable: true });
}

function normalize(v: unknown): Json {
  if (typeof v === "number") return Number.isFinite(v) ? (Object.is(v, -0) ? 0 : v) : null;
  if (Array.isArray(v)) return v.map(normalize);
  if (isObject<Json>(v)) {
    const out: JsonObject = {};
    for (const k of Object.keys(v)) setMember(out, k, normalize(v[k]));
    return out;
  }
  return v === undefined ? null : (v as Json);
}

const NUMBER_LIKE = /^-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?$/;
const LEADING_ZERO = /^0\d+$/;
const BARE_KEY = /^[A-Za-z_][A-Za-z0-9_.]*$/;

function quote(s: string): string {
  return `"${s.replace(/\\/g, "\\\\").replace(/"/g, '\\"').replace(/\n/g, "\\n").replace(/\r/g, "\\r").replace(/\t/g, "\\t")}"`;
}

export function isSafeString(s: string): boolean {
  if (s === "" || s !== s.trim()) return false;
  if (s === "true" || s === "false" || s === "null") return false;
  if (NUMBER_LIKE.test(s) || LEADING_ZERO.test(s)) return false;
  if (/[:"\\[\]{}\n\r\t,]/.test(s)) return false;
  return !s.startsWith("-");
}

function primitiveText(v: null | boolean | number | string): string {
  if (v === null) return "null";
  if (typeof v === "boolean") return String(v);
  if (typeof v === "number") return String(v);
  return isSafeString(v) ? v : quote(v);
}

function keyText(k: string): string {
  return BARE_KEY.test(k) ? k : quote(k);
}

function header(key: string | undefined, length: number, fields?: readonly string[]): string {
  return `${key === undefined ? "" : keyText(key)}[${length}]${fields ? `{${fields.map(keyText).join(",")}}` : ""}:`;
}

/** The fields of a table when every item is an object with the first one's keys, all primitive. */
function tableFields(items: readonly Json[]): string[] | null {
  if (items.length === 0 || !items.every(isObject)) return null;
  const first = items[0] as JsonObject;
  const fields = Object.keys(first);
  if (fields.length === 0) return null;
  for (const item of items as JsonObject[]) {
    if (Object.keys(item).length !== fields.length) return null;
    for (const f of fields) if (!Object.prototype.hasOwnProperty.call(item, f) || !isPrimitive(item[f])) return null;
  }
  return fields;
}

const onlyPrimitives = (a: readonly Json[]) => a.every(isPrimitive);

class Encoder {
  lines: string[] = [];

  line(depth: number, text: string) {
    this.lines.push(INDENT.repeat(depth) + text);
  }

  members(obj: JsonObject, depth: number) {
    for (const k of Object.keys(obj)) {
      const v = obj[k]!;
      if (isPrimitive(v)) this.line(depth, `${keyText(k)}: ${primitiveText(v)}`);
      else if (Array.isArray(v)) this.array(k, v, depth);
      else {
        this.line(depth, `${keyText(k)}:`);
        this.members(v, depth + 1);
      }
    }
  }

  array(key: string | undefined, items: Json[], depth: number) {
    if (items.length === 0) {
      this.line(depth, header(key, 0));
      return;
    }
    if (onlyPrimitives(items)) {
      this.line(depth, `${header(key, items.length)} ${items.map((i) => primitiveText(i as string)).join(",")}`);
      return;
    }
    if (items.every((i) => Array.isArray(i) && onlyPrimitives(i))) {
      this.line(depth, header(key, items.length));
      for (const inner of items as Json[][]) this.inlineArrayItem(inner, depth + 1);
      return;
    }
    const fields = tableFields(items);
    if (fields) {
      this.line(depth, header(key, items.length, fields));
      for (const row of items as JsonObject[]) this.line(depth + 1, fields.map((f) => primitiveText(row[f] as string)).join(","));
      return;
    }
    this.line(depth, header(key, items.length));
    for (const item of items) this.listItem(item, depth + 1);
  }

  inlineArrayItem(inner: Json[], depth: number) {
    this.line(
      depth,
      inner.length === 0 ? `- ${header(undefined, 0)}` : `- ${header(undefined, inner.length)} ${inner.map((i) => primitiveText(i as string)).join(",")}`,
    );
  }

  listItem(item: Json, depth: number) {
    if (isPrimitive(item)) {
      this.line(depth, `- ${primitiveText(item)}`);
      return;
    }
    if (Array.isArray(item)) {
      if (onlyPrimitives(item)) this.inlineArrayItem(item, depth);
      else {
        this.line(depth, `- ${header(undefined, item.length)}`);
        for (const i of item) this.listItem(i, depth + 1);
      }
      return;
    }
    const keys = Object.keys(item);
    if (keys.length === 0) {
      this.line(depth, "-");
      return;
    }
    if (keys.length === 1) {
      const only = item[keys[0]!]!;
      const fields = Array.isArray(only) ? tableFields(only) : null;
      if (fields && Array.isArray(only)) {
        this.line(depth, `- ${header(keys[0], only.length, fields)}`);
        for (const row of only as JsonObject[]) this.line(depth + 1, fields.map((f) => primitiveText(row[f] as string)).join(","));
        return;
      }
    }
    this.line(depth, "-");
    this.members(item, depth + 1);
  }
}

/** Writes a JSON value as TOON text. */
export function toonEncode(value: unknown): string {
  const v = normalize(value);
  const e = new Encoder();
  if (isPrimitive(v)) return primitiveText(v);
  if (Array.isArray(v)) e.array(undefined, v, 0);
  else e.members(v, 0);
  return e.lines.join("\n");
}

// ---------------------------------------------------------------- decoding

export interface ToonLine {
  raw: string;
  indent: number;
  content: string;
  depth: number;
  lineNumber: number;
}

export interface ToonHeader {
  key?: string;
  length: number;
  delimiter: "," | "\t" | "|";
  fields?: string[];
  inline?: string;
}

function unescape(body: string): string {
  let out = "";
  for (let i = 0; i < body.length; i++) {
    const c = body[i]!;
    if (c !== "\\") {
      out += c;
      continue;
    }
    if (i + 1 >= body.length) throw new Error("Invalid escape sequence: backslash at end of string");
    const n = body[++i]!;
    if (n === "n") out += "\n";
    else if (n === "t") out += "\t";
    else if (n === "r") out += "\r";
    else if (n === "\\" || n === '"') out += n;
    else throw new Error(`Invalid escape sequence: \\${n}`);
  }
  return out;
}

/** Index of the quote closing the string that opens at `start`, or -1. */
function closingQuote(s: string, start: number): number {
  for (let i = start + 1; i < s.length; i++) {
    if (s[i] === "\\") i++;
    else if (s[i] === '"') return i;
  }
  return -1;
}

/** Index of the first `ch` outside double quotes, or -1. */
function indexOutsideQuotes(s: string, ch: string): number {
  for (let i = 0; i < s.length; i++) {
    if (s[i] === '"') {
      const end = closingQuote(s, i);
      if (end === -1) return -1;
      i = end;
    } else if (s[i] === ch) return i;
  }
  return -1;
}

function splitOutsideQuotes(s: string, delimiter: string): string[] {
  const parts: string[] = [];
  let current = "";
  let quoted = false;
  for (let i = 0; i < s.length; i++) {
    const c = s[i]!;
    if (quoted && c === "\\" && i + 1 < s.length) {
      current += c + s[++i]!;
      continue;
    }
    if (c === '"') quoted = !quoted;
    if (!quoted && c === delimiter) {
      parts.push(current);
      current = "";
    } else current += c;
  }
  parts.push(current);
  return parts;
}

function unquoteKey(k: string): string {
  const t = k.trim();
  if (t.startsWith('"') && t.endsWith('"') && t.length >= 2) return unescape(t.slice(1, -1));
  return t;
}

const DECIMAL = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/;

export function parsePrimitive(token: string): Json {
  const t = token.trim();
  if (t === "") return "";
  if (t.startsWith('"')) {
    const end = closingQuote(t, 0);
    if (end === -1) throw new Error("Unterminated string: missing closing quote");
    if (end !== t.length - 1) throw new Error("Unexpected characters after closing quote");
    return unescape(t.slice(1, end));
  }
  if (t === "true") return true;
  if (t === "false") return false;
  if (t === "null") return null;
  const unsigned = t.replace(/^[+-]/, "");
  if (!/^0[^.]/.test(unsigned) && DECIMAL.test(t)) {
    const n = Number(t);
    if (Number.isFinite(n)) return Object.is(n, -0) ? 0 : n;
  }
  return t;
}

/** Reads an array header, or null when the content is not one. */
export function parseHeader(content: string): ToonHeader | null {
  const text = content.trimStart();
  let keyEnd: number;
  let key: string | undefined;
  if (text.startsWith('"')) {
    const end = closingQuote(text, 0);
    if (end === -1 || text[end + 1] !== "[") return null;
    keyEnd = end + 1;
    key = unescape(text.slice(1, end));
  } else {
    const bracket = indexOutsideQuotes(text, "[");
    const colon = indexOutsideQuotes(text, ":");
    if (bracket === -1 || (colon !== -1 && colon < bracket)) return null;
    keyEnd = bracket;
    const k = text.slice(0, bracket).trim();
    key = k === "" ? undefined : k;
  }
  const close = text.indexOf("]", keyEnd);
  if (close === -1) return null;
  const inside = text.slice(keyEnd + 1, close);
  let rest = text.slice(close + 1);
  let fields: string[] | undefined;
  const delimiter: ToonHeader["delimiter"] = inside.endsWith("\t") ? "\t" : inside.endsWith("|") ? "|" : ",";
  const lengthMatch = /^\d+/.exec(inside);
  if (!lengthMatch) return null;
  if (rest.startsWith("{")) {
    const brace = rest.indexOf("}");
    const colonAt = rest.indexOf(":");
    if (brace === -1 || (colonAt !== -1 && colonAt < brace)) return null;
    fields = splitOutsideQuotes(rest.slice(1, brace), delimiter).map(unquoteKey);
    rest = rest.slice(brace + 1);
  }
  if (!rest.startsWith(":")) return null;
  const inline = rest.slice(1).trim();
  return { ...(key === undefined ? {} : { key }), length: Number(lengthMatch[0]), delimiter, ...(fields ? { fields } : {}), ...(inline ? { inline } : {}) };
}

class Decoder {
  private lines: ToonLine[] = [];
  private blanks: number[] = [];
  private pos = 0;

  constructor(text: string) {
    text.split("\n").forEach((raw, i) => {
      const lineNumber = i + 1;
      const lead = /^[ \t]*/.exec(raw)![0];
      const indent = /^ */.exec(raw)![0].length;
      const content = raw.slice(indent);
      if (content.trim() === "") {
        this.blanks.push(lineNumber);
        return;
      }
      if (lead.includes("\t")) throw new Error(`Line ${lineNumber}: Tabs are not allowed in indentation in strict mode`);
      if (indent % 2 !== 0) throw new Error(`Line ${lineNumber}: Indentation must be exact multiple of 2, but found ${indent} spaces`);
      this.lines.push({ raw, indent, content, depth: indent / 2, lineNumber });
    });
  }

  peek(): ToonLine | undefined {
    return this.lines[this.pos];
  }

  decode(): Json {
    const first = this.peek();
    if (!first) return {};
    if (first.content.startsWith("[") && indexOutsideQuotes(first.content, ":") !== -1) {
      const h = parseHeader(first.content);
      if (h) {
        this.pos++;
        return this.array(h, first);
      }
    }
    if (this.lines.length === 1 && !isMemberLine(first.content)) return parsePrimitive(first.content);
    return this.object(0);
  }

  object(depth: number): JsonObject {
    const obj: JsonObject = {};
    for (let line = this.peek(); line && line.depth === depth; line = this.peek()) {
      this.pos++;
      this.member(obj, line.content, line);
    }
    return obj;
  }

  member(obj: JsonObject, content: string, line: ToonLine) {
    const h = parseHeader(content);
    if (h && h.key !== undefined) {
      setMember(obj, h.key, this.array(h, line));
      return;
    }
    const text = content.trimStart();
    let key: string;
    let value: string;
    if (text.startsWith('"')) {
      const end = closingQuote(text, 0);
      if (end === -1) throw new Error("Unterminated quoted key");
      if (text[end + 1] !== ":") throw new Error("Missing colon after key");
      key = unescape(text.slice(1, end));
      value = text.slice(end + 2).trim();
    } else {
      const colon = text.indexOf(":");
      if (colon === -1) throw new Error("Missing colon after key");
      key = text.slice(0, colon).trim();
      value = text.slice(colon + 1).trim();
    }
    if (value !== "") {
      setMember(obj, key, parsePrimitive(value));
      return;
    }
    const next = this.peek();
    setMember(obj, key, next && next.depth > line.depth ? this.object(next.depth) : {});
  }

  array(h: ToonHeader, line: ToonLine): Json[] {
    const depth = line.depth;
    if (h.inline !== undefined) {
      const values = splitOutsideQuotes(h.inline, h.delimiter).map(parsePrimitive);
      if (values.length !== h.length) throw new Error(`Expected ${h.length} inline array items, but got ${values.length}`);
      return values;
    }
    const items: Json[] = [];
    let firstLine: number | undefined;
    let lastLine: number | undefined;
    if (h.fields) {
      const fields = h.fields;
      for (let next = this.peek(); items.length < h.length && next && next.depth === depth + 1; next = this.peek()) {
        this.pos++;
        firstLine ??= next.lineNumber;
        lastLine = next.lineNumber;
        const values = splitOutsideQuotes(next.content, h.delimiter);
        if (values.length !== fields.length) throw new Error(`Expected ${fields.length} tabular row values, but got ${values.length}`);
        const row: JsonObject = {};
        fields.forEach((f, i) => setMember(row, f, parsePrimitive(values[i]!)));
        items.push(row);
      }
      if (items.length !== h.length) throw new Error(`Expected ${h.length} tabular rows, but got ${items.length}`);
      this.noBlankInside(firstLine, lastLine, "tabular array");
      const extra = this.peek();
      if (extra && extra.depth === depth + 1 && !extra.content.startsWith("- ")) {
        const colon = extra.content.indexOf(":");
        const delim = extra.content.indexOf(h.delimiter);
        if (colon === -1 || (delim !== -1 && delim < colon)) throw new Error(`Expected ${h.length} tabular rows, but found more`);
      }
      return items;
    }
    for (
      let next = this.peek();
      items.length < h.length && next && next.depth === depth + 1 && (next.content === "-" || next.content.startsWith("- "));
      next = this.peek()
    ) {
      firstLine ??= next.lineNumber;
      items.push(this.listItem(next));
      lastLine = this.lines[this.pos - 1]!.lineNumber;
    }
    if (items.length !== h.length) throw new Error(`Expected ${h.length} list array items, but got ${items.length}`);
    this.noBlankInside(firstLine, lastLine, "list array");
    const extra = this.peek();
    if (extra && extra.depth === depth + 1 && extra.content.startsWith("- ")) throw new Error(`Expected ${h.length} list array items, but found more`);
    return items;
  }

  noBlankInside(first: number | undefined, last: number | undefined, kind: string) {
    if (first === undefined || last === undefined) return;
    const blank = this.blanks.find((n) => n > first && n < last);
    if (blank !== undefined) throw new Error(`Line ${blank}: Blank lines inside ${kind} are not allowed in strict mode`);
  }

  /** Members at depth + 1 that are not list items. */
  itemMembers(obj: JsonObject, depth: number) {
    for (let next = this.peek(); next && next.depth === depth + 1 && !next.content.startsWith("- ") && next.content !== "-"; next = this.peek()) {
      this.pos++;
      this.member(obj, next.content, next);
    }
  }

  listItem(line: ToonLine): Json {
    this.pos++;
    if (line.content === "-") {
      const obj: JsonObject = {};
      this.itemMembers(obj, line.depth);
      return obj;
    }
    if (!line.content.startsWith("- ")) throw new Error('Expected list item to start with "- "');
    const rest = line.content.slice(2);
    if (rest.trim() === "") return {};
    const h = parseHeader(rest);
    if (h && h.key === undefined) return this.array(h, line);
    if (indexOutsideQuotes(rest, ":") !== -1) {
      const obj: JsonObject = {};
      this.member(obj, rest, line);
      this.itemMembers(obj, line.depth);
      return obj;
    }
    return parsePrimitive(rest);
  }
}

function isMemberLine(content: string): boolean {
  const t = content.trimStart();
  if (t.startsWith('"')) {
    const end = closingQuote(t, 0);
    return end !== -1 && t.indexOf(":", end) !== -1;
  }
  return t.includes(":");
}

/** Reads strict TOON text into a JSON value. */
export function toonDecode(text: string): unknown {
  return new Decoder(text).decode();
}
