// The CSS Reference page: layout playgrounds (flex, grid, position, spacing, sizing, type) copied as Tailwind classes, CSS or HTML.
import { useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { SampleButton } from "../../formatters/frame/SampleButton";
import { usePersistentState } from "../../state/usePersistentState";
import type { ToolPageProps } from "../../common/toolPage";
import { Segmented } from "../../common/segmented";
import { HelpPopover } from "../shared/page/toolCards";
import {
  breakpointName,
  build,
  chosen,
  cssCode,
  htmlCode,
  itemCount,
  previewWidthPx,
  tailwindCode,
  topicById,
  TOPICS,
  TYPOGRAPHY_SAMPLE,
  type Built,
  type Topic,
  type TopicState,
} from "./topics";
import { ActionIcon } from "../../common/ToolIcon";
import { useCopied } from "../../common/useCopied";

const TOOL = "tailwind-css-common";
const COLORS = ["#14b8a6", "#6366f1", "#f59e0b", "#f43f5e", "#0ea5e9", "#8b5cf6", "#84cc16", "#f97316", "#06b6d4", "#ec4899", "#10b981", "#a855f7"];
const FLEX_LABELS = ["One", "Two\nlines", "Three", "Four is longer", "Five", "Six\nlines", "Seven", "Eight", "Nine", "Ten", "Eleven", "Twelve"];
const WIDTHS = [
  { value: "375", label: "Phone", title: "375px" },
  { value: "768", label: "Tablet", title: "768px: md" },
  { value: "full", label: "Full", title: "The whole pane" },
];
const VIEWS = [
  { value: "tailwind", label: "Tailwind", title: "The classes to put on each element" },
  { value: "css", label: "CSS", title: "The same as plain CSS" },
  { value: "html", label: "HTML", title: "A snippet with the classes in place" },
];

const LANDSCAPE = `data:image/svg+xml;utf8,${encodeURIComponent(
  '<svg xmlns="http://www.w3.org/2000/svg" width="600" height="300" viewBox="0 0 600 300"><defs><linearGradient id="s" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#38bdf8"/><stop offset="1" stop-color="#e0f2fe"/></linearGradient></defs><rect width="600" height="300" fill="url(#s)"/><circle cx="470" cy="80" r="40" fill="#fbbf24"/><ellipse cx="160" cy="320" rx="260" ry="130" fill="#4ade80"/><ellipse cx="460" cy="330" rx="240" ry="120" fill="#16a34a"/><text x="300" y="160" font-family="sans-serif" font-size="32" text-anchor="middle" fill="#0f172a">600 × 300</text></svg>',
)}`;

function Preview({ topic, state, built }: { topic: Topic; state: TopicState; built: Built }) {
  const item = built.itemStyle as CSSProperties;
  const itemChanged = topic.controls.some((c) => c.target === "item" && chosen(c, state) !== c.options[0]);
  const boxRef = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState("");
  useLayoutEffect(() => {
    if (topic.id !== "spacing" || !boxRef.current) return;
    const r = boxRef.current.getBoundingClientRect();
    setSize(`${Math.round(r.width)} × ${Math.round(r.height)}`);
  }, [topic.id, built]);
  const frame = "rounded-md border-2 border-dashed border-border p-2";
  switch (topic.id) {
    case "flex":
    case "grid": {
      const n = itemCount(topic, state);
      const mark = topic.id === "flex" ? 1 : 0;
      return (
        <div className={frame}>
          <div data-testid="css-preview" style={{ ...(built.containerStyle as CSSProperties), minHeight: 160 }}>
            {Array.from({ length: n }, (_, i) => (
              <div
                key={i}
                className={`whitespace-pre-line rounded px-3 py-2 text-sm text-white ${i === mark && itemChanged ? "outline outline-2 outline-offset-2 outline-foreground" : ""}`}
                style={{ background: COLORS[i % 12], ...(i === mark ? item : {}) }}
              >
                {topic.id === "flex" ? FLEX_LABELS[i % 12] : i + 1}
              </div>
            ))}
          </div>
        </div>
      );
    }
    case "position": {
      const overlay = state.position === "absolute" && state.place === "fill";
      return (
        <div className={`${frame} relative h-72 overflow-auto`}>
          <div
            className={`rounded px-3 py-2 text-sm text-white ${overlay ? "bg-black/60" : "bg-indigo-500"} outline outline-2 outline-foreground`}
            style={item}
          >
            {overlay ? "Overlay" : "The box"}
          </div>
          <div className="relative z-10 my-2 rounded bg-[repeating-linear-gradient(45deg,#e2e8f0_0_8px,#f8fafc_8px_16px)] p-3 text-sm text-slate-800">
            A card with relative z-10
          </div>
          {Array.from({ length: 8 }, (_, i) => (
            <p key={i} className="text-sm">
              Line {i + 1} of the frame's content, so it scrolls and you can watch sticky stay at the top while the rest moves.
            </p>
          ))}
        </div>
      );
    }
    case "spacing":
      return (
        <div className={frame}>
          <div className="bg-amber-200/60">
            <div ref={boxRef} className="border-slate-700 bg-green-300/70" style={item}>
              <div className="rounded bg-blue-500 px-2 py-1 text-sm text-white">Content</div>
            </div>
          </div>
          <div className="mt-2 flex gap-3 text-xs text-muted-foreground">
            <span>margin</span>
            <span>padding</span>
            <span>content</span>
            <span>on screen: {size} px</span>
          </div>
        </div>
      );
    case "sizing":
      return (
        <div className={`${frame} bg-[repeating-conic-gradient(#e5e7eb_0%_25%,transparent_0%_50%)] bg-[length:16px_16px]`}>
          <img src={LANDSCAPE} alt="A landscape" style={item} />
        </div>
      );
    case "typography":
      return (
        <div className={frame}>
          <p style={item}>{TYPOGRAPHY_SAMPLE}</p>
        </div>
      );
    case "display":
      return (
        <div className={`${frame} text-sm`}>
          Text before{" "}
          {[1, 2, 3].map((i) => (
            <span key={i}>
              <span className="rounded bg-teal-500 px-1 text-white" style={item}>
                chip {i}
              </span>{" "}
            </span>
          ))}
          and text after, to show how the chips flow with it.
        </div>
      );
  }
}

export default function TailwindCssCommonPage(_props: ToolPageProps) {
  const [topicId, setTopic] = usePersistentState<string>("topic", "flex", TOOL);
  const [states, setStates] = usePersistentState<Record<string, TopicState>>("states", {}, TOOL);
  const [width, setWidth] = usePersistentState<string>("previewWidth", "full", TOOL);
  const [view, setView] = usePersistentState<string>("codeView", "tailwind", TOOL);
  const [copied, copy] = useCopied();
  const paneRef = useRef<HTMLDivElement>(null);
  const [pane, setPane] = useState<number | null>(null);
  useLayoutEffect(() => {
    const el = paneRef.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setPane(Math.round(el.clientWidth)));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const topic = topicById(topicId);
  const state = (states && typeof states === "object" ? states[topic.id] : undefined) ?? {};
  const setState = (next: TopicState) => setStates((all) => ({ ...(all ?? {}), [topic.id]: next }));
  const built = build(topic, state);
  const code = view === "css" ? cssCode(topic, built) : view === "html" ? htmlCode(topic, state, built) : tailwindCode(topic, built);
  const widthChoice = WIDTHS.some((w) => w.value === width) ? width : "full";
  const shownWidth = pane === null ? null : previewWidthPx(widthChoice, pane);

  return (
    <div className="flex flex-col gap-3 pb-4">
      <Segmented wrap label="Topic" value={topic.id} options={TOPICS.map((t) => ({ value: t.id, label: t.label }))} onChange={setTopic} />
      <div className="grid gap-3 md:grid-cols-[minmax(320px,420px)_1fr]">
        <section className="flex h-[460px] flex-col overflow-auto rounded-md border border-border p-2">
          <div className="flex items-center gap-2">
            <span className="font-semibold">Settings</span>
            <SampleButton
              samples={topic.recipes.map((r) => ({ name: r.name, note: r.note, content: r.name }))}
              onLoad={(s) => setState({ ...topic.recipes.find((r) => r.name === s.name)!.state })}
            />
            <button
              type="button"
              title="Back to the defaults"
              disabled={Object.keys(state).length === 0}
              className="h-7 rounded-md px-2 text-xs hover:bg-accent disabled:opacity-40"
              onClick={() => setState({})}
            >
              Reset
            </button>
          </div>
          <p className="mb-2 text-xs text-muted-foreground">
            Sample: everyday layouts in one click · <ActionIcon name="info" label="The info mark" /> explains each setting
          </p>
          <div className="flex flex-col gap-2">
            {topic.controls.map((c) => {
              const current = c.id === "items" && !state.items ? String(itemCount(topic, state)) : chosen(c, state).value;
              return (
                <div key={c.id} className="flex flex-col gap-1">
                  <div className="flex items-center gap-1 text-xs font-medium">
                    {c.label}
                    <HelpPopover label={`About ${c.label}`}>{c.help}</HelpPopover>
                  </div>
                  <Segmented wrap label={c.label} value={current} options={c.options} onChange={(v) => setState({ ...state, [c.id]: v })} />
                </div>
              );
            })}
          </div>
        </section>
        <section className="flex h-[460px] min-w-0 flex-col overflow-auto rounded-md border border-border p-2">
          <div className="flex flex-wrap items-center gap-2">
            <span className="font-semibold">Preview</span>
            <Segmented wrap label="Preview width" value={widthChoice} options={WIDTHS} onChange={setWidth} />
          </div>
          <p data-testid="css-status" className="mb-2 text-xs text-muted-foreground">
            {shownWidth === null ? "Measuring…" : `${shownWidth} px wide · Tailwind breakpoint: ${breakpointName(shownWidth)}`} · outlined:{" "}
            {topic.itemName.toLowerCase()}
          </p>
          <div ref={paneRef} className="min-w-0">
            <div className="mx-auto transition-[max-width] duration-300" style={{ maxWidth: widthChoice === "full" ? "100%" : `${widthChoice}px` }}>
              <Preview topic={topic} state={state} built={built} />
            </div>
          </div>
        </section>
      </div>
      <section className="flex flex-col gap-2 rounded-md border border-border p-2">
        <div className="flex items-center gap-2">
          <span className="font-semibold">Code</span>
          <span className="text-xs">Code as</span>
          <Segmented wrap label="Code as" value={view} options={VIEWS} onChange={setView} />
          <button
            type="button"
            className="ml-auto h-7 rounded-md px-2 text-xs hover:bg-accent"
            onClick={() => void copy(code).catch((e: unknown) => console.error("Failed to copy text: ", e))}
          >
            {copied ? "✓ Copied" : "Copy"}
          </button>
        </div>
        <pre data-testid="css-code" className="max-h-[220px] select-text overflow-auto rounded bg-muted p-2 font-mono text-xs whitespace-pre-wrap break-words">
          {code}
        </pre>
      </section>
    </div>
  );
}
