// A JSON5 reader that keeps the document as written: members in document
// order (integer-like keys, duplicates and "__proto__" included) and
// integers beyond 2^53 in their digits. The text must already have been
// accepted by the JSON5 reader; each scalar is decoded by that reader too.
import JSON5 from "json5";

export type Json5Node =
  | { kind: "string"; value: string }
  | { kind: "number"; raw: string; value: number }
  | { kind: "literal"; value: boolean | null }
  | { kind: "object"; members: { key: string; value: Json5Node }[] }
  | { kind: "array"; items: Json5Node[] };

const DELIMITERS = new Set([",", ":", "[", "]", "{", "}", "/", '"', "'"]);

function isSpace(ch: string): boolean {
  return /\s|\uFEFF/.test(ch);
}

class Reader {
  i = 0;
  constructor(private text: string) {}

  skip(): void {
    const t = this.text;
    for (;;) {
      while (this.i < t.length && isSpace(t[this.i]!)) this.i++;
      if (t.startsWith("//", this.i)) {
        const end = t.slice(this.i).search(/[\n\r\u2028\u2029]/);
        this.i = end === -1 ? t.length : this.i + end;
      } else if (t.startsWith("/*", this.i)) {
        const end = t.indexOf("*/", this.i + 2);
        this.i = end === -1 ? t.length : end + 2;
      } else return;
    }
  }

  peek(): string {
    this.skip();
    return this.text[this.i] ?? "";
  }

  /** The raw text of a string, number, literal or identifier token. */
  token(): string {
    const t = this.text;
    const start = this.i;
    const quote = t[start];
    if (quote === '"' || quote === "'") {
      let j = start + 1;
      while (j < t.length && t[j] !== quote) j += t[j] === "\\" ? 2 : 1;
      this.i = j + 1;
    } else {
      let j = start;
      while (j < t.length && !DELIMITERS.has(t[j]!) && !isSpace(t[j]!)) j++;
      this.i = j;
    }
    return t.slice(start, this.i);
  }

  key(): string {
    const raw = this.token();
    if (raw.startsWith('"') || raw.startsWith("'")) return JSON5.parse<string>(raw);
    if (!raw.includes("\\")) return raw;
    // An identifier with Unicode escapes: let the reader spell it out.
    return Object.keys(JSON5.parse<Record<string, unknown>>(`{${raw}:0}`))[0]!;
  }

  value(): Json5Node {
    const ch = this.peek();
    if (ch === "{") {
      this.i++;
      const members: { key: string; value: Json5Node }[] = [];
      while (this.peek() !== "}") {
        const key = this.key();
        this.peek();
        this.i++; // the colon
        members.push({ key, value: this.value() });
        if (this.peek() === ",") this.i++;
      }
      this.i++;
      return { kind: "object", members };
    }
    if (ch === "[") {
      this.i++;
      const items: Json5Node[] = [];
      while (this.peek() !== "]") {
        items.push(this.value());
        if (this.peek() === ",") this.i++;
      }
      this.i++;
      return { kind: "array", items };
    }
    const raw = this.token();
    const value = JSON5.parse<unknown>(raw);
    if (typeof value === "string") return { kind: "string", value };
    if (typeof value === "number") return { kind: "number", raw, value };
    return { kind: "literal", value: value as boolean | null };
  }
}

/** Reads text the JSON5 reader accepts into an order-keeping tree. */
export function readJson5Document(text: string): Json5Node {
  JSON5.parse(text); // errors come from the reader itself, with their positions
  return new Reader(text).value();
}

const collator = new Intl.Collator(undefined);

export function sortJson5Keys(node: Json5Node): Json5Node {
  if (node.kind === "array") return { kind: "array", items: node.items.map(sortJson5Keys) };
  if (node.kind !== "object") return node;
  const members = node.members.map((m) => ({ key: m.key, value: sortJson5Keys(m.value) }));
  members.sort((a, b) => collator.compare(a.key, b.key));
  return { kind: "object", members };
}

const IDENTIFIER = /^[A-Za-z_$][A-Za-z0-9_$]*$/;
const BIG_INTEGER = /^[+-]?\d+$/;

export function json5String(s: string): string {
  const singles = (s.match(/'/g) ?? []).length;
  const doubles = (s.match(/"/g) ?? []).length;
  const quote = singles > doubles ? '"' : "'";
  let out = quote;
  for (const ch of s) {
    if (ch === quote) out += `\\${ch}`;
    else if (ch === "\\") out += "\\\\";
    else if (ch === "\n") out += "\\n";
    else if (ch === "\r") out += "\\r";
    else if (ch === "\t") out += "\\t";
    else if (ch === "\b") out += "\\b";
    else if (ch === "\f") out += "\\f";
    else if (ch === "\u2028" || ch === "\u2029") out += `\\u${ch.charCodeAt(0).toString(16)}`;
    else if (ch < " ") out += `\\x${ch.charCodeAt(0).toString(16).padStart(2, "0")}`;
    else out += ch;
  }
  return out + quote;
}

function numberText(node: { raw: string; value: number }): string {
  const v = node.value;
  if (Number.isNaN(v)) return "NaN";
  if (v === Infinity) return "Infinity";
  if (v === -Infinity) return "-Infinity";
  // Integers past what a double holds exactly keep their digits.
  if (!Number.isSafeInteger(v) && BIG_INTEGER.test(node.raw)) return node.raw.replace(/^\+/, "");
  return String(v);
}

/** JSON5 text: bare identifier keys, the quote the string needs least, a comma after every indented member. */
export function writeJson5Document(node: Json5Node, indent: string): string {
  const nl = indent === "" ? "" : "\n";
  const trail = indent === "" ? "" : ",";
  const sep = indent === "" ? ":" : ": ";
  const write = (n: Json5Node, pad: string): string => {
    switch (n.kind) {
      case "string":
        return json5String(n.value);
      case "number":
        return numberText(n);
      case "literal":
        return String(n.value);
      case "array": {
        if (n.items.length === 0) return "[]";
        const inner = pad + indent;
        return `[${nl}${n.items.map((x) => inner + write(x, inner)).join(`,${nl}`)}${trail}${nl}${pad}]`;
      }
      case "object": {
        if (n.members.length === 0) return "{}";
        const inner = pad + indent;
        const members = n.members.map((m) => `${inner}${IDENTIFIER.test(m.key) ? m.key : json5String(m.key)}${sep}${write(m.value, inner)}`);
        return `{${nl}${members.join(`,${nl}`)}${trail}${nl}${pad}}`;
      }
    }
  };
  return write(node, "");
}
