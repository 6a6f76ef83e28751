import { ChevronDown } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { nextSample } from "./text";

export interface Sample {
  name: string;
  note?: string;
  badge?: string;
  content: string;
}

/** Loads a sample; with several, each click loads the next one. */
export function SampleButton({ samples, onLoad }: { samples: readonly Sample[]; onLoad: (sample: Sample) => void }) {
  const [counter, setCounter] = useState(0);
  const [open, setOpen] = useState(false);
  // The counter restarts when the list itself changes (not a fresh copy of it).
  const identity = samples.map((s) => s.name).join("\n");
  const listRef = useRef(identity);
  useEffect(() => {
    if (listRef.current !== identity) {
      listRef.current = identity;
      setCounter(0);
    }
  }, [identity]);
  if (samples.length === 0) return null;
  const step = nextSample(counter, samples.length);
  const upcoming = samples[step.index]!;
  const title = samples.length === 1 ? `Load the sample: ${upcoming.name}` : `Load a sample: ${upcoming.name} (each click loads the next one)`;
  return (
    <div className="relative inline-flex">
      <button
        type="button"
        title={title}
        className="h-7 rounded-l-md px-2 text-xs hover:bg-accent"
        onClick={() => {
          onLoad(upcoming);
          setCounter(step.counter);
        }}
      >
        Sample
      </button>
      {samples.length > 1 && (
        <button
          type="button"
          title="Choose a sample"
          aria-label="Choose a sample"
          className="h-7 rounded-r-md px-1 text-xs hover:bg-accent"
          onClick={() => setOpen((o) => !o)}
        >
          <ChevronDown aria-hidden="true" className="h-[1em] w-[1em]" />
        </button>
      )}
      {open && (
        <div role="menu" className="absolute left-0 top-8 z-30 w-72 rounded-md border border-border bg-background p-1 shadow-lg">
          {samples.map((s, i) => (
            <button
              key={s.name}
              type="button"
              role="menuitem"
              className="flex w-full flex-col items-start rounded px-2 py-1 text-left text-xs hover:bg-accent"
              onClick={() => {
                setOpen(false);
                onLoad(s);
                setCounter((i + 1) % samples.length);
              }}
            >
              <span className="font-medium">
                {s.name} {s.badge && <span className="ml-1 rounded bg-muted px-1 text-[0.625rem]">{s.badge}</span>}
              </span>
              {s.note && <span className="text-muted-foreground">{s.note}</span>}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
