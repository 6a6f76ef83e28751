// YAML reading with the core schema plus the short-form intrinsic-function
// tags of CloudFormation templates, and YAML writing in one uniform layout.
import { Document, isAlias, isMap, isScalar, isSeq, parseDocument, Scalar, type Node, type ToStringOptions } from "yaml";
import { bytesToBase64 } from "../../../common/base64Codec";
import { quoteRetypedStrings, yamlWriterTags, type QuoteStyle } from "./yamlPlainTypes";

const LONG_NAMES: Readonly<Record<string, string>> = Object.fromEntries([
  ...["Base64", "Cidr", "FindInMap", "GetAtt", "GetAZs", "ImportValue", "Join", "Select", "Split", "Sub", "Transform"].map((n) => [`!${n}`, `Fn::${n}`]),
  ["!Ref", "Ref"],
  ["!Condition", "Condition"],
  ...["And", "Equals", "If", "Not", "Or"].map((n) => [`!${n}`, `Fn::${n}`]),
  ...["Contains", "EachMemberEquals", "EachMemberIn", "RefAll", "ValueOf", "ValueOfAll"].map((n) => [`!${n}`, `Fn::${n}`]),
]);

function member(key: string, value: unknown): Record<string, unknown> {
  const obj: Record<string, unknown> = {};
  Object.defineProperty(obj, key, { value, enumerable: true, writable: true, configurable: true });
  return obj;
}

interface ReadOptions {
  /** For JSON: `!!binary` data as its Base64 text, and numbers as written (see `JsonNumberText`). */
  forJson: boolean;
}

const AS_WRITTEN: ReadOptions = { forJson: false };

/**
 * A number kept as the document writes it, for JSON text: a number such as
 * 12345678901234567890 has no exact double, so its digits go out as they
 * stand instead of the double's.
 */
export class JsonNumberText {
  constructor(readonly text: string) {}
}

const JSON_NUMBER = /^-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][-+]?\d+)?$/;

/** A number scalar's value for JSON: its own text where that is JSON and the double would change it. */
function jsonNumber(node: Scalar<number>): unknown {
  const source = (node as { source?: unknown }).source;
  if (typeof source !== "string" || !JSON_NUMBER.test(source) || !Number.isFinite(node.value)) return node.value;
  return String(node.value) === source ? node.value : new JsonNumberText(source);
}

function toValue(node: unknown, doc: Document, depth = 0, options: ReadOptions = AS_WRITTEN): unknown {
  if (depth > 10_000) throw new Error("The document nests too deeply");
  if (isAlias(node)) {
    const target = node.resolve(doc);
    if (target === undefined)
      throw new Error(`The alias *${node.source} names no anchor set before it: set &${node.source} on a value above it, or write the value out.`);
    return toValue(target, doc, depth + 1, options);
  }
  let value: unknown;
  if (isMap(node)) {
    // "<<" is an ordinary key: the schema has no merge keys.
    const obj: Record<string, unknown> = {};
    for (const pair of node.items) {
      const k = toValue(pair.key, doc, depth + 1, options);
      const key = k === null || k === undefined ? "" : typeof k === "object" ? JSON.stringify(k) : String(k as string);
      Object.defineProperty(obj, key, { value: toValue(pair.value, doc, depth + 1, options), enumerable: true, writable: true, configurable: true });
    }
    value = obj;
  } else if (isSeq(node)) value = node.items.map((item) => toValue(item, doc, depth + 1, options));
  else if (isScalar(node)) {
    if (options.forJson && node.value instanceof Uint8Array) value = bytesToBase64(node.value);
    else if (options.forJson && typeof node.value === "number") value = jsonNumber(node as Scalar<number>);
    else value = node.value ?? null;
  } else value = node ?? null;
  const tag = (node as Node | null)?.tag;
  const long = tag ? LONG_NAMES[tag] : undefined;
  if (!long) return value;
  if (tag === "!GetAtt" && isScalar(node) && typeof value === "string") {
    const dot = value.indexOf(".");
    // A resource name without an attribute names nothing to read.
    return member(long, dot === -1 ? null : [value.slice(0, dot), value.slice(dot + 1)]);
  }
  return member(long, value);
}

