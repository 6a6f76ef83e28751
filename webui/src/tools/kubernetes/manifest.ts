// The YAML text of a builder as its only state: reading the first document,
// editing it in place (comments, key order and layout kept) and finding the
// line a problem belongs to.
import { isMap as isYamlMap, isPair, isScalar, isSeq, parseAllDocuments, Scalar, type Document, type Node } from "yaml";
import { quoteRetypedStrings, retypedPlainScalars, yamlWriterTags, type RetypedScalar } from "../shared/yaml/yamlPlainTypes";

export type ManifestPath = readonly (string | number)[];

/** Whether `path` is `root` or lies inside it. */
export const under = (path: ManifestPath, root: ManifestPath) => path.length >= root.length && root.every((k, i) => String(k) === String(path[i]));

export interface ParsedManifest {
  doc: Document | null;
  value: Record<string, unknown> | null;
  error: { message: string; line: number | null } | null;
  extraDocs: number;
  /** Plain texts of the first document that a YAML 1.1 reader (kubectl) reads as another type. */
  retyped: RetypedScalar[];
}

const NOT_A_MAPPING = "The YAML must be a mapping (key: value), as a Kubernetes manifest is";

function documentsOf(text: string): Document[] {
  // The writer's tags: what a form writes back reads the same in every reader.
  // Errors keep their offsets only: the reader's own wording of each one
  // copies the whole line it is on, which on one long line costs the line's
  // length for every error; only the first one's line is wanted.
  const docs = parseAllDocuments(text, { customTags: yamlWriterTags, prettyErrors: false });
  return Array.isArray(docs) ? (docs as Document[]) : [];
}

function errorMessage(message: string): string {
  return (message.split("\n")[0] ?? "").replace(/ at line \d+, column \d+:?$/, "");
}

/** The line (from 1) of the offset; null for none. */
function lineAt(text: string, offset: number): number | null {
  if (!(offset >= 0)) return null;
  let line = 1;
  for (let i = text.indexOf("\n"); i !== -1 && i < offset; i = text.indexOf("\n", i + 1)) line++;
  return line;
}

export function parseManifest(text: string): ParsedManifest {
  if (text.trim() === "") return { doc: null, value: null, error: null, extraDocs: 0, retyped: [] };
  const docs = documentsOf(text);
  const doc = docs[0];
  const extraDocs = Math.max(0, docs.length - 1);
  if (!doc) return { doc: null, value: null, error: null, extraDocs, retyped: [] };
  const first = doc.errors[0];
  if (first) return { doc, value: null, error: { message: errorMessage(first.message), line: lineAt(text, first.pos[0]) }, extraDocs, retyped: [] };
  let value: unknown;
  try {
    value = doc.toJS({ maxAliasCount: 1000 });
  } catch (error) {
    return { doc, value: null, error: { message: error instanceof Error ? error.message : String(error), line: null }, extraDocs, retyped: [] };
  }
  if (value === null || value === undefined) return { doc, value: {}, error: null, extraDocs, retyped: [] };
  if (typeof value !== "object" || Array.isArray(value) || value instanceof Map || value instanceof Set) {
    return { doc, value: null, error: { message: NOT_A_MAPPING, line: 1 }, extraDocs, retyped: [] };
  }
  return { doc, value: value as Record<string, unknown>, error: null, extraDocs, retyped: retypedPlainScalars(doc) };
}

const WRITE_OPTIONS = { indent: 2, indentSeq: true, lineWidth: 0 } as const;

/**
 * Applies `change` to the first document of `text` (the template's when the
 * text is blank) and writes it back; later documents stay as they were. A
 * first document with errors, or a change that cannot be made, leaves the
 * text unchanged.
 */
export function editManifest(text: string, template: string, change: (doc: Document) => void): string {
  const source = text.trim() === "" ? template : text;
  const docs = documentsOf(source);
  const doc = docs[0];
  if (!doc || doc.errors.length > 0) return text;
  if (doc.contents === null || (isScalar(doc.contents) && (doc.contents.value === null || doc.contents.value === undefined))) {
    doc.contents = doc.createNode({});
  }
  if (!isYamlMap(doc.contents)) return text;
  try {
    change(doc);
  } catch {
    // A path through a scalar (`spec: 3` and a field under spec): the
    // problems list already says what is wrong; the text stays as it is.
    return text;
  }
  // What the form wrote keeps its type for kubectl (a YAML 1.1 reader) too.
  quoteRetypedStrings(doc, Scalar.QUOTE_DOUBLE);
  let out = doc.toString(WRITE_OPTIONS);
  const next = docs[1];
  if (next) {
    if (!out.endsWith("\n")) out += "\n";
    out += source.slice(next.range?.[0] ?? source.length);
  }
  return out;
}

