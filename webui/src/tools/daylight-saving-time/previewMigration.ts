// Old installations kept the page's preview day in two keys of web storage
// (as JSON or as plain text); the page now keeps it in its persisted state.

type OldStore = Pick<Storage, "getItem" | "removeItem">;

const unquoted = (text: string) => text.replace(/^"|"$/g, "");

/**
 * Takes the old keys out of `storage` and answers the day to preview: the
 * stored day when the page did not follow today and the day is not `today`,
 * null when there was nothing worth keeping, undefined when the keys were
 * not there (or storage refused).
 */
export function migratedPreviewDate(tool: string, today: string, storage: OldStore = localStorage): string | null | undefined {
  try {
    const dateKey = `fennowick-${tool}-test-date`;
    const liveKey = `fennowick-${tool}-test-live`;
    const date = storage.getItem(dateKey);
    const live = storage.getItem(liveKey);
    if (date === null && live === null) return undefined;
    storage.removeItem(dateKey);
    storage.removeItem(liveKey);
    const text = date === null ? null : unquoted(date);
    const following = live === null || unquoted(live) !== "false";
    return text !== null && /^\d{4}-\d{2}-\d{2}$/.test(text) && text !== today && !following ? text : null;
  } catch {
    return undefined;
  }
}
