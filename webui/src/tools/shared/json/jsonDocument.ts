// A lossless reader and writer of JSON and JSON-with-comments text. The
// reader keeps every scalar exactly as written (big integers, escapes,
// number spelling), every member in document order (integer-like keys,
// duplicates and "__proto__" included) and the comments next to the member
// they belong to. The text must already have passed the JSONC parser's
// checks: the reader trusts its structure.
import { createScanner, type JSONScanner } from "jsonc-parser";

// The scanner's token kinds (a const enum of the library, so spelled out here).
const T = {
  OpenBrace: 1,
  CloseBrace: 2,
  OpenBracket: 3,
  CloseBracket: 4,
  Comma: 5,
  Colon: 6,
  LineComment: 12,
  BlockComment: 13,
  LineBreak: 14,
  Trivia: 15,
  EOF: 17,
} as const;

export interface JsonComment {
  text: string;
  /** A line break stood between the previous token and this comment. */
  ownLine: boolean;
}

export type JsonNode =
  { kind: "scalar"; raw: string } | { kind: "object"; members: JsonMember[]; tail: JsonComment[] } | { kind: "array"; items: JsonItem[]; tail: JsonComment[] };

export interface JsonItem {
  value: JsonNode;
  before: JsonComment[];
  after: JsonComment[];
}

export interface JsonMember extends JsonItem {
  key: string;
  rawKey: string;
}

export interface JsonDocument {
  root: JsonNode | null;
  leading: JsonComment[];
  trailing: JsonComment[];
}

// Shared by every member without comments; never changed.
const NO_COMMENTS: JsonComment[] = [];

class Reader {
  private scanner: JSONScanner;
  private comments: JsonComment[] = [];
  private token = 0;

  constructor(private text: string) {
    this.scanner = createScanner(text, false);
    this.next();
  }

  next(): void {
    let lineBreak = false;
    for (;;) {
      const kind: number = this.scanner.scan();
      if (kind === T.LineBreak) lineBreak = true;
      else if (kind === T.Trivia) continue;
      else if (kind === T.LineComment || kind === T.BlockComment) {
        this.comments.push({ text: this.raw(), ownLine: lineBreak });
        lineBreak = false;
      } else {
        this.token = kind;
        return;
      }
    }
  }

  at(kind: number): boolean {
    return this.token === kind;
  }

  raw(): string {
    const start = this.scanner.getTokenOffset();
    return this.text.slice(start, start + this.scanner.getTokenLength());
  }

  value(): string {
    return this.scanner.getTokenValue();
  }

  takeAll(): JsonComment[] {
    if (this.comments.length === 0) return NO_COMMENTS;
    const all = this.comments;
    this.comments = [];
    return all;
  }

  /** The comments that stand on the same line as the token before them. */
  takeSameLine(): JsonComment[] {
    if (this.comments.length === 0) return NO_COMMENTS;
    let n = 0;
    while (n < this.comments.length && !this.comments[n]!.ownLine) n++;
    return this.comments.splice(0, n);
  }
}

function readValue(r: Reader): JsonNode {
  if (r.at(T.OpenBrace)) {
    r.next();
    const members: JsonMember[] = [];
    for (;;) {
      if (r.at(T.CloseBrace) || r.at(T.EOF)) {
        const tail = r.takeAll();
        r.next();
        return { kind: "object", members, tail };
      }
      const before = r.takeAll();
      const rawKey = r.raw();
      const key = r.value();
      r.next(); // key
      if (r.at(T.Colon)) r.next();
      const value = readValue(r);
      if (r.at(T.Comma)) r.next();
      members.push({ key, rawKey, value, before, after: r.takeSameLine() });
    }
  }
  if (r.at(T.OpenBracket)) {
    r.next();
    const items: JsonItem[] = [];
    for (;;) {
      if (r.at(T.CloseBracket) || r.at(T.EOF)) {
        const tail = r.takeAll();
        r.next();
        return { kind: "array", items, tail };
      }
      const before = r.takeAll();
      const value = readValue(r);
      if (r.at(T.Comma)) r.next();
      items.push({ value, before, after: r.takeSameLine() });
    }
  }
  const raw = r.raw();
  r.next();
  return { kind: "scalar", raw };
}

/** Reads checked JSON or JSONC text into a syntax tree. */
export function readJsonDocument(text: string): JsonDocument {
  const r = new Reader(text);
  const leading = r.takeAll();
  const root = r.at(T.EOF) ? null : readValue(r);
  return { root, leading, trailing: r.takeAll() };
}

const collator = new Intl.Collator(undefined);

/** Every object at every depth with its members in alphabetical order; arrays keep theirs. */
export function sortDocumentKeys(node: JsonNode): JsonNode {
  if (node.kind === "scalar") return node;
  if (node.kind === "array") return { ...node, items: node.items.map((i) => ({ ...i, value: sortDocumentKeys(i.value) })) };
  const members = node.members.map((m) => ({ ...m, value: sortDocumentKeys(m.value) }));
  members.sort((a, b) => collator.compare(a.key, b.key));
  return { ...node, members };
}

/**
 * Writes the tree at the indent (empty: no white space at all), with the
 * comments when asked and the indent is not empty. No trailing commas.
 */
