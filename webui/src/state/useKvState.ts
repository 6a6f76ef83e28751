import { useCallback, useEffect, useRef, useState } from "react";
import { listen, type KvChanged } from "../bridge";
import { KvStateEntry } from "./kvState";

export interface KvStateOptions {
  componentName?: string;
  accountId?: string;
  region?: string;
}

type Setter<T> = (value: T | ((previous: T) => T)) => void;

/** A JSON value in the key-value store, shared with the back end. */
export function useKvState<T>(key: string, defaultValue: T, options: KvStateOptions = {}): [T, Setter<T>, () => Promise<void>, boolean] {
  const namespace = options.componentName || "global";
  const accountId = options.accountId ?? "";
  const region = options.region ?? "";
  const [value, setValue] = useState<T>(defaultValue);
  const [loaded, setLoaded] = useState(false);
  const entry = useRef<KvStateEntry<T> | null>(null);
  const defaultRef = useRef(defaultValue);
  defaultRef.current = defaultValue;

  useEffect(() => {
    setLoaded(false);
    const current = new KvStateEntry<T>({ namespace, key, accountId, region }, defaultRef.current, setValue, () => setLoaded(true));
    entry.current = current;
    void current.load();
    let unlisten: (() => Promise<void>) | null = null;
    let dropped = false;
    listen<KvChanged>("kv-changed", (event) => void current.reload(event.payload))
      .then((stop) => (dropped ? void stop().catch(() => undefined) : (unlisten = stop)))
      .catch(() => undefined);
    const onUnload = () => current.flush();
    window.addEventListener("beforeunload", onUnload);
    return () => {
      dropped = true;
      window.removeEventListener("beforeunload", onUnload);
      current.dispose();
      void unlisten?.().catch(() => undefined);
    };
  }, [namespace, key, accountId, region]);

  const set = useCallback<Setter<T>>((next) => {
    setValue((previous) => {
      const value = typeof next === "function" ? (next as (p: T) => T)(previous) : next;
      entry.current?.change(value);
      return value;
    });
  }, []);

  const clear = useCallback(async () => {
    await entry.current?.clear(defaultRef.current);
  }, []);

  return [value, set, clear, loaded];
}
