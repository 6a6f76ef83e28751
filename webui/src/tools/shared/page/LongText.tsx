// A text the page shows in full however long it is: a short one as plain
// text, a long one in a view that draws only the rows in sight (rows of a
// fixed height, long lines cut to the view's width), so that megabytes of
// output never have to be laid out at once.
import { useLayoutEffect, useMemo, useRef, useState } from "react";
import { textRows } from "./textRows";

/** Texts up to this many characters are laid out as plain text. */
export const PLAIN_UP_TO = 20_000;
/** Rows drawn above and below the ones in sight. */
const SPARE_ROWS = 30;
/** Without wrapping, a line is still cut after this many characters. */
const LONGEST_ROW = 4096;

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
  /** The long view's accessible name. */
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
  return <RowView text={text} label={label} wrap={wrap} testId={testId} />;
}

function RowView({ text, label, wrap, testId }: { text: string; label: string; wrap: boolean; testId?: string }) {
  const box = useRef<HTMLDivElement>(null);
  const probe = useRef<HTMLSpanElement>(null);
  const [size, setSize] = useState({ charWidth: 7, rowHeight: 16, width: 600, height: 320 });
  const [top, setTop] = useState(0);

  useLayoutEffect(() => {
    const el = box.current;
    const sample = probe.current;
    if (!el || !sample) return;
    const measure = () => {
      const r = sample.getBoundingClientRect();
      setSize({ charWidth: r.width / 10 || 7, rowHeight: r.height || 16, width: el.clientWidth || 600, height: el.clientHeight || 320 });
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(measure);
    watch.observe(el);
    return () => watch.disconnect();
  }, []);

  const perRow = wrap ? Math.max(16, Math.floor((size.width - 16) / size.charWidth)) : LONGEST_ROW;
  const rows = useMemo(() => textRows(text, perRow), [text, perRow]);
  const first = Math.max(0, Math.floor(top / size.rowHeight) - SPARE_ROWS);
  const last = Math.min(rows.count, Math.ceil((top + size.height) / size.rowHeight) + SPARE_ROWS);
  const drawn: string[] = [];
  for (let r = first; r < last; r++) drawn.push(text.slice(rows.bounds[2 * r], rows.bounds[2 * r + 1]));

  return (
    <div
      ref={box}
      data-testid={testId}
      data-long-text
      data-scrolls-sideways={wrap ? undefined : ""}
      role="textbox"
      aria-readonly
      aria-multiline
      aria-label={label}
      tabIndex={0}
      onScroll={(e) => setTop(e.currentTarget.scrollTop)}
      className="relative h-80 overflow-auto rounded-sm border border-border font-mono text-xs select-text"
    >
      {/* Ten digits' width and a row's height; drawn as generated content, so that it is no part of the text. */}
      <span ref={probe} aria-hidden className="invisible absolute whitespace-pre before:content-['0123456789']" />
      <div style={{ height: rows.count * size.rowHeight }}>
        <div style={{ transform: `translateY(${first * size.rowHeight}px)` }} className="px-2">
          {drawn.map((row, i) => (
            <div key={first + i} className="whitespace-pre" style={{ height: size.rowHeight }}>
              {row}
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
