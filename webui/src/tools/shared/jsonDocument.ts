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
  | { kind: "scalar"; raw: string }
  | { kind: "object"; members: JsonMember[]; tail: JsonComment[] }
  | { kind: "array"; items: JsonItem[]; tail: JsonComment[] };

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
    const all = this.comments;
    this.comments = [];
    return all;
  }

  /** The comments that stand on the same line as the token before them. */
  takeSameLine(): JsonComment[] {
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
  const out: string[] = [];
  const nl = indent === "" ? "" : "\n";
  const colon = indent === "" ? ":" : ": ";

  const commentLines = (list: JsonComment[], pad: string) => {
    if (!comments) return;
    for (const c of list) out.push(pad, c.text, "\n");
  };
  const sameLine = (list: JsonComment[]) => {
    if (!comments) return;
    for (const c of list) out.push(" ", c.text);
  };

  const write = (node: JsonNode, pad: string) => {
    if (node.kind === "scalar") {
      out.push(node.raw);
      return;
    }
    const [open, close] = node.kind === "object" ? ["{", "}"] : ["[", "]"];
    const entries: JsonItem[] = node.kind === "object" ? node.members : node.items;
    const tail = comments ? node.tail : [];
    if (entries.length === 0 && tail.length === 0) {
      out.push(open, close);
      return;
    }
    const inner = pad + indent;
    out.push(open, nl);
    entries.forEach((entry, index) => {
      commentLines(entry.before, inner);
      out.push(inner);
      if (node.kind === "object") out.push((entry as JsonMember).rawKey, colon);
      write(entry.value, inner);
      if (index < entries.length - 1) out.push(",");
      sameLine(entry.after);
      out.push(nl);
    });
    commentLines(tail, inner);
    out.push(pad, close);
  };

  commentLines(doc.leading, "");
  if (doc.root) write(doc.root, "");
  if (comments && doc.trailing.length > 0) {
    out.push("\n");
    doc.trailing.forEach((c, i) => out.push(c.text, i < doc.trailing.length - 1 ? "\n" : ""));
  }
  return out.join("");
}
