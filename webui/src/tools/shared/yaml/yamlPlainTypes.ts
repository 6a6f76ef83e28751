// Whether a YAML reader would take a plain (unquoted) scalar as something
// other than a string. The readers in use disagree: YAML 1.2 readers (core
// and JSON schemas) and YAML 1.1 readers (kubectl, PyYAML and many CI tools)
// each re-type texts that the other keeps as strings, so a string is written
// quoted whenever any of them would re-type its plain form.
import { isMap, isNode, isPair, isScalar, isSeq, Scalar, visit, type Document, type Node } from "yaml";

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