export function isEmptyValue(value: unknown): boolean {
  if (value === undefined || value === null || value === "") return true;
  if (Array.isArray(value)) return value.length === 0;
  if (typeof value === "object") return Object.keys(value as object).length === 0;
  return false;
}

/** Deletes the path, then every ancestor collection it leaves empty, up to (not including) top-level keys. */
export function removePath(doc: Document, path: ManifestPath): void {
  doc.deleteIn(path);
  for (let depth = path.length - 1; depth >= 2; depth--) {
    const parent = doc.getIn(path.slice(0, depth), true) as Node | undefined;
    if ((isYamlMap(parent) || isSeq(parent)) && parent.items.length === 0) doc.deleteIn(path.slice(0, depth));
    else break;
  }
}

/** The form's way of writing one value; see the text field and select controls. */
export function setPath(doc: Document, path: ManifestPath, value: unknown, keepEmpty = false): void {
  const existing = doc.getIn(path, true) as Node | undefined;
  if (keepEmpty && (value === "" || value === undefined || value === null)) {
    if (isScalar(existing)) existing.value = "";
    else doc.setIn(path, "");
    return;
  }
  if (isEmptyValue(value)) {
    removePath(doc, path);
    return;
  }
  const plain = typeof value === "string" || typeof value === "number" || typeof value === "boolean";
  if (plain && isScalar(existing)) {
    // A text that reads as another type in YAML must be quoted; the writer
    // does so only for scalars without a kept style.
    if (typeof value === "string" && existing.type === Scalar.PLAIN) existing.type = undefined;
    existing.value = value;
    return;
  }
  doc.setIn(path, doc.createNode(value));
}

export function addItem(doc: Document, path: ManifestPath, item: unknown): void {
  const existing = doc.getIn(path, true);
  if (isSeq(existing)) existing.add(doc.createNode(item));
  else doc.setIn(path, doc.createNode([item]));
}

/** Renames a key of the map at `path` in place; false when the new key is empty or taken. */
export function renameKey(doc: Document, path: ManifestPath, from: string, to: string): boolean {
  const map = path.length === 0 ? doc.contents : doc.getIn(path, true);
  if (!isYamlMap(map) || to === "") return false;
  const keyOf = (p: unknown) => (isPair(p) ? (isScalar(p.key) ? p.key.value : p.key) : undefined);
  if (from !== to && map.items.some((p) => String(keyOf(p)) === to)) return false;
  const pair = map.items.find((p) => String(keyOf(p)) === from);
  if (!pair) return false;
  if (isScalar(pair.key)) {
    // A new name is written in whatever form keeps it a string.
    if (pair.key.type === Scalar.PLAIN) pair.key.type = undefined;
    pair.key.value = to;
  } else pair.key = doc.createNode(to);
  return true;
}

function lineOfOffset(text: string, offset: number): number {
  let line = 1;
  for (let i = text.indexOf("\n"); i !== -1 && i < offset; i = text.indexOf("\n", i + 1)) line++;
  return line;
}

/** The line of the deepest node on the path that exists (a map entry's key line); 1 when none. */
export function lineOfPath(doc: Document | null, text: string, path: ManifestPath): number {
  let node: unknown = doc?.contents;
  let offset: number | null = null;
  for (const key of path) {
    if (isYamlMap(node)) {
      const pair = node.items.find((p) => isPair(p) && String(isScalar(p.key) ? p.key.value : p.key) === String(key));
      if (!pair) break;
      const k = pair.key as Node | null;
      if (k?.range) offset = k.range[0];
      node = pair.value;
    } else if (isSeq(node) && typeof key === "number") {
      const item = node.items[key] as Node | undefined;
      if (!item) break;
      if (item.range) offset = item.range[0];
      node = item;
    } else break;
  }
  return offset === null ? 1 : lineOfOffset(text, offset);
}
