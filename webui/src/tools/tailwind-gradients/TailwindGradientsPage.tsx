// The Tailwind gradients page: gradients built from the palette, as classes and CSS.
import { useRef } from "react";
import { usePersistentState } from "../../state/usePersistentState";
import type { ToolPageProps } from "../../common/toolPage";
import { swatchById } from "../shared/color/tailwindPalette";
import { CopyButton } from "../../common/CopyButton";
import {
  applyGradient,
  BUILDER_COLORS,
  buildGradient,
  dialAngle,
  DIRECTIONS,
  GRADIENT_PRESETS,
  POSITIONS,
  SAMPLE_GRADIENT,
  type BuilderState,
  type Gradient,
  type GradientType,
} from "./gradients";
import { Segmented } from "../../common/segmented";

const TOOL = "tailwind-gradients";
const K = (k: string) => `tailwind-gradients-${k}`;
const TYPES: { value: GradientType; label: string }[] = [
  { value: "linear", label: "Linear" },
  { value: "radial", label: "Radial" },
  { value: "conic", label: "Conic" },
  { value: "colorstops", label: "Color Stops" },
];
// Where each direction's dot sits on the square's edge, in percent (x, y).
const DOT_SPOTS: Record<string, [number, number]> = {
  "to-r": [92, 50],
  "to-l": [8, 50],
  "to-t": [50, 8],
  "to-b": [50, 92],
  "to-br": [92, 92],
  "to-bl": [8, 92],
  "to-tr": [92, 8],
  "to-tl": [8, 8],
};

function ColorRow({ label, value, onValue, toggle }: { label: string; value: string; onValue: (v: string) => void; toggle?: { pick: string } }) {
  const on = value !== "none";
  return (
    <div className="flex flex-col gap-1 text-xs">
      <div className="flex items-center gap-2">
        <span className="font-medium">{label}</span>
        {toggle && (
          <label className="ml-auto flex items-center gap-1">
            <input type="checkbox" checked={on} onChange={(e) => onValue(e.target.checked ? toggle.pick : "none")} />
            Enable
          </label>
        )}
      </div>
      <div className="flex items-center gap-2">
        <span
          className="flex h-8 w-16 items-center justify-center rounded border border-border text-[0.625rem] text-gray-600"
          style={{ background: on ? swatchById(value)?.hex : "#f3f4f6" }}
        >
          {on ? "" : "Disabled"}
        </span>
        <select
          aria-label={label}
          value={value}
          disabled={!on}
          onChange={(e) => onValue(e.target.value)}
          className="h-7 rounded-md border border-border bg-background px-1 text-xs disabled:opacity-50"
        >
          {toggle && <option value="none">None</option>}
          {BUILDER_COLORS.map((c) => (
            <option key={c.value} value={c.value}>
              {c.label}
            </option>
          ))}
        </select>
      </div>
    </div>
  );
}

