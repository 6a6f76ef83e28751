// Input and output side by side (tabs when narrow), each optionally with a
// bottom pane; split sizes are remembered per page.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { Group, Panel, Separator, type GroupImperativeHandle, type Layout } from "react-resizable-panels";
import { usePersistentState } from "../../state/usePersistentState";

export const NARROW_WIDTH = 640;
export const MIN_FRAME_HEIGHT = 240;

export interface SplitLayoutProps {
  /** The page's split id, `<tool>-split`; row splits are kept under `<id>-rows`. */
  splitId: string;
  input: ReactNode;
  output: ReactNode;
  inputBottom?: ReactNode;
  outputBottom?: ReactNode;
  tabLabels?: [string, string];
}

/** The frame's height: what is left of the window below its top, less 12 px, at least 240 px. */
export function frameHeight(windowHeight: number, top: number): number {
  return Math.max(MIN_FRAME_HEIGHT, Math.floor(windowHeight - top - 12));
}

function useFrameBox(ref: React.RefObject<HTMLDivElement | null>): { height: number; width: number } {
  const [box, setBox] = useState({ height: MIN_FRAME_HEIGHT, width: 1024 });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => {
      const rect = el.getBoundingClientRect();
      const next = { height: frameHeight(window.innerHeight, rect.top), width: rect.width };
      setBox((old) => (old.height === next.height && old.width === next.width ? old : next));
    };
    measure();
    window.addEventListener("resize", measure);
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    if (el.parentElement) observer?.observe(el.parentElement);
    return () => {
      window.removeEventListener("resize", measure);
      observer?.disconnect();
    };
  }, [ref]);
  return box;
}

const handle = "bg-border hover:bg-brand data-[separator=active]:bg-brand";

function Column({
  id,
  top,
  bottom,
  rows,
  onRows,
  groupRef,
}: {
  id: string;
  top: ReactNode;
  bottom?: ReactNode;
  rows: Layout | undefined;
  onRows: (layout: Layout) => void;
  groupRef: React.RefObject<GroupImperativeHandle | null>;
}) {
  if (!bottom) return <div className="flex h-full min-h-0 flex-col">{top}</div>;
  return (
    <Group orientation="vertical" id={`${id}-rows`} groupRef={groupRef} defaultLayout={rows} onLayoutChanged={onRows} className="h-full">
      <Panel id="top" defaultSize="62" minSize="20">
        <div className="flex h-full min-h-0 flex-col">{top}</div>
      </Panel>
      <Separator className={`h-1 ${handle}`} />
      <Panel id="bottom" defaultSize="38" minSize="15">
        <div className="flex h-full min-h-0 flex-col">{bottom}</div>
      </Panel>
    </Group>
  );
}

export function SplitLayout({ splitId, input, output, inputBottom, outputBottom, tabLabels = ["Input", "Output"] }: SplitLayoutProps) {
  const ref = useRef<HTMLDivElement>(null);
  const { height, width } = useFrameBox(ref);
  const [columns, setColumns, , columnsLoaded] = usePersistentState<Layout | null>(splitId, null);
  const [rows, setRows, , rowsLoaded] = usePersistentState<Layout | null>(`${splitId}-rows`, null);
  const [tab, setTab] = useState<0 | 1>(0);
  const leftRows = useRef<GroupImperativeHandle | null>(null);
  const rightRows = useRef<GroupImperativeHandle | null>(null);

  // Both columns keep the same vertical split.
  const syncRows = (from: "left" | "right") => (layout: Layout) => {
    setRows(layout);
    const other = from === "left" ? rightRows.current : leftRows.current;
    const otherLayout = other?.getLayout();
    if (other && otherLayout && Math.abs((otherLayout.top ?? 0) - (layout.top ?? 0)) > 0.01) other.setLayout(layout);
  };

  useEffect(() => {
    if (width >= NARROW_WIDTH) setTab(0);
  }, [width]);

  const ready = columnsLoaded && rowsLoaded;
  const left = <Column id={`${splitId}-left`} top={input} bottom={inputBottom} rows={rows ?? undefined} onRows={syncRows("left")} groupRef={leftRows} />;
  const right = <Column id={`${splitId}-right`} top={output} bottom={outputBottom} rows={rows ?? undefined} onRows={syncRows("right")} groupRef={rightRows} />;

  return (
    <div ref={ref} data-testid="split-layout" className="flex min-h-0 flex-col overflow-hidden rounded-lg border border-border" style={{ height }}>
      {!ready ? null : width < NARROW_WIDTH ? (
        <>
          <div role="tablist" className="flex shrink-0 border-b border-border">
            {tabLabels.map((label, i) => (
              <button
                key={label}
                role="tab"
                aria-selected={tab === i}
                className={`flex-1 py-1 text-sm ${tab === i ? "border-b-2 border-brand text-brand" : "text-muted-foreground"}`}
                onClick={() => setTab(i as 0 | 1)}
              >
                {label}
              </button>
            ))}
          </div>
          <div className="min-h-0 flex-1">{tab === 0 ? left : right}</div>
        </>
      ) : (
        <Group id={splitId} defaultLayout={columns ?? undefined} onLayoutChanged={(layout) => setColumns(layout)} className="h-full">
          <Panel id="input" defaultSize="50" minSize="20">
            {left}
          </Panel>
          <Separator className={`w-1 ${handle}`} />
          <Panel id="output" defaultSize="50" minSize="20">
            {right}
          </Panel>
        </Group>
      )}
    </div>
  );
}
