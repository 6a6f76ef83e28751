// The state of one open builder page: the YAML text, and everything the
// form, the editor and the commands read from it.
import { createContext, useCallback, useContext, useMemo, useState } from "react";
import type { Document } from "yaml";
import type { ListedVersion } from "../../state/textHistory";
import { useInputHistory, type HistorySource } from "../../state/useInputHistory";
import { usePersistentState } from "../../state/usePersistentState";
import type { KindDefinition } from "./kinds";
import { addItem, editManifest, parseManifest, removePath, renameKey, setPath, type ManifestPath } from "./manifest";
import type { Problem } from "./schema";
import { validateManifest, valueAt } from "./validate";

export interface ManifestModel {
  def: KindDefinition;
  kind: string;
  text: string;
  /** Replaces the text as typed (no History entry). */
  setText: (text: string) => void;
  /** Replaces the text from outside the editor, keeping the current one in History first. */
  replace: (text: string, label: string) => Promise<void>;
  doc: Document | null;
  value: Record<string, unknown> | null;
  error: { message: string; line: number | null } | null;
  extraDocs: number;
  problems: Problem[];
  get: (path: ManifestPath) => unknown;
  set: (path: ManifestPath, value: unknown, keepEmpty?: boolean) => void;
  add: (path: ManifestPath, item: unknown) => void;
  remove: (path: ManifestPath) => void;
  edit: (change: (doc: Document) => void) => void;
  /** Renames a map key in place; false (nothing changed) when the new key is empty or taken. */
  rename: (path: ManifestPath, from: string, to: string) => boolean;
  readOnly: boolean;
  /** None for manifests kept in memory only (Secrets). */
  history: HistorySource | null;
  loadVersion: (version: ListedVersion) => Promise<string | null>;
  loaded: boolean;
}

export interface ManifestOptions {
  /**
   * Keeps the text in memory for this run only, with no History: for
   * manifests that hold secrets.
   */
  sensitive?: boolean;
}

type TextState = [string, (next: string | ((old: string) => string)) => void, boolean];

function useStoredText(def: KindDefinition): TextState {
  const [text, setText, , loaded] = usePersistentState<string>("yaml", def.template, `k8s-${def.resource}`);
  return [text, setText, loaded];
}

// Texts of sensitive kinds, for as long as the window runs.
const memoryTexts = new Map<string, string>();

function useMemoryText(def: KindDefinition): TextState {
  const [text, setState] = useState(() => memoryTexts.get(def.resource) ?? def.template);
  const set = useCallback(
    (next: string | ((old: string) => string)) =>
      setState((old) => {
        const value = typeof next === "function" ? next(old) : next;
        memoryTexts.set(def.resource, value);
        return value;
      }),
    [def.resource],
  );
  return [text, set, true];
}

export function useManifestModel(def: KindDefinition, options: ManifestOptions = {}): ManifestModel {
  const useText = options.sensitive ? useMemoryText : useStoredText;
  const [text, setStored, loaded] = useText(def);
  const history = useInputHistory(`k8s-${def.resource}`, text, setStored, loaded && !options.sensitive);
  const parsed = useMemo(() => parseManifest(text), [text]);
  const problems = useMemo(() => validateManifest(def.kind, parsed.value ?? undefined, parsed.retyped), [def.kind, parsed.value, parsed.retyped]);

  const edit = useCallback((change: (doc: Document) => void) => setStored((old) => editManifest(old, def.template, change)), [setStored, def.template]);
  const setText = useCallback((next: string) => setStored(next), [setStored]);
  const replace = useCallback(
    async (next: string, label: string) => {
      if (options.sensitive) setStored(next);
      else await history.replace(next, label);
    },
    [options.sensitive, setStored, history],
  );

  return {
    def,
    kind: def.kind,
    text,
    setText,
    replace,
    doc: parsed.doc,
    value: parsed.value,
    error: parsed.error,
    extraDocs: parsed.extraDocs,
    problems,
    get: (path) => valueAt(parsed.value, path),
    set: (path, value, keepEmpty = false) => edit((doc) => setPath(doc, path, value, keepEmpty)),
    add: (path, item) => edit((doc) => addItem(doc, path, item)),
    remove: (path) => edit((doc) => removePath(doc, path)),
    edit,
    rename: (path, from, to) => {
      if (to === "" || (from !== to && Object.prototype.hasOwnProperty.call(valueAt(parsed.value, path) ?? {}, to))) return false;
      edit((doc) => void renameKey(doc, path, from, to));
      return true;
    },
    readOnly: parsed.error !== null,
    history: options.sensitive ? null : history.source,
    loadVersion: history.load,
    loaded,
  };
}

export const ManifestContext = createContext<ManifestModel | null>(null);

export function useManifest(): ManifestModel {
  const model = useContext(ManifestContext);
  if (!model) throw new Error("useManifest outside a Kubernetes page");
  return model;
}
