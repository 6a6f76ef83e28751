// The World Clock grid's two drags: a city row dragged by its handle onto
// another to reorder them (the pinned local row neither moves nor takes a
// drop), and the pointer held down over the hour cells to move the Preview
// hour along them.
import { useRef, useState, type DragEvent, type PointerEvent } from "react";

const PINNED_TARGET = {};

/** Props for a row's drag handle and for the row as a drop target; `onMove` moves `dragged` to where `onto` is. */
export function useRowDrag(onMove: (dragged: string, onto: string) => void) {
  const [dragged, setDragged] = useState<string | null>(null);
  return {
    handle: (id: string) => ({
      onDragStart: (e: DragEvent) => {
        setDragged(id);
        e.dataTransfer.setData("text/plain", id);
      },
      onDragEnd: () => setDragged(null),
    }),
    target: (id: string) => ({
      onDragOver: (e: DragEvent) => {
        if (dragged) e.preventDefault();
      },
      onDrop: (e: DragEvent) => {
        e.preventDefault();
        if (dragged && dragged !== id) onMove(dragged, id);
        setDragged(null);
      },
    }),
    /** The pinned row takes no drop. */
    pinnedTarget: PINNED_TARGET,
  };
}

/** Props for hour cell `h`: pressing it picks the hour, and moving over others with the button held picks theirs. */
export function useHourDrag(onHour: (hour: number) => void) {
  const holding = useRef(false);
  return (h: number) => ({
    onPointerDown: () => {
      holding.current = true;
      onHour(h);
    },
    onPointerEnter: (e: PointerEvent) => {
      if (holding.current && e.buttons === 1) onHour(h);
    },
    onPointerUp: () => {
      holding.current = false;
    },
  });
}
