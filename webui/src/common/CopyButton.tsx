// The interface's one icon button that copies a text: a check mark (and
// "Copied" beside a label, or for screen readers) shows for a moment once the
// text is on the clipboard; a failed copy says so in a toast.
import { Check, Copy } from "lucide-react";
import { errorText } from "../bridge";
import { toast } from "./toast";
import { useCopied } from "./useCopied";

const SHAPE = "inline-flex shrink-0 items-center gap-1 rounded text-xs hover:bg-accent disabled:opacity-40";

/**
 * `compact` makes it fit a table row; `className` adds classes for a place of
 * its own, `iconClassName` sets the icon's size. Without `disabled`
 * it is disabled while there is no text.
 */
export function CopyButton({
  text,
  label,
  title = "Copy to clipboard",
  compact,
  disabled,
  className,
  iconClassName = "h-3.5 w-3.5",
}: {
  text: string | null | undefined;
  label?: string;
  title?: string;
  compact?: boolean;
  disabled?: boolean;
  className?: string;
  iconClassName?: string;
}) {
  const [copied, copy] = useCopied();
  return (
    <button
      type="button"
      title={title}
      aria-label={label ? undefined : title}
      disabled={disabled ?? !text}
      className={`${SHAPE} ${compact ? "h-5 px-0.5" : "h-6 px-1.5"} ${className ?? ""}`}
      onClick={(e) => {
        e.stopPropagation();
        if (text) void copy(text).catch((error: unknown) => toast({ title: "Could not copy", description: errorText(error), variant: "destructive" }));
      }}
    >
      {copied ? <Check aria-hidden="true" className={iconClassName} /> : <Copy aria-hidden="true" className={iconClassName} />}
      {label && <span>{copied ? "Copied" : label}</span>}
      {!label && copied && <span role="status">Copied</span>}
    </button>
  );
}
