// A text the page shows in full however long it is: a short one as plain
// text, a long one in a read-only code view that draws only the lines in
// sight, so that megabytes of output never have to be laid out at once.
import { CodeEditor } from "../../../formatters/frame/CodeEditor";

/** Texts up to this many characters are laid out as plain text. */
export const PLAIN_UP_TO = 20_000;

export function LongText({
  text,
  className,
  label,
  pre,
  wrap = true,
  testId,
}: {
  text: string;
  /** The classes of the plain text. */
  className: string;
  /** The code view's accessible name. */
  label: string;
  /** The plain text is a `pre`. */
  pre?: boolean;
  /** Long lines wrap (else the plain text scrolls sideways). */
  wrap?: boolean;
  testId?: string;
}) {
  if (text.length <= PLAIN_UP_TO) {
    const Plain = pre ? "pre" : "div";
    return (
      <Plain data-testid={testId} data-scrolls-sideways={wrap ? undefined : ""} className={className}>
        {text}
      </Plain>
    );
  }
  return (
    <div data-testid={testId} data-long-text className="h-80 overflow-hidden rounded-sm border border-border text-xs">
      <CodeEditor value={text} readOnly lean keepLineBreaks lineWrapping={wrap} ariaLabel={label} />
    </div>
  );
}
