import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../bridge";
import { cipher } from "./cipher";
import { debug, encryptedEntry, type EncryptedOptions } from "./encryptedEntry";
import { EncryptedStateEntry } from "./encryptedState";

type Setter<T> = (value: T | ((previous: T) => T)) => void;

/**
 * A JSON value kept encrypted with the application key. Returns the value,
 * its setter, `clear`, `loaded`, `keyValid` and `generateKey`.
 */
export function useEncryptedState<T>(
  key: string,
  defaultValue: T,
  appKey: string,
  options: EncryptedOptions = {},
): [T, Setter<T>, () => Promise<void>, boolean, boolean, () => Promise<string>] {
  const { componentName, accountId, region } = options;
  const [value, setValue] = useState<T>(defaultValue);
  const [status, setStatus] = useState({ loaded: false, keyValid: false });
  const state = useRef<EncryptedStateEntry<T> | null>(null);
  const defaultRef = useRef(defaultValue);
  defaultRef.current = defaultValue;

  useEffect(() => {
    setStatus({ loaded: false, keyValid: false });
    const entry = encryptedEntry(key, { componentName, accountId, region });
    const current = new EncryptedStateEntry<T>(entry, defaultRef.current, appKey, { onValue: setValue, onStatus: setStatus });
    state.current = current;
    void current.start();
    return () => current.dispose();
  }, [key, appKey, componentName, accountId, region]);

  const set = useCallback<Setter<T>>((next) => {
    const current = state.current;
    if (current) current.set(next);
    else debug("Cannot set value: encryption key is invalid");
  }, []);

  const clear = useCallback(async () => {
    await state.current?.clear();
  }, []);

  const generateKey = useCallback(async () => {
    try {
      return await cipher.generateKey();
    } catch (error) {
      debug(`Failed to generate new encryption key: ${errorText(error)}`);
      throw error;
    }
  }, []);

  return [value, set, clear, status.loaded, status.keyValid, generateKey];
}
