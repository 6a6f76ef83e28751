// A page's working state kept across launches in the two-tier store.
import { useCallback, useEffect, useRef, useState } from "react";
import { persistentStorage, storageKey } from "./persistentStorage";

/** Last known value per storage key, shared by every user of the hook for the run. */
export const valueCache = new Map<string, unknown>();

type Setter<T> = (value: T | ((previous: T) => T)) => void;

function jsonText(value: unknown): string | undefined {
  return value === undefined ? undefined : (JSON.stringify(value) as string | undefined);
}

export function usePersistentState<T>(key: string, defaultValue: T, tool?: string): [T, Setter<T>, () => Promise<void>, boolean] {
  const fullKey = storageKey(key, tool);
  const [value, setValue] = useState<T>(() => (valueCache.has(fullKey) ? (valueCache.get(fullKey) as T) : defaultValue));
  const [loadedKey, setLoadedKey] = useState<string | null>(null);
  const lastText = useRef<string | undefined>(undefined);
  const lastValue = useRef<unknown>(undefined);
  const defaultRef = useRef(defaultValue);
  defaultRef.current = defaultValue;
  const loaded = loadedKey === fullKey;

  useEffect(() => {
    let live = true;
    lastText.current = undefined;
    lastValue.current = undefined;
    void (async () => {
      try {
        const text = await persistentStorage().getItem(fullKey);
        if (!live) return;
        if (text !== null) {
          lastText.current = text;
          const parsed = JSON.parse(text) as T;
          lastValue.current = parsed;
          valueCache.set(fullKey, parsed);
          setValue(parsed);
        }
      } catch (error) {
        console.warn(`Failed to load ${fullKey} from storage:`, error);
      } finally {
        if (live) setLoadedKey(fullKey);
      }
    })();
    return () => {
      live = false;
    };
  }, [fullKey]);

  useEffect(() => {
    if (!loaded) return;
    valueCache.set(fullKey, value);
    if (value === lastValue.current && lastText.current !== undefined) return;
    const text = jsonText(value);
    const store = persistentStorage();
    if (text === undefined) {
      lastText.current = undefined;
      lastValue.current = value;
      store.removeItem(fullKey).catch((error: unknown) => console.warn(`Failed to save ${fullKey} to storage:`, error));
      return;
    }
    lastValue.current = value;
    if (text === lastText.current) return;
    lastText.current = text;
    store.setItem(fullKey, text).catch((error: unknown) => console.warn(`Failed to save ${fullKey} to storage:`, error));
  }, [loaded, fullKey, value]);

  const clear = useCallback(async () => {
    try {
      const store = persistentStorage();
      await store.removeItem(fullKey);
      lastText.current = undefined;
      valueCache.delete(fullKey);
      // The default becomes the entry's new text even when the value shown
      // already is the default (no change would trigger the save).
      const fallback = defaultRef.current;
      const text = jsonText(fallback);
      lastValue.current = fallback;
      if (text !== undefined) {
        lastText.current = text;
        await store.setItem(fullKey, text);
      }
      setValue(fallback);
    } catch (error) {
      console.warn(`Failed to clear ${fullKey} from storage:`, error);
    }
  }, [fullKey]);

  return [value, setValue as Setter<T>, clear, loaded];
}
