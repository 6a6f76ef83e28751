// What the interface needs to know about the desktop it runs on: Apple
// systems name the command key where others name Ctrl.

/** Whether `platform` (by default the browser's own) is an Apple system. */
export function isApplePlatform(platform: string = typeof navigator === "undefined" ? "" : navigator.platform): boolean {
  return /Mac|iPhone|iPad|iPod/i.test(platform);
}

/** The shortcut for Command/Ctrl plus `key` as this desktop writes it: "⌘V" or "Ctrl+V". */
export function modKey(key: string, platform?: string): string {
  return isApplePlatform(platform) ? `⌘${key}` : `Ctrl+${key}`;
}

/** The shortcut for Command/Ctrl plus Shift plus `key`: "⌘⇧V" (Apple keyboards carry these marks) or "Ctrl+Shift+V". */
export function modShiftKey(key: string, platform?: string): string {
  return isApplePlatform(platform) ? `⌘⇧${key}` : `Ctrl+Shift+${key}`;
}