function Dial({ angle, colors, onAngle }: { angle: number; colors: string[]; onAngle: (a: number) => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const setFrom = (e: React.PointerEvent) => {
    const r = ref.current!.getBoundingClientRect();
    onAngle(dialAngle(e.clientX - (r.left + r.width / 2), e.clientY - (r.top + r.height / 2)));
  };
  const wedges = Array.from({ length: 36 }, (_, i) => (colors.length === 2 ? (i < 18 ? colors[0] : colors[1]) : colors[Math.floor(i / 12)]!));
  const ring = `conic-gradient(from ${angle}deg, ${wedges.map((c, i) => `${c} ${i * 10}deg ${(i + 1) * 10}deg`).join(", ")})`;
  return (
    <div
      ref={ref}
      data-testid="conic-dial"
      className="relative h-28 w-28 cursor-pointer touch-none rounded-full"
      style={{ background: ring }}
      onPointerDown={(e) => {
        e.currentTarget.setPointerCapture(e.pointerId);
        setFrom(e);
      }}
      onPointerMove={(e) => e.buttons === 1 && setFrom(e)}
    >
      <div className="absolute inset-4 rounded-full bg-background" />
      <div
        className="absolute left-1/2 top-1/2 h-12 w-0.5 origin-bottom -translate-x-1/2 -translate-y-full bg-foreground"
        style={{ transform: `translate(-50%, -100%) rotate(${angle}deg)` }}
      />
      {["0°", "90°", "180°", "270°"].map((m, i) => (
        <span
          key={m}
          className="absolute text-[0.5625rem]"
          style={{ left: `${50 + 40 * Math.sin((i * Math.PI) / 2)}%`, top: `${50 - 40 * Math.cos((i * Math.PI) / 2)}%`, transform: "translate(-50%, -50%)" }}
        >
          {m}
        </span>
      ))}
    </div>
  );
}

function GradientBar({ g, height = 56 }: { g: Gradient | null; height?: number }) {
  return <div data-testid="gradient-bar" className="w-full rounded-md border border-border" style={{ height, background: g?.cssStyle ?? "transparent" }} />;
}

export default function TailwindGradientsPage(_props: ToolPageProps) {
  const [selected, setSelected] = usePersistentState<Gradient | null>(K("selected"), null, TOOL);
  const [useSelected, setUseSelected] = usePersistentState(K("use-selected"), true, TOOL);
  const [type, setType] = usePersistentState<GradientType>(K("custom-type"), "linear", TOOL);
  const [direction, setDirection] = usePersistentState(K("custom-direction"), "to-r", TOOL);
  const [position, setPosition] = usePersistentState(K("radial-position"), "center", TOOL);
  const [angle, setAngle] = usePersistentState(K("conic-angle"), "0", TOOL);
  const [primary, setPrimary] = usePersistentState(K("primary-color"), "blue-500", TOOL);
  const [secondary, setSecondary] = usePersistentState(K("secondary-color"), "purple-500", TOOL);
  const [middle, setMiddle] = usePersistentState(K("middle-color"), "none", TOOL);
  const [stopsDirection, setStopsDirection] = usePersistentState(K("colorstops-direction"), "to-r", TOOL);
  const [from, setFrom] = usePersistentState(K("colorstops-from"), "blue-500", TOOL);
  const [via, setVia] = usePersistentState(K("colorstops-via"), "none", TOOL);
  const [to, setTo] = usePersistentState(K("colorstops-to"), "none", TOOL);
  const state: BuilderState = { type, direction, position, angle, primary, middle, secondary, stopsDirection, from, via, to };

  // The builder takes a gradient's settings when one is chosen, or when the switch is turned on.
  const apply = (g: Gradient) => {
    const n = applyGradient(state, g);
    setType(n.type);
    setDirection(n.direction);
    setStopsDirection(n.stopsDirection);
    setPosition(n.position);
    setAngle(n.angle);
    setPrimary(n.primary);
    setMiddle(n.middle);
    setSecondary(n.secondary);
    setFrom(n.from);
    setVia(n.via);
    setTo(n.to);
  };

  const result = buildGradient(state);
  const shown = selected ?? SAMPLE_GRADIENT;
  const hex = (id: string) => swatchById(id)?.hex ?? "#ffffff";
  const previewColors = [primary, middle, secondary !== "none" ? secondary : primary].filter((c) => c !== "none").map(hex);
  const smallCss =
    type === "colorstops"
      ? (result?.cssStyle ?? "none")
      : `linear-gradient(${DIRECTIONS.find((d) => d.value === direction)?.css ?? "to right"}, ${previewColors.join(", ")})`;
  const dirControl = (value: string, set: (v: string) => void) => (
    <div className="flex flex-col gap-2 text-xs">
      <span>Direction - Click on the dot or select from the dropdown</span>
      <div className="relative h-28 w-28 rounded-md" style={{ background: smallCss }}>
        {DIRECTIONS.map((d) => (
          <button
            key={d.value}
            type="button"
            title={d.label}
            aria-label={d.label}
            className={`absolute h-3 w-3 -translate-x-1/2 -translate-y-1/2 rounded-full border border-white ${value === d.value ? "bg-white" : "bg-black/40"}`}
            style={{ left: `${DOT_SPOTS[d.value]![0]}%`, top: `${DOT_SPOTS[d.value]![1]}%` }}
            onClick={() => set(d.value)}
          />
        ))}
      </div>
      <select aria-label="Direction" value={value} onChange={(e) => set(e.target.value)} className="h-7 rounded-md border border-border bg-background px-1">
        {DIRECTIONS.map((d) => (
          <option key={d.value} value={d.value}>
            {d.label}
          </option>
        ))}
      </select>
    </div>
  );

  return (
    <div className="grid gap-3 pb-4 lg:grid-cols-2">
      <section className="flex flex-col gap-2 overflow-auto rounded-md border border-border p-3" style={{ maxHeight: "calc(100vh - 200px)" }}>
        <h2 className="font-semibold">Examples</h2>
        <div className="grid grid-cols-2 gap-3">
          {GRADIENT_PRESETS.map((g) => (
            <button
              key={g.name}
              type="button"
              className="group relative flex flex-col gap-1 text-left text-xs"
              onClick={() => {
                setSelected(g);
                if (useSelected) apply(g);
              }}
            >
              <GradientBar g={g} />
              <span>{g.name}</span>
              {selected?.classes === g.classes && <span className="absolute left-2 top-2 rounded-full bg-white px-1 text-black">✓</span>}
              <span className="absolute right-1 top-1 hidden rounded bg-background/80 group-hover:block">
                <CopyButton text={g.classes} compact />
              </span>
            </button>
          ))}
        </div>
      </section>
      <section className="flex flex-col gap-3 overflow-auto rounded-md border border-border p-3" style={{ maxHeight: "calc(100vh - 200px)" }}>
        <h2 className="font-semibold">Gradient</h2>
        <p className="text-xs text-muted-foreground">Classes for Tailwind CSS v4 (bg-linear-*, bg-radial, bg-conic); colours as in the Colors tab.</p>
        <div className="flex flex-col gap-1">
          <span className="text-sm">{shown.name}</span>
          <GradientBar g={shown} />
          <div className="flex items-center gap-1 text-xs">
            Tailwind Classes <CopyButton text={shown.classes} />
          </div>
          <code className="select-text text-xs">{shown.classes}</code>
        </div>
        <div className="flex items-center gap-3">
          <h3 className="font-semibold">Custom Your Gradient</h3>
          <label className="ml-auto flex items-center gap-1 text-xs">
            <input
              type="checkbox"
              checked={useSelected}
              onChange={(e) => {
                setUseSelected(e.target.checked);
                if (e.target.checked && selected) apply(selected);
              }}
            />
            Apply colors from selected gradient
          </label>
        </div>
        <div className="self-start">
          <Segmented tabs label="Gradient type" value={type} options={TYPES} onChange={setType} />
        </div>
        <div className="grid grid-cols-2 gap-4">
          {type === "colorstops" ? (
            <div className="flex flex-col gap-2">
              <span className="text-sm font-medium">Color Stops</span>
              <ColorRow label="From Color" value={from} onValue={setFrom} />
              <ColorRow label="Via Color" value={via} onValue={setVia} toggle={{ pick: "indigo-500" }} />
              <ColorRow label="To Color" value={to} onValue={setTo} toggle={{ pick: "purple-500" }} />
              <p className="text-xs text-muted-foreground">*Gradients fade to transparent when "To Color" is disabled.</p>
            </div>
          ) : (
            <div className="flex flex-col gap-2">
              <span className="text-sm font-medium">Colors</span>
              <ColorRow label="Primary Color" value={primary} onValue={setPrimary} />
              <ColorRow label="Middle Color" value={middle} onValue={setMiddle} toggle={{ pick: "indigo-500" }} />
              <ColorRow label="Secondary Color" value={secondary} onValue={setSecondary} toggle={{ pick: "purple-500" }} />
            </div>
          )}
          <div className="flex flex-col gap-2">
            <span className="text-sm font-medium">Controls</span>
            {type === "linear" && dirControl(direction, setDirection)}
            {type === "colorstops" && dirControl(stopsDirection, setStopsDirection)}
            {type === "radial" && (
              <div className="flex flex-col gap-2 text-xs">
                <span>Position - Click on the dot or select from the dropdown</span>
                <div
                  className="grid h-28 w-28 grid-cols-3 place-items-center rounded-md"
                  style={{ background: `radial-gradient(circle at ${position.replace("-", " ")}, ${previewColors.join(", ")})` }}
                >
                  {POSITIONS.map((p) => (
                    <button
                      key={p.value}
                      type="button"
                      title={p.label}
                      aria-label={p.label}
                      className={`h-3 w-3 rounded-full border border-white ${position === p.value ? "bg-white" : "bg-black/40"}`}
                      onClick={() => setPosition(p.value)}
                    />
                  ))}
                </div>
                <select
                  aria-label="Position"
                  value={position}
                  onChange={(e) => setPosition(e.target.value)}
                  className="h-7 rounded-md border border-border bg-background px-1"
                >
                  {POSITIONS.map((p) => (
                    <option key={p.value} value={p.value}>
                      {p.label}
                    </option>
                  ))}
                </select>
              </div>
            )}
            {type === "conic" && (
              <div className="flex flex-col gap-2 text-xs">
                <span>Angle - Drag the needle</span>
                <Dial angle={Number.parseFloat(angle) || 0} colors={previewColors} onAngle={(a) => setAngle(String(a))} />
                <span>Current: {angle}°</span>
                <input
                  type="range"
                  aria-label="Angle"
                  min={0}
                  max={360}
                  step={1}
                  value={Number.parseFloat(angle) || 0}
                  onChange={(e) => setAngle(e.target.value)}
                  list="conic-marks"
                />
                <datalist id="conic-marks">
                  {[0, 90, 180, 270, 360].map((m) => (
                    <option key={m} value={m} label={`${m}°`} />
                  ))}
                </datalist>
              </div>
            )}
          </div>
        </div>
        <div className="flex flex-col gap-1">
          <span className="text-sm font-medium">Preview</span>
          <GradientBar g={result} />
          <div className="flex items-center gap-1 text-xs">Tailwind Classes {result && <CopyButton text={result.classes} />}</div>
          <code data-testid="builder-classes" className="select-text text-xs">
            {result?.classes ?? ""}
          </code>
        </div>
      </section>
    </div>
  );
}