function readDocument(text: string): Document {
  const doc = parseDocument(text, { schema: "core", merge: false, uniqueKeys: false, prettyErrors: true });
  const error = doc.errors[0];
  if (error?.code === "MULTIPLE_DOCS") throw new Error("The YAML holds more than one document (separated by ---): convert one document at a time.");
  if (error) throw new Error(error.message);
  return doc;
}

/** Reads one YAML document as it is written; a read error throws with the reader's message, a second document with our own. */
export function readCloudFormationYaml(text: string): unknown {
  const doc = readDocument(text);
  return toValue(doc.contents, doc);
}

/**
 * Reads one YAML document for JSON: `!!binary` data as Base64 text, and a
 * number whose double would change its digits as a `JsonNumberText`.
 */
export function readYamlForJson(text: string): unknown {
  const doc = readDocument(text);
  return toValue(doc.contents, doc, 0, { forJson: true });
}

/**
 * JSON text of a value read by `readYamlForJson`, laid out as
 * `JSON.stringify(value, null, indent)` lays it out, with each
 * `JsonNumberText` written as its digits.
 */
export function jsonTextOf(value: unknown, indent = 2): string {
  const pad = " ".repeat(indent);
  let out = "";
  const write = (v: unknown, at: string): void => {
    if (v instanceof JsonNumberText) {
      out += v.text;
    } else if (Array.isArray(v)) {
      if (v.length === 0) {
        out += "[]";
        return;
      }
      const inner = at + pad;
      out += "[";
      v.forEach((item, i) => {
        out += (i ? ",\n" : "\n") + inner;
        write(item === undefined ? null : item, inner);
      });
      out += "\n" + at + "]";
    } else if (v !== null && typeof v === "object") {
      const keys = Object.keys(v).filter((k) => (v as Record<string, unknown>)[k] !== undefined);
      if (keys.length === 0) {
        out += "{}";
        return;
      }
      const inner = at + pad;
      out += "{";
      keys.forEach((k, i) => {
        out += (i ? ",\n" : "\n") + inner + JSON.stringify(k) + ": ";
        write((v as Record<string, unknown>)[k], inner);
      });
      out += "\n" + at + "}";
    } else {
      out += JSON.stringify(v) ?? "null";
    }
  };
  write(value, "");
  return out;
}

export type YamlQuoting = "preserve" | "single" | "double";

export function readQuoting(value: unknown): YamlQuoting {
  return value === "single" || value === "double" ? value : "preserve";
}

const LAYOUT = { indent: 2, lineWidth: 0, minContentWidth: 0 } as const;

// Strings that a YAML 1.1 or 1.2 reader would read as another type in plain
// form are quoted, whatever the mode, and floats and awkward characters are
// written as every reader reads them, so every reader gets the same values back.
function write(value: unknown, style: QuoteStyle, options: ToStringOptions): string {
  const doc = new Document(value, { aliasDuplicateObjects: false, customTags: yamlWriterTags });
  quoteRetypedStrings(doc, style);
  return doc.toString({ ...LAYOUT, ...options });
}

/** The formatter's YAML: "preserve" quotes only what needs it (double quotes); the others quote every string value. */
export function writeYaml(value: unknown, quoting: YamlQuoting): string {
  if (quoting === "preserve") return write(value, Scalar.QUOTE_DOUBLE, { blockQuote: "literal" });
  return write(value, quoting === "single" ? Scalar.QUOTE_SINGLE : Scalar.QUOTE_DOUBLE, {
    defaultStringType: quoting === "single" ? "QUOTE_SINGLE" : "QUOTE_DOUBLE",
    defaultKeyType: "PLAIN",
    singleQuote: quoting === "single",
  });
}

/** The converter's YAML: strings quoted only when they need it, with single quotes. */
export function writeYamlForConverter(value: unknown): string {
  return write(value, Scalar.QUOTE_SINGLE, { blockQuote: "literal", singleQuote: true });
}
