// AppSettings: the user's choices kept as one JSON object in web storage.
import { useSyncExternalStore } from "react";

export interface AppSettings {
  usageStats: boolean;
  /** Where usage pings go; empty sends nothing. */
  usageEndpoint: string;
  objectStorageSearchStep: number;
  clipboardDetect: boolean;
  clipboardTextNotes: boolean;
  clipboardTextMinChars: number;
}

export const SETTINGS_KEY = "fennowick-settings";
export const FORMER_CLIPBOARD_KEY = "fennowick-clipboard-detect-enabled";
export const SEARCH_STEPS: readonly number[] = [5000, 10000, 50000, 100000];

export const DEFAULT_SETTINGS: Readonly<AppSettings> = {
  usageStats: false,
  usageEndpoint: "",
  objectStorageSearchStep: 10000,
  clipboardDetect: true,
  clipboardTextNotes: true,
  clipboardTextMinChars: 300,
};

export function clampMinChars(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return 300;
  return Math.min(100000, Math.max(20, Math.round(value)));
}

type Reader = Pick<Storage, "getItem">;

function formerClipboardDetect(storage: Reader | undefined): boolean {
  try {
    return storage?.getItem(FORMER_CLIPBOARD_KEY) !== "false";
  } catch {
    return true;
  }
}

/** Loads the settings, checking each field on its own. */
export function loadSettings(storage: Reader | undefined): AppSettings {
  let stored: Record<string, unknown> | null = null;
  try {
    const text = storage?.getItem(SETTINGS_KEY);
    if (text) {
      const parsed: unknown = JSON.parse(text);
      if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) stored = parsed as Record<string, unknown>;
    }
  } catch {
    stored = null;
  }
  const s = stored ?? {};
  const bool = (v: unknown, d: boolean) => (typeof v === "boolean" ? v : d);
  return {
    usageStats: bool(s.usageStats, false),
    usageEndpoint: typeof s.usageEndpoint === "string" ? s.usageEndpoint : "",
    objectStorageSearchStep:
      typeof s.objectStorageSearchStep === "number" && SEARCH_STEPS.includes(s.objectStorageSearchStep) ? s.objectStorageSearchStep : 10000,
    clipboardDetect: typeof s.clipboardDetect === "boolean" ? s.clipboardDetect : formerClipboardDetect(storage),
    clipboardTextNotes: bool(s.clipboardTextNotes, true),
    clipboardTextMinChars: typeof s.clipboardTextMinChars === "number" ? clampMinChars(s.clipboardTextMinChars) : 300,
  };
}

/** One settings store per page: replaced as a whole on each change so subscribers re-render. */
export class SettingsStore {
  #current: AppSettings;
  #listeners = new Set<() => void>();

  constructor(private storage: Pick<Storage, "getItem" | "setItem"> | undefined) {
    this.#current = loadSettings(storage);
  }

  read = (): AppSettings => this.#current;

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  setSetting<K extends keyof AppSettings>(field: K, value: AppSettings[K]): void {
    if (Object.is(this.#current[field], value)) return;
    this.#current = { ...this.#current, [field]: value };
    try {
      this.storage?.setItem(SETTINGS_KEY, JSON.stringify(this.#current));
    } catch {
      // The choice lasts while the interface runs.
    }
    this.#listeners.forEach((l) => l());
  }
}

function pageStorage(): Storage | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

let shared: SettingsStore | null = null;
export function appSettings(): SettingsStore {
  shared ??= new SettingsStore(pageStorage());
  return shared;
}

export function useAppSettings(): AppSettings {
  const store = appSettings();
  return useSyncExternalStore(store.subscribe, store.read, store.read);
}

export function setSetting<K extends keyof AppSettings>(field: K, value: AppSettings[K]): void {
  appSettings().setSetting(field, value);
}

/** The cost line under the S3 search step. */
export function searchStepCostLine(step: number): string {
  const requests = step / 1000;
  return `${requests} list requests per step: about $${(requests * 0.005).toFixed(3)} on AWS S3 Standard ($0.005 per 1,000 requests), ${requests} Class A operations on R2 (1M free a month).`;
}
