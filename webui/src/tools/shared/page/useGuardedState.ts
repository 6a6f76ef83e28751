// A page value kept across launches, except while it holds a credential:
// then the stored copy goes back to the default unless the user asks to keep it.
import { useEffect, useState } from "react";
import { usePersistentState } from "../../../state/usePersistentState";

/**
 * `isSensitive` tells whether a value holds a credential; it is asked in the
 * same render that sets the value, so a credential is never written first
 * and withdrawn after. `keep` says the user asked to store it all the same.
 */
export function useGuardedState<T>(
  key: string,
  defaultValue: T,
  tool: string,
  isSensitive: (value: T) => boolean,
  keep: boolean,
): [T, (value: T) => void, boolean, boolean] {
  const [stored, setStored, , loaded] = usePersistentState<T>(key, defaultValue, tool);
  const [live, setLive] = useState<{ value: T } | null>(null);

  useEffect(() => {
    if (loaded && live === null) setLive({ value: stored });
  }, [loaded, live, stored]);

  const value = live ? live.value : stored;
  const sensitive = live !== null && isSensitive(live.value);
  useEffect(() => {
    if (!loaded || !live) return;
    setStored(sensitive && !keep ? defaultValue : live.value);
    // defaultValue is a constant of the page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loaded, live, sensitive, keep, setStored]);

  return [value, (next: T) => setLive({ value: next }), loaded && live !== null, sensitive];
}
