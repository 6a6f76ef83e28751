// Whether a parsed JSON (or YAML) value is an object with keys: not null, not
// an array. `V` names the type of its values where the caller knows it.
export function isObject<V = unknown>(v: unknown): v is Record<string, V> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}
