// The paged line view of a large document: only the rows in view exist, and
// only the pages of 400 lines they fall into are read from the back end.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { LineText } from "./explorerClient";
import {
  LINES_PER_READ,
  PageCache,
  ROW_HEIGHT,
  SCROLL_CAP,
  highlightParts,
  lineAtScroll,
  pagesFor,
  scrollForLine,
  scrollHeight,
  sizeLabel,
  tokenizeLine,
  type TokenKind,
} from "./explorerLogic";

const TOKEN_CLASS: Record<TokenKind, string> = {
  key: "text-brand-teal-strong",
  string: "text-emerald-700 dark:text-emerald-400",
  number: "text-sky-700 dark:text-sky-400",
  literal: "text-violet-700 dark:text-violet-400",
  plain: "",
};

export interface LineViewProps {
  /** Document id and version: a change drops every held page and late answers. */
  docKey: string;
  lines: number;
  readLines: (start: number, count: number) => Promise<LineText[]>;
  needle: string;
  marked: number | null;
  range: { from: number; to: number } | null;
  /** Scrolls so that the line is the fourth visible row; a new object each request. */
  goTo: { line: number } | null;
  onLine: (line: number) => void;
}

function Row({ number, line, needle }: { number: number; line: LineText | undefined; needle: string }) {
  if (!line) return <span className="text-muted-foreground">…</span>;
  return (
    <>
      {tokenizeLine(line.text).map((token, i) =>
        highlightParts(token.text, needle).map((part, j) => (
          <span key={`${i}-${j}`} className={`${TOKEN_CLASS[token.kind]} ${part.hit ? "rounded-sm bg-yellow-300/70 dark:bg-yellow-500/40" : ""}`}>
            {part.text}
          </span>
        )),
      )}
      {line.clipped > 0 ? <span className="text-muted-foreground"> … +{sizeLabel(line.clipped)} on this line</span> : null}
      <span className="sr-only" data-line-number={number} />
    </>
  );
}

export function LineView({ docKey, lines, readLines, needle, marked, range, goTo, onLine }: LineViewProps) {
  const pane = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(600);
  const [, setArrived] = useState(0);
  const cache = useRef(new PageCache<LineText[]>());
  const requested = useRef(new Set<number>());
  const heldKey = useRef(docKey);
  if (heldKey.current !== docKey) {
    heldKey.current = docKey;
    cache.current.clear();
    requested.current.clear();
  }

  useLayoutEffect(() => {
    const el = pane.current;
    if (!el) return;
    // The pane never counts as taller than the window, whatever its parent does.
    const measure = () => setViewport(Math.min(el.clientHeight || 600, window.innerHeight));
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const scaled = lines * ROW_HEIGHT > SCROLL_CAP;
  // Above the cap one pixel of the bar spans many lines: a line shown on
  // purpose stays first until the bar is moved by hand.
  const [anchor, setAnchor] = useState<{ line: number; top: number } | null>(null);
  const first = scaled && anchor && Math.abs(anchor.top - scrollTop) <= 1 ? anchor.line : lineAtScroll(scrollTop, lines, viewport);
  const firstRef = useRef(first);
  firstRef.current = first;
  const visible = Math.ceil(viewport / ROW_HEIGHT) + 1;

  const showLine = useCallback(
    (line: number) => {
      const el = pane.current;
      if (!el) return;
      const target = Math.max(0, Math.min(line, lines - 1));
      el.scrollTop = scrollForLine(target, lines, el.clientHeight);
      setAnchor({ line: target, top: el.scrollTop });
      setScrollTop(el.scrollTop);
    },
    [lines],
  );

  useEffect(() => {
    if (goTo) showLine(goTo.line - 3);
  }, [goTo, showLine]);

  // Above the cap the wheel moves by lines, not by pixels of the scaled bar.
  useEffect(() => {
    const el = pane.current;
    if (!el || !scaled) return;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      const step = event.deltaMode === 1 ? event.deltaY : event.deltaY / ROW_HEIGHT;
      const now = firstRef.current;
      showLine(now + Math.round(step === 0 ? 0 : step > 0 ? Math.max(1, step) : Math.min(-1, step)));
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, [scaled, lines, showLine]);

  // Read the pages the visible rows fall into that are neither held nor asked for.
  useEffect(() => {
    for (const page of pagesFor(first, visible, lines)) {
      if (cache.current.has(page) || requested.current.has(page)) continue;
      requested.current.add(page);
      const key = docKey;
      readLines(page * LINES_PER_READ, LINES_PER_READ).then(
        (got) => {
          if (heldKey.current !== key) return;
          requested.current.delete(page);
          cache.current.set(page, got);
          setArrived((n) => n + 1);
        },
        () => {
          if (heldKey.current === key) requested.current.delete(page);
        },
      );
    }
  });

  const rows = [];
  for (let line = first; line < Math.min(lines, first + visible); line++) {
    const page = cache.current.get(Math.floor(line / LINES_PER_READ));
    const text = page?.[line % LINES_PER_READ];
    const inRange = range && line >= range.from && line <= range.to;
    rows.push(
      <div
        key={line}
        data-line={line}
        className={`flex cursor-pointer whitespace-pre hover:bg-accent/60 ${line === marked ? "bg-brand-teal/25" : inRange ? "bg-brand-teal/10" : ""}`}
        style={{ height: ROW_HEIGHT, lineHeight: `${ROW_HEIGHT}px` }}
        onClick={() => {
          if (!window.getSelection()?.toString()) onLine(line);
        }}
      >
        <span className="w-20 shrink-0 select-none pr-3 text-right text-muted-foreground">{line + 1}</span>
        <span className="min-w-0">
          <Row number={line + 1} line={text} needle={needle} />
        </span>
      </div>,
    );
  }
  const top = scaled ? scrollTop : first * ROW_HEIGHT;

  return (
    <div
      ref={pane}
      data-testid="line-view"
      className="relative min-h-0 flex-1 overflow-auto font-mono text-[0.8125rem]"
      onScroll={(event) => setScrollTop(event.currentTarget.scrollTop)}
    >
      <div style={{ height: scrollHeight(lines), position: "relative", overflow: "hidden" }}>
        <div style={{ position: "absolute", top, left: 0, right: 0 }}>{rows}</div>
      </div>
    </div>
  );
}