export function writeJsonDocument(doc: JsonDocument, indent: string, keepComments: boolean): string {
  const comments = keepComments && indent !== "";
  const nl = indent === "" ? "" : "\n";
  const colon = indent === "" ? ":" : ": ";
  // One string grown by concatenation: the engine keeps it as a rope, which
  // is much faster than collecting millions of pieces for a join.
  let out = "";

  const commentLines = (list: JsonComment[], pad: string) => {
    for (const c of list) out += pad + c.text + "\n";
  };

  const write = (node: JsonNode, pad: string) => {
    if (node.kind === "scalar") {
      out += node.raw;
      return;
    }
    const isObject = node.kind === "object";
    const entries: JsonItem[] = isObject ? node.members : node.items;
    const tail = comments ? node.tail : NO_COMMENTS;
    if (entries.length === 0 && tail.length === 0) {
      out += isObject ? "{}" : "[]";
      return;
    }
    const inner = pad + indent;
    out += (isObject ? "{" : "[") + nl;
    const last = entries.length - 1;
    for (let index = 0; index <= last; index++) {
      const entry = entries[index]!;
      if (comments && entry.before.length > 0) commentLines(entry.before, inner);
      out += isObject ? inner + (entry as JsonMember).rawKey + colon : inner;
      write(entry.value, inner);
      if (index < last) out += ",";
      if (comments) for (const c of entry.after) out += " " + c.text;
      out += nl;
    }
    if (tail.length > 0) commentLines(tail, inner);
    out += pad + (isObject ? "}" : "]");
  };

  if (comments) commentLines(doc.leading, "");
  if (doc.root) write(doc.root, "");
  if (comments && doc.trailing.length > 0) out += "\n" + doc.trailing.map((c) => c.text).join("\n");
  return out;
}

/**
 * Lays out text that is known to be strict JSON (no comments, no trailing
 * commas), copying every scalar as written, with the same layout as the tree
 * writer. No tree, no tokenizer and no string building: the characters go
 * into one growing UTF-16 buffer that is decoded once, the fast path for big
 * documents.
 */
export function layoutStrictJson(text: string, indent: string): string {
  const n = text.length;
  let buf = new Uint16Array(Math.max(1024, n * 2));
  let len = 0;
  const room = (extra: number) => {
    if (len + extra <= buf.length) return;
    const bigger = new Uint16Array(Math.max(buf.length * 2, len + extra));
    bigger.set(buf.subarray(0, len));
    buf = bigger;
  };
  const indentCodes = Array.from(indent, (ch) => ch.charCodeAt(0));
  const pretty = indent !== "";
  const newline = (depth: number) => {
    if (!pretty) return;
    room(1 + depth * indentCodes.length);
    buf[len++] = 10;
    for (let d = 0; d < depth; d++) for (const code of indentCodes) buf[len++] = code;
  };
  const copy = (from: number, to: number) => {
    room(to - from);
    for (let k = from; k < to; k++) buf[len++] = text.charCodeAt(k);
  };
  const put = (code: number) => {
    room(2);
    buf[len++] = code;
  };
  let depth = 0;
  let opened = false;
  let i = 0;
  while (i < n) {
    const c = text.charCodeAt(i);
    // blank, tab, line feed, carriage return
    if (c === 32 || c === 9 || c === 10 || c === 13) {
      i++;
      continue;
    }
    if (c === 125 || c === 93) {
      // } ]
      depth--;
      if (!opened) newline(depth);
      put(c);
      opened = false;
      i++;
      continue;
    }
    if (opened) {
      newline(depth);
      opened = false;
    }
    if (c === 123 || c === 91) {
      // { [
      put(c);
      depth++;
      opened = true;
      i++;
    } else if (c === 44) {
      put(44);
      newline(depth);
      i++;
    } else if (c === 58) {
      put(58);
      if (pretty) put(32);
      i++;
    } else if (c === 34) {
      let end = text.indexOf('"', i + 1);
      for (;;) {
        let slashes = 0;
        while (text.charCodeAt(end - 1 - slashes) === 92) slashes++;
        if (slashes % 2 === 0) break;
        end = text.indexOf('"', end + 1);
      }
      copy(i, end + 1);
      i = end + 1;
    } else {
      const start = i;
      while (i < n) {
        const d = text.charCodeAt(i);
        if (d === 44 || d === 93 || d === 125 || d === 58 || d === 32 || d === 9 || d === 10 || d === 13) break;
        i++;
      }
      copy(start, i);
    }
  }
  return new TextDecoder("utf-16le").decode(buf.subarray(0, len));
}

/** The tree's plain value; a "__proto__" key stays an ordinary member, a repeated key keeps its last value. */
export function documentValue(node: JsonNode): unknown {
  if (node.kind === "scalar") return JSON.parse(node.raw) as unknown;
  if (node.kind === "array") return node.items.map((i) => documentValue(i.value));
  const obj: Record<string, unknown> = {};
  for (const m of node.members) Object.defineProperty(obj, m.key, { value: documentValue(m.value), enumerable: true, writable: true, configurable: true });
  return obj;
}
