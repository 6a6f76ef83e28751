// YAML reading with the core schema plus the short-form intrinsic-function
// tags of CloudFormation templates, and YAML writing in one uniform layout.
import { Document, isAlias, isMap, isScalar, isSeq, parseDocument, Scalar, type Node, type ToStringOptions } from "yaml";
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

function toValue(node: unknown, doc: Document, depth = 0): unknown {
  if (depth > 10_000) throw new Error("The document nests too deeply");
  if (isAlias(node)) return toValue(node.resolve(doc), doc, depth + 1);
  let value: unknown;
  if (isMap(node)) {
    const obj: Record<string, unknown> = {};
    for (const pair of node.items) {
      const k = toValue(pair.key, doc, depth + 1);
      const key = k === null || k === undefined ? "" : typeof k === "object" ? JSON.stringify(k) : String(k as string);
      Object.defineProperty(obj, key, { value: toValue(pair.value, doc, depth + 1), enumerable: true, writable: true, configurable: true });
    }
    value = obj;
  } else if (isSeq(node)) value = node.items.map((item) => toValue(item, doc, depth + 1));
  else if (isScalar(node)) value = node.value ?? null;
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

/** Reads one YAML document; a read error (or a second document) throws with the reader's message. */
export function readCloudFormationYaml(text: string): unknown {
  const doc = parseDocument(text, { schema: "core", merge: false, uniqueKeys: false, prettyErrors: true });
  if (doc.errors.length > 0) throw new Error(doc.errors[0]!.message);
  return toValue(doc.contents, doc);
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
