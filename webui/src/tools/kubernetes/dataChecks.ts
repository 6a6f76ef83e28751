// The rules a ConfigMap and a Secret share: their values live in two maps
// (plain text and base64) whose keys must be valid and not repeated.
import type { KindCheckContext } from "./validate";
import { DATA_KEY, isMap } from "./schema";

/** The plain field first, then the base64 one: `["data", "binaryData"]` or `["stringData", "data"]`. */
export function checkDataFields(ctx: KindCheckContext, fields: readonly [string, string], base64Field: string): void {
  const seen = new Map<string, string>();
  for (const field of fields) {
    const map = ctx.value[field];
    if (!isMap(map)) continue;
    for (const [key, value] of Object.entries(map)) {
      const at = [field, key];
      if (key.length > 253 || !DATA_KEY.test(key)) ctx.add(at, `Key "${key}" is not valid (letters, digits, '-', '_', '.')`);
      else if (seen.has(key) && seen.get(key) !== field) ctx.add(at, `Key "${key}" is in both data fields`);
      seen.set(key, seen.get(key) ?? field);
      if (typeof value !== "string") ctx.add(at, `The value of "${key}" must be a string; quote it`);
      else if (field === base64Field && !isStrictBase64(value)) ctx.add(at, `The value of "${key}" is not base64 (use stringData for plain text)`);
    }
  }
}

/** Base64 characters with at most two trailing "=" and a length that is a multiple of 4 (blanks ignored). */
export function isStrictBase64(text: string): boolean {
  const bare = text.replace(/\s+/g, "");
  return /^[A-Za-z0-9+/]*={0,2}$/.test(bare) && bare.length % 4 === 0;
}

export const IMMUTABLE_OPTIONS = [
  ["true", "true"],
  ["false", "false"],
] as const;

/** "1 key", "2 keys". */
export function keyCount(n: number): string {
  return `${n} ${n === 1 ? "key" : "keys"}`;
}

/**
 * A loop that exports a map of the object in the cluster as shell
 * variables without evaluating anything the cluster holds: only keys that
 * are variable names are taken, and each value is assigned as it stands.
 * `get` is the "kubectl get <resource> <name> -n <ns>" part.
 */
export function exportFromClusterCommand(get: string, decode: boolean): string {
  const value = `$(${get} -o jsonpath="{.data.$k}"${decode ? " | base64 --decode" : ""})`;
  return `while read -r k; do [[ $k =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] && export "$k=${value}"; done < <(${get} -o go-template='{{range $k, $v := .data}}{{$k}}{{"\\n"}}{{end}}')`;
}
