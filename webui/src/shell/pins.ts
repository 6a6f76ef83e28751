// The pinned sidebar entries: loading with the once-per-version reset,
// pinning, reordering by drag, and the remembered tab of each group.
import { appVersion } from "../appConfig";
import { DEFAULT_PINS, FIXED_IDS, GROUP_TABS_KEY, groupOf, normalizePins, readGroupTabs } from "./catalogue";

export const PINNED_KEY = "fennowick-pinned";
export const pinResetKey = (version: string = appVersion) => `fennowick-pinned-reset-${version}`;

type KeyStore = Pick<Storage, "getItem" | "setItem">;

function tryWrite(storage: KeyStore | undefined, key: string, value: string): void {
  try {
    storage?.setItem(key, value);
  } catch {
    // The list stays in memory for this run.
  }
}

/** The pins at start: the defaults on the first start of this version, else the stored list. */
export function loadPins(storage: KeyStore | undefined, version: string = appVersion): string[] {
  const defaults = normalizePins(DEFAULT_PINS);
  let marker: string | null = null;
  let stored: string | null = null;
  try {
    marker = storage?.getItem(pinResetKey(version)) ?? null;
    stored = marker === null ? null : (storage?.getItem(PINNED_KEY) ?? null);
  } catch {
    return defaults;
  }
  if (marker === null) {
    tryWrite(storage, pinResetKey(version), "1");
    tryWrite(storage, PINNED_KEY, JSON.stringify(defaults));
    return defaults;
  }
  if (stored === null) return defaults;
  try {
    const parsed: unknown = JSON.parse(stored);
    if (!Array.isArray(parsed)) throw new Error("not a list");
    return normalizePins(parsed);
  } catch {
    console.error("Failed to parse pinned utilities from localStorage");
    return defaults;
  }
}

export function savePins(storage: KeyStore | undefined, pins: readonly string[]): void {
  tryWrite(storage, PINNED_KEY, JSON.stringify(pins));
}

/** Adds a group at the end of the pins, or removes it; fixed entries never pin. */
export function togglePin(pins: readonly string[], id: string): string[] {
  if (pins.includes(id)) return pins.filter((p) => p !== id);
  if (FIXED_IDS.has(id)) return [...pins];
  return [...pins, id];
}

/** Moves `dragged` before or after `target`; a drop on itself changes nothing. */
export function movePin(pins: readonly string[], dragged: string, target: string, after: boolean): string[] {
  if (dragged === target || !pins.includes(dragged) || !pins.includes(target)) return [...pins];
  const rest = pins.filter((p) => p !== dragged);
  const at = rest.indexOf(target) + (after ? 1 : 0);
  return [...rest.slice(0, at), dragged, ...rest.slice(at)];
}

/** Remembers the active tool as its group's tab, when the group has several. */
export function rememberTab(storage: KeyStore | undefined, tool: string): void {
  const group = groupOf(tool);
  if (!group || group.tabs.length < 2) return;
  const map = readGroupTabs(storage);
  if (map[group.id] === tool) return;
  map[group.id] = tool;
  tryWrite(storage, GROUP_TABS_KEY, JSON.stringify(map));
}
