// The frame of the diff pages: two panes side by side over an optional
// bottom pane, each split remembered under its own id.
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { Group, Panel, Separator, type Layout } from "react-resizable-panels";
import { frameHeight } from "../../../formatters/frame/SplitLayout";
import { usePersistentState } from "../../../state/usePersistentState";

const handle = "bg-border hover:bg-brand data-[separator=active]:bg-brand";

function useFrameHeight(ref: React.RefObject<HTMLDivElement | null>): number {
  const [height, setHeight] = useState(480);
  useLayoutEffect(() => {
    const measure = () => {
      const el = ref.current;
      if (el) setHeight(frameHeight(window.innerHeight, el.getBoundingClientRect().top));
    };
    measure();
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, [ref]);
  return height;
}

export function DiffFrame({
  splitId,
  rowsId,
  left,
  right,
  bottom,
  topSize,
  bottomSize,
}: {
  splitId: string;
  rowsId: string;
  left: ReactNode;
  right: ReactNode;
  bottom?: ReactNode;
  topSize: number;
  bottomSize: number;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const height = useFrameHeight(ref);
  const [columns, setColumns, , columnsLoaded] = usePersistentState<Layout | null>(splitId, null);
  const [rows, setRows, , rowsLoaded] = usePersistentState<Layout | null>(rowsId, null);
  const pair = (
    <Group id={splitId} defaultLayout={columns ?? undefined} onLayoutChanged={(l) => setColumns(l)} className="h-full">
      <Panel id="left" defaultSize="50" minSize="20">
        <div className="flex h-full min-h-0 flex-col">{left}</div>
      </Panel>
      <Separator className={`w-1 ${handle}`} />
      <Panel id="right" defaultSize="50" minSize="20">
        <div className="flex h-full min-h-0 flex-col">{right}</div>
      </Panel>
    </Group>
  );
  // The frame fills the window below its top, but never less than room for
  // both rows' bars and a few lines of each editor at the current text size:
  // in a short window at a large text size the page scrolls instead.
  return (
    <div ref={ref} className="flex min-h-[30rem] flex-col overflow-hidden rounded-lg border border-border" style={{ height }}>
      {!(columnsLoaded && rowsLoaded) ? null : bottom ? (
        <Group orientation="vertical" id={rowsId} defaultLayout={rows ?? undefined} onLayoutChanged={(l) => setRows(l)} className="h-full">
          <Panel id="top" defaultSize={String(topSize)} minSize="20">
            {pair}
          </Panel>
          <Separator className={`h-1 ${handle}`} />
          <Panel id="bottom" defaultSize={String(bottomSize)} minSize="15">
            <div className="flex h-full min-h-0 flex-col">{bottom}</div>
          </Panel>
        </Group>
      ) : (
        pair
      )}
    </div>
  );
}
