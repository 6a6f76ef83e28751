// For 3 seconds after the stored input's size changes, a badge names the
// store that holds it: web storage, or IndexedDB for large values.
import { useEffect, useState } from "react";
import { sizeLabel } from "../../formatters/frame/text";
import { WEB_STORAGE_LIMIT } from "../../state/persistentStorage";

export function YamlStorageBadge({ size }: { size: number | null }) {
  const [shownFor, setShownFor] = useState<number | null>(null);
  useEffect(() => {
    if (size === null) return;
    setShownFor(size);
    const timer = setTimeout(() => setShownFor(null), 3000);
    return () => clearTimeout(timer);
  }, [size]);
  if (shownFor === null) return null;
  const large = shownFor > WEB_STORAGE_LIMIT;
  const title = large ? `Large Data Storage: Saved to IndexedDB (${sizeLabel(shownFor)})` : `Fast Storage: Saved to localStorage (${sizeLabel(shownFor)})`;
  return (
    <span title={title} className="inline-flex items-center gap-0.5 rounded bg-muted px-1 text-[10px] font-normal text-muted-foreground">
      {large ? `⛁ ${sizeLabel(shownFor)}` : ""}
    </span>
  );
}
