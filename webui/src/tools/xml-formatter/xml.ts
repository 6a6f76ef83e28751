// Re-indenting and minifying XML, and the XPath queries and path hints of the
// XML formatter.
import { XMLBuilder, XMLParser, XMLValidator } from "fast-xml-parser";

export type XmlIndent = "2" | "4" | "0";

// Trimming goes through the text processor rather than the reader's own
// trimming, which would also trim attribute values.
const readerOptions = (keepComments: boolean, trim: boolean) => ({
  preserveOrder: true,
  trimValues: false,
  ...(trim ? { tagValueProcessor: (_tag: string, value: string) => value.trim() } : {}),
  ignoreAttributes: false,
  attributeNamePrefix: "@_",
  parseTagValue: false,
  parseAttributeValue: false,
  processEntities: false,
  cdataPropName: "#cdata",
  ...(keepComments ? { commentPropName: "#comment" } : {}),
});

/** Reads the document (attributes, node order, CDATA and text kept as written); throws on malformed XML. */
export function parseXml(input: string, keepComments: boolean): unknown {
  const check = XMLValidator.validate(input);
  if (check !== true) {
    const { msg, line, col } = check.err;
    throw new Error(`${msg} (line ${line}, column ${col})`);
  }
  return new XMLParser(readerOptions(keepComments, false)).parse(input);
}

/** The document laid out with the indent ("0": on one line), comments kept or dropped. */
export function formatXml(input: string, indent: XmlIndent, keepComments: boolean): string {
  parseXml(input, keepComments);
  const options = readerOptions(keepComments, true);
  const tree: unknown = new XMLParser(options).parse(input);
  const width = Number(indent);
  const { tagValueProcessor: _trimming, ...writerOptions } = options;
  const builder = new XMLBuilder({
    ...writerOptions,
    format: width > 0,
    indentBy: " ".repeat(width),
    suppressEmptyNode: false,
    suppressBooleanAttributes: false,
  });
  return (builder.build(tree) as string).trim();
}

export type XPathOutcome = { kind: "results"; results: string[] } | { kind: "message"; message: string };

const SVG_NS = "http://www.w3.org/2000/svg";

function errorForm(error: unknown): string {
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  return String(error);
}

/** Runs an XPath 1.0 query over the document with the web view's DOM reader. */
export function runXPath(input: string, query: string): XPathOutcome {
  let doc: Document;
  try {
    doc = new DOMParser().parseFromString(input, "text/xml");
  } catch (error) {
    return { kind: "message", message: errorForm(error) };
  }
  let result: XPathResult;
  try {
    const resolver = (prefix: string | null) => (prefix === "svg" ? SVG_NS : null);
    result = doc.evaluate(query, doc, resolver, XPathResult.ANY_TYPE, null);
  } catch (error) {
    return { kind: "message", message: `Invalid XPath: ${errorForm(error)}` };
  }
  const nothing = { kind: "message" as const, message: `Nothing matches ${query}` };
  switch (result.resultType) {
    case XPathResult.NUMBER_TYPE:
      // 0 is a value: only an empty node set means no match.
      return { kind: "results", results: [String(result.numberValue)] };
    case XPathResult.STRING_TYPE:
      return { kind: "results", results: [result.stringValue] };
    case XPathResult.BOOLEAN_TYPE:
      return { kind: "results", results: [String(result.booleanValue)] };
    default: {
      const serializer = new XMLSerializer();
      const results: string[] = [];
      for (let node = result.iterateNext(); node; node = result.iterateNext()) {
        try {
          results.push(serializer.serializeToString(node));
        } catch {
          results.push(node.textContent ?? "");
        }
      }
      return results.length === 0 ? nothing : { kind: "results", results };
    }
  }
}

const HINT_ATTRIBUTES = ["class", "name", "type", "category"];

/** Paths found in the document, for the Hints list: at most 15, in document order. */
export function xpathHints(input: string): string[] {
  const doc = new DOMParser().parseFromString(input, "text/xml");
  const root = doc.documentElement;
  if (!root || root.getElementsByTagName("parsererror").length > 0) return [];
  const seen = new Set<string>();
  const hints: string[] = [];
  const add = (path: string) => {
    if (!seen.has(path)) {
      seen.add(path);
      hints.push(path);
    }
  };
  const walk = (el: Element, path: string, depth: number) => {
    add(path);
    const id = el.getAttribute("id");
    if (id !== null) add(`//${el.tagName}[@id='${id}']`);
    for (const attr of HINT_ATTRIBUTES) {
      const value = el.getAttribute(attr);
      if (value !== null) add(`//${el.tagName}[@${attr}='${value}']`);
    }
    if (depth >= 10) return;
    for (const child of Array.from(el.children)) walk(child, `${path}/${child.tagName}`, depth + 1);
  };
  walk(root, `//${root.tagName}`, 0);
  return hints.slice(0, 15);
}
