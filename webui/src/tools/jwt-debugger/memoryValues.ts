// Values the JWT pages keep in memory only, for the run: the token being
// decoded and the keys, and the round of the decode page's signature check.
// Both pages see the same values.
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

// A new round starts when the encode page hands a token to the decode page:
// the result of the check before it no longer applies.
let verificationRound = 0;

/** Starts a new round of the signature check: the decode page drops the result it shows. */
export function newVerificationRound(): void {
  verificationRound++;
  for (const l of listeners) l();
}

export function useVerificationRound(): number {
  return useSyncExternalStore(subscribe, () => verificationRound);
}

export function useMemoryValue(name: Name): [string, (value: string) => void] {
  const value = useSyncExternalStore(subscribe, () => values[name]);
  return [value, (next) => setMemoryValue(name, next)];
}
