// Values the JWT pages keep in memory only, for the run: the token being
// decoded and the keys. Both pages see the same values.
import { useSyncExternalStore } from "react";

type Name = "token" | "verifyKey" | "signingKey";

const values: Record<Name, string> = { token: "", verifyKey: "", signingKey: "" };
const listeners = new Set<() => void>();

export function setMemoryValue(name: Name, value: string): void {
  if (values[name] === value) return;
  values[name] = value;
  for (const l of listeners) l();
}

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => void listeners.delete(listener);
};

export function useMemoryValue(name: Name): [string, (value: string) => void] {
  const value = useSyncExternalStore(subscribe, () => values[name]);
  return [value, (next) => setMemoryValue(name, next)];
}
