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
  /** Read `<<` keys as YAML 1.1 merge keys, as PyYAML does; a formatter keeps them as they are written. */
  merge: boolean;
  /** Give `!!binary` data as its Base64 text, which JSON can hold. */
  binaryAsBase64: boolean;
}

const AS_WRITTEN: ReadOptions = { merge: false, binaryAsBase64: false };

/** A plain (unquoted) `<<` key: quoted, it is an ordinary key. */
const isMergeKey = (key: unknown) => isScalar(key) && key.value === "<<" && key.type === "PLAIN";

/** The key-value pairs a merge key's value brings: one mapping, or a list of them. */
function mergedPairs(node: unknown, doc: Document, depth: number, options: ReadOptions): [string, unknown][] {
  const sources = isSeq(node) ? node.items : [node];
  const out: [string, unknown][] = [];
  // The first mapping listed wins, so the last is laid down first.
  for (const source of [...sources].reverse()) {
    const value = toValue(source, doc, depth + 1, options);
    if (value === null || typeof value !== "object" || Array.isArray(value)) throw new Error("A merge key (<<) takes a mapping or a list of mappings.");
    out.push(...Object.entries(value));
  }
  return out;
}

function toValue(node: unknown, doc: Document, depth = 0, options: ReadOptions = AS_WRITTEN): unknown {
  if (depth > 10_000) throw new Error("The document nests too deeply");
  if (isAlias(node)) return toValue(node.resolve(doc), doc, depth + 1, options);
  let value: unknown;
  if (isMap(node)) {
    // Merged pairs come first and the mapping's own pairs after, so that its own keys win.
    const merged: [string, unknown][] = [];
    const own: [string, unknown][] = [];
    for (const pair of node.items) {
      if (options.merge && isMergeKey(pair.key)) {
        merged.push(...mergedPairs(pair.value, doc, depth, options));
        continue;
      }
      const k = toValue(pair.key, doc, depth + 1, options);
      const key = k === null || k === undefined ? "" : typeof k === "object" ? JSON.stringify(k) : String(k as string);
      own.push([key, toValue(pair.value, doc, depth + 1, options)]);
    }
    const obj: Record<string, unknown> = {};
    for (const [key, v] of [...merged, ...own]) Object.defineProperty(obj, key, { value: v, enumerable: true, writable: true, configurable: true });
    value = obj;
  } else if (isSeq(node)) value = node.items.map((item) => toValue(item, doc, depth + 1, options));
  else if (isScalar(node)) value = options.binaryAsBase64 && node.value instanceof Uint8Array ? bytesToBase64(node.value) : (node.value ?? null);
  else value = node ?? null;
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

/** Reads one YAML document for JSON: merge keys merged as PyYAML merges them, and `!!binary` data as Base64 text. */
export function readYamlForJson(text: string): unknown {
  const doc = readDocument(text);
  return toValue(doc.contents, doc, 0, { merge: true, binaryAsBase64: true });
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
