// The Secret kind: its sample, types, the move between plain stringData and
// base64 data, its rules and its kubectl commands.
import { isMap as isYamlMap, type Document } from "yaml";
import { checkDataFields, exportFromClusterCommand } from "../kubernetes/dataChecks";
import { registerKindCommands } from "../kubernetes/commands";
import { kindDefinition, withSamples } from "../kubernetes/kinds";
import { DATA_KEY, isMap } from "../kubernetes/schema";
import { shellQuote } from "../kubernetes/shellWords";
import { registerKindChecks } from "../kubernetes/validate";

const SAMPLE = `apiVersion: v1
kind: Secret
metadata:
  name: app-secrets
  namespace: default
type: Opaque
stringData:
  DB_USER: app
  DB_PASSWORD: swap-this
`;

export const SECRET_DEF = withSamples(kindDefinition("Secret")!, [{ name: "Opaque", note: "Plain text in stringData", yaml: SAMPLE }]);

export const REGISTRY_HOST = "ghcr.io";

export interface SecretType {
  value: string;
  label: string;
  keys: readonly (readonly [string, string])[];
}

export const SECRET_TYPES: readonly SecretType[] = [
  { value: "Opaque", label: "Opaque (any keys)", keys: [] },
  {
    value: "kubernetes.io/tls",
    label: "TLS certificate",
    keys: [
      ["tls.crt", "-----BEGIN CERTIFICATE-----\n"],
      ["tls.key", "-----BEGIN PRIVATE KEY-----\n"],
    ],
  },
  {
    value: "kubernetes.io/dockerconfigjson",
    label: "Registry login",
    keys: [[".dockerconfigjson", JSON.stringify({ auths: { [REGISTRY_HOST]: { username: "user", password: "swap-this-token" } } })]],
  },
  {
    value: "kubernetes.io/basic-auth",
    label: "Basic auth",
    keys: [
      ["username", ""],
      ["password", ""],
    ],
  },
  { value: "kubernetes.io/ssh-auth", label: "SSH key", keys: [["ssh-privatekey", ""]] },
];

export function encodeText(text: string): string {
  return encodeBytes(new TextEncoder().encode(text));
}

export function encodeBytes(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

/** The text a stored base64 value holds, or null when it is not base64 or not UTF-8 text. */
export function decodeText(stored: string): string | null {
  try {
    const binary = atob(stored.replace(/\s+/g, ""));
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

export type ValueField = "data" | "stringData";

/** `data` when only data exists, else `stringData`. */
export function fieldInUse(value: Record<string, unknown> | null): ValueField {
  return value && value.data !== undefined && value.stringData === undefined ? "data" : "stringData";
}

function mapAt(doc: Document, field: string) {
  const node = doc.get(field, true);
  return isYamlMap(node) ? node : null;
}

/** Moves every value it can into `target`, encoding or decoding it; what cannot be decoded stays. */
export function switchStore(doc: Document, target: ValueField): void {
  const other: ValueField = target === "data" ? "stringData" : "data";
  const source = doc.toJS()?.[other];
  if (!isMap(source)) return;
  for (const [key, raw] of Object.entries(source)) {
    const text = raw === null || raw === undefined ? "" : String(raw);
    const converted = target === "data" ? encodeText(text) : decodeText(text);
    if (converted === null) continue;
    doc.setIn([target, key], converted);
    doc.deleteIn([other, key]);
  }
  const left = mapAt(doc, other);
  if (!left || left.items.length === 0) doc.delete(other);
}

/** Sets the type (none for the default) and adds the keys it needs that neither field has. */
export function chooseType(doc: Document, type: string | undefined): void {
  const value = (doc.toJS() ?? {}) as Record<string, unknown>;
  if (type === undefined) doc.delete("type");
  else doc.set("type", type);
  const field = fieldInUse(value);
  const has = (key: string) => (isMap(value.data) && key in value.data) || (isMap(value.stringData) && key in value.stringData);
  for (const [key, start] of SECRET_TYPES.find((t) => t.value === type)?.keys ?? []) {
    if (!has(key)) doc.setIn([field, key], field === "data" ? encodeText(start) : start);
  }
}

/** Puts a file's bytes under a key named after it: as text in stringData when it can, else base64 in data. */
export function addFile(doc: Document, name: string, bytes: Uint8Array): void {
  const field = fieldInUse((doc.toJS() ?? {}) as Record<string, unknown>);
  let text: string | null = null;
  try {
    text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    text = null;
  }
  if (text !== null && field === "stringData") doc.setIn(["stringData", name], text);
  else doc.setIn(["data", name], encodeBytes(bytes));
}

function keysOf(value: Record<string, unknown>): string[] {
  const keys = isMap(value.data) ? Object.keys(value.data) : [];
  for (const k of isMap(value.stringData) ? Object.keys(value.stringData) : []) if (!keys.includes(k)) keys.push(k);
  return keys;
}

registerKindChecks("Secret", { rules: (ctx) => checkDataFields(ctx, ["stringData", "data"], "data") });

registerKindCommands("Secret", {
  inspect: ({ quotedName, nsFlag, value }) => {
    const first = keysOf(value)[0];
    const key = first !== undefined && DATA_KEY.test(first) ? first : "key";
    const get = `kubectl get secret ${quotedName}${nsFlag}`;
    return [
      { label: "Decode one key", command: `${get} -o jsonpath=${shellQuote(`{.data.${key.replace(/\./g, "\\.")}}`)} | base64 --decode`, danger: false },
      {
        label: "Decode all keys",
        command: `${get} -o go-template='{{range $k, $v := .data}}{{$k}}={{$v | base64decode}}{{"\\n"}}{{end}}'`,
        danger: false,
      },
      {
        label: "Export to your shell",
        command: exportFromClusterCommand(get, true),
        note: "Decoded values as shell variables (keys that are not valid variable names are skipped)",
        danger: false,
      },
    ];
  },
  operate: ({ quotedName, nsFlag, value }) => {
    const keys = keysOf(value);
    const literals = (keys.length > 0 ? keys : ["key"]).map((k) => `--from-literal=${shellQuote(`${k}=...`)}`).join(" ");
    return [
      { label: "Create from literals", command: `kubectl create secret generic ${quotedName}${nsFlag} ${literals}`, danger: true },
      { label: "Create a TLS secret", command: `kubectl create secret tls ${quotedName}${nsFlag} --cert=./tls.crt --key=./tls.key`, danger: true },
      {
        label: "Create a registry secret",
        command: `kubectl create secret docker-registry ${quotedName}${nsFlag} --docker-server=${REGISTRY_HOST} --docker-username=<user> --docker-password=<token>`,
        danger: true,
      },
    ];
  },
});
