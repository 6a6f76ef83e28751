// Whether a YAML reader would take a plain (unquoted) scalar as something
// other than a string. The readers in use disagree: YAML 1.2 readers (core
// and JSON schemas) and YAML 1.1 readers (kubectl, PyYAML and many CI tools)
// each re-type texts that the other keeps as strings, so a string is written
// quoted whenever any of them would re-type its plain form.
import { isMap, isNode, isPair, isScalar, isSeq, Scalar, visit, type Document, type Node, type ScalarTag, type Tags } from "yaml";

export type PlainScalarType = "boolean" | "null" | "number" | "date" | "timestamp" | "merge key" | "value key";

const RULES: readonly (readonly [PlainScalarType, RegExp])[] = [
  ["null", /^(?:~|null)?$/i],
  // 1.1 booleans, in any letter case: some readers fold case.
  ["boolean", /^(?:y|n|yes|no|on|off|true|false)$/i],
  // Decimal (1.1 allows "_"), binary, octal (0o or a leading 0), hexadecimal.
  ["number", /^[-+]?(?:[0-9][0-9_]*|0b[01_]+|0o[0-7_]+|0x[0-9a-f_]+)$/i],
  // Base 60: 1:20 is 80, 1:20.5 is 80.5.
  ["number", /^[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?$/],
  // Floats; a lone "." or "+." is not-a-number to some 1.1 readers.
  ["number", /^[-+]?(?:[0-9][0-9_]*)?\.[0-9_]*(?:e[-+]?[0-9]+)?$/i],
  ["number", /^[-+]?[0-9][0-9_]*e[-+]?[0-9]+$/i],
  ["number", /^(?:[-+]?\.inf|\.nan)$/i],
  ["date", /^[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}$/],
  ["timestamp", /^[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}(?:[Tt]|[ \t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}(?:\.[0-9]*)?(?:[ \t]*(?:Z|[-+][0-9]{1,2}(?::?[0-9]{2})?))?$/],
  ["merge key", /^<<$/],
  ["value key", /^=$/],
];

/** The type some common YAML reader gives the text written as a plain scalar; null when every reader keeps it a string. */
export function plainScalarType(text: string): PlainScalarType | null {
  for (const [type, pattern] of RULES) if (pattern.test(text)) return type;
  return null;
}

/** "a boolean", "null", "a number", …: the type as a message names it. */
export function typeInWords(type: PlainScalarType): string {
  return type === "null" ? "null" : `a ${type}`;
}

/**
 * A number's text with its exponent, if any, in the form that YAML 1.1
 * readers need to take it as a float: a dot in the mantissa and a signed
 * exponent of two digits at least (1.0e-07, 2.5e+21), where JavaScript
 * writes 1e-7 and 2.5e+21. A text without an exponent is returned as it is.
 */
export function exponentForEveryReader(number: string): string {
  const found = /^(-?[0-9]+)(\.[0-9]+)?e([-+]?)([0-9]+)$/i.exec(number);
  if (!found) return number;
  const [, whole, fraction, sign, exponent] = found;
  return `${whole}${fraction ?? ".0"}e${sign || "+"}${exponent!.padStart(2, "0")}`;
}

// Characters a reader would not give back as written in a plain or
// single-quoted scalar, nor in the writer's double quotes, which leave them
// raw: DEL and the C1 controls (refused by YAML 1.1 readers), NEL and the
// line and paragraph separators (line breaks to YAML 1.1, so folded or
// refused), non-characters and lone surrogates.
const RAW_UNSAFE = /[\x7f-\x9f\u2028\u2029\ufeff\ufffe\uffff]|[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;

const ESCAPES: Readonly<Record<string, string>> = {
  "\0": "\\0",
  "\x07": "\\a",
  "\b": "\\b",
  "\t": "\\t",
  "\n": "\\n",
  "\v": "\\v",
  "\f": "\\f",
  "\r": "\\r",
  "\x1b": "\\e",
  '"': '\\"',
  "\\": "\\\\",
  "\x85": "\\N",
  "\u2028": "\\L",
  "\u2029": "\\P",
};

/** The text in double quotes with every character escaped that a reader would not read back as written. */
export function escapedDoubleQuoted(text: string): string {
  const escaped = text.replace(
    // eslint-disable-next-line no-control-regex
    /[\x00-\x1f"\\\x7f-\x9f\u2028\u2029\ufeff\ufffe\uffff]|[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g,
    (ch) => {
      const code = ch.charCodeAt(0);
      return ESCAPES[ch] ?? (code < 0x100 ? `\\x${code.toString(16).padStart(2, "0")}` : `\\u${code.toString(16).padStart(4, "0")}`);
    },
  );
  return `"${escaped}"`;
}

const STR = "tag:yaml.org,2002:str";
const FLOAT = "tag:yaml.org,2002:float";
const NEVER = /$^/;

/**
 * The writers' tags (`customTags` of a document that is written): numbers
 * in exponent form as `floatForEveryReader` writes them, and strings that
 * hold characters a reader would not read back as written in double quotes
 * with those escaped (a tab only where the writer would have left it in a
 * plain scalar, which YAML 1.1 readers refuse). Neither resolves anything
 * when reading: the schema's own tags do.
 */
export function yamlWriterTags(tags: Tags): Tags {
  const core = (name: string, format?: string) =>
    tags.find((t): t is ScalarTag => typeof t === "object" && t.tag === name && t.format === format && "test" in t) ??
    tags.find((t): t is ScalarTag => typeof t === "object" && t.tag === name && t.format === format);
  const str = core(STR);
  const float = core(FLOAT);
  const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
  const floatTag = (format: string | undefined, write: (value: number) => string): ScalarTag => ({
    tag: FLOAT,
    format,
    default: true,
    test: NEVER,
    // Without a format, only the numbers JavaScript writes with an exponent;
    // with one (a number read in exponent form), every number.
    identify: (value) => finite(value) && (format !== undefined || String(value).includes("e")),
    resolve: (text) => Number(text),
    stringify: (item, ctx, onComment, onChompKeep) =>
      finite(item.value) ? exponentForEveryReader(write(item.value)) : (float?.stringify?.(item, ctx, onComment, onChompKeep) ?? String(item.value)),
  });
  const escapedString: ScalarTag = {
    tag: STR,
    default: true,
    test: NEVER,
    identify: (value) => typeof value === "string" && (RAW_UNSAFE.test(value) || value.includes("\t")),
    resolve: (text) => text,
    stringify: (item, ctx, onComment, onChompKeep) => {
      const value = String(item.value);
      if (RAW_UNSAFE.test(value) || !str?.stringify) return escapedDoubleQuoted(value);
      const written = str.stringify(item, ctx, onComment, onChompKeep);
      // A tab reads back as written in quotes and in a block scalar.
      return value.includes("\t") && !/^["'|>]/.test(written) ? escapedDoubleQuoted(value) : written;
    },
  };
  return [floatTag(undefined, String), floatTag("EXP", (value) => value.toExponential()), escapedString, ...tags];
}

export type QuoteStyle = typeof Scalar.QUOTE_DOUBLE | typeof Scalar.QUOTE_SINGLE;

function asNode(doc: Document, value: unknown): Node | null {
  if (value === null || value === undefined) return null;
  return isNode(value) ? value : doc.createNode(value);
}

/**
 * Gives every string key and value of the document that has no style of its
 * own (a node it did not read from text, or one whose value was replaced)
 * the quote style when a reader would re-type its plain form. Scalars read
 * as plain text keep their style: what they were is the writer's choice.
 */
export function quoteRetypedStrings(doc: Document, style: QuoteStyle): void {
  const quote = (node: unknown) => {
    if (isScalar(node) && typeof node.value === "string" && !node.type && plainScalarType(node.value) !== null) node.type = style;
  };
  if (!isNode(doc.contents)) doc.contents = asNode(doc, doc.contents);
  quote(doc.contents);
  visit(doc, {
    Pair(_, pair) {
      // Values set through the document's setters may still be plain JS values.
      if (!isNode(pair.key)) pair.key = asNode(doc, pair.key);
      if (!isNode(pair.value)) pair.value = asNode(doc, pair.value);
      quote(pair.key);
      quote(pair.value);
    },
    Seq(_, seq) {
      if (!isSeq(seq)) return;
      seq.items = seq.items.map((item) => (isNode(item) || isPair(item) ? item : (asNode(doc, item) ?? item)));
      for (const item of seq.items) quote(item);
    },
  });
}

export interface RetypedScalar {
  /** Keys and list positions from the top; for a key, the path of its entry. */
  path: (string | number)[];
  key: boolean;
  text: string;
  type: PlainScalarType;
}

const MAX_DEPTH = 1000;

/** The plain string keys and values of a document that some reader would read as another type. */
export function retypedPlainScalars(doc: Document): RetypedScalar[] {
  const found: RetypedScalar[] = [];
  const check = (node: unknown, path: (string | number)[], key: boolean) => {
    if (!isScalar(node) || node.type !== Scalar.PLAIN || typeof node.value !== "string") return;
    const type = plainScalarType(node.value);
    if (type) found.push({ path, key, text: node.value, type });
  };
  const walk = (node: unknown, path: (string | number)[]) => {
    if (path.length > MAX_DEPTH) return;
    if (isMap(node)) {
      for (const pair of node.items) {
        const at = [...path, String(isScalar(pair.key) ? pair.key.value : pair.key)];
        check(pair.key, at, true);
        walk(pair.value, at);
      }
    } else if (isSeq(node)) node.items.forEach((item, i) => walk(item, [...path, i]));
    else check(node, path, false);
  };
  walk(doc.contents, []);
  return found;
}
