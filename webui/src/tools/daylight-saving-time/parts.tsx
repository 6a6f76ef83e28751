// Controls of the world clock page: the one-month calendar, the hour slider
// and the zone picker.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { Moon, Sun } from "lucide-react";
import { offsetText, zoneOffsetMinutes } from "../shared/time/timeZones";
import { placeStatus, searchPlaces, type ClockRow, type PlaceEntry } from "./worldClock";
import { LiteralInput } from "../shared/page/literalFields";

const MONTH_NAMES = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];

function isoDate(y: number, m: number, d: number): string {
  return `${String(y).padStart(4, "0")}-${String(m).padStart(2, "0")}-${String(d).padStart(2, "0")}`;
}

/** A one-month calendar; `value` and `today` are YYYY-MM-DD. */
export function MonthCalendar({ value, today, onPick }: { value: string; today: string; onPick: (date: string) => void }) {
  const [y0, m0] = value.split("-").map(Number) as [number, number];
  const [shown, setShown] = useState({ y: y0, m: m0 });
  const first = new Date(Date.UTC(shown.y, shown.m - 1, 1)).getUTCDay();
  const days = new Date(Date.UTC(shown.y, shown.m, 0)).getUTCDate();
  const cells = [...Array.from({ length: first }, () => 0), ...Array.from({ length: days }, (_v, i) => i + 1)];
  const move = (delta: number) =>
    setShown(({ y, m }) => ({
      y: m + delta > 12 ? y + 1 : m + delta < 1 ? y - 1 : y,
      m: ((m - 1 + delta + 12) % 12) + 1,
    }));
  return (
    <div
      role="dialog"
      aria-label="Choose a date"
      className="absolute left-0 top-9 z-30 w-64 rounded-md border border-border bg-background p-2 text-xs shadow-lg"
    >
      <div className="mb-1 flex items-center">
        <button type="button" aria-label="Previous month" className="h-6 w-6 rounded hover:bg-accent" onClick={() => move(-1)}>
          ‹
        </button>
        <span className="flex-1 text-center font-medium">
          {MONTH_NAMES[shown.m - 1]} {shown.y}
        </span>
        <button type="button" aria-label="Next month" className="h-6 w-6 rounded hover:bg-accent" onClick={() => move(1)}>
          ›
        </button>
      </div>
      <div className="grid grid-cols-7 gap-0.5 text-center">
        {["Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"].map((d) => (
          <span key={d} className="text-muted-foreground">
            {d}
          </span>
        ))}
        {cells.map((d, i) => {
          if (d === 0) return <span key={`e${i}`} />;
          const date = isoDate(shown.y, shown.m, d);
          return (
            <button
              key={date}
              type="button"
              data-date={date}
              className={`h-7 rounded ${date === value ? "bg-brand-teal-fill text-white" : date === today ? "border border-brand-teal" : "hover:bg-accent"}`}
              onClick={() => onPick(date)}
            >
              {d}
            </button>
          );
        })}
      </div>
    </div>
  );
}

function markerSide(hour: number, other: number | null): "right" | "left" | "center" {
  if (hour <= 1) return "right";
  if (hour >= 22) return "left";
  if (other !== null && Math.abs(other - hour) <= 2) return other > hour ? "left" : "right";
  return "center";
}

function labelPosition(side: "right" | "left" | "center"): string {
  return side === "right" ? "left-0" : side === "left" ? "right-0" : "left-1/2 -translate-x-1/2";
}

/** Sets the preview hour from a pointer position over an element 24 hours wide. */
export function hourAt(clientX: number, element: HTMLElement): number {
  const box = element.getBoundingClientRect();
  const h = Math.floor(((clientX - box.left) / Math.max(1, box.width)) * 24);
  return Math.min(23, Math.max(0, h));
}

export function HourSlider({ preview, live, onHour }: { preview: number; live: number; onHour: (hour: number) => void }) {
  const track = useRef<HTMLDivElement>(null);
  const dragging = useRef(false);
  const together = preview === live;
  const set = (e: PointerEvent<HTMLDivElement>) => {
    if (track.current) onHour(hourAt(e.clientX, track.current));
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "ArrowLeft") onHour(Math.max(0, preview - 1));
    else if (e.key === "ArrowRight") onHour(Math.min(23, preview + 1));
    else return;
    e.preventDefault();
  };
  const previewSide = markerSide(preview, together ? null : live);
  const liveSide = markerSide(live, preview);
  return (
    <div
      ref={track}
      role="slider"
      tabIndex={0}
      aria-label="Test hour"
      aria-valuemin={0}
      aria-valuemax={23}
      aria-valuenow={preview}
      className="relative h-12 cursor-pointer touch-none select-none"
      onPointerDown={(e) => {
        dragging.current = true;
        e.currentTarget.setPointerCapture?.(e.pointerId);
        set(e);
      }}
      onPointerMove={(e) => dragging.current && set(e)}
      onPointerUp={() => (dragging.current = false)}
      onKeyDown={onKey}
    >
      <div className="absolute inset-x-0 bottom-1 flex">
        {Array.from({ length: 24 }, (_v, h) => (
          <div key={h} className="flex flex-1 justify-center">
            <span className={`w-px bg-border ${h % 6 === 0 ? "h-3" : "h-1.5"}`} />
          </div>
        ))}
      </div>
      {!together && (
        <div className="absolute top-0 h-full" style={{ left: `${((live + 0.5) / 24) * 100}%` }}>
          <span className="absolute bottom-1 left-0 h-2.5 w-2.5 -translate-x-1/2 animate-pulse rounded-full bg-emerald-500" />
          <span className={`absolute top-0 whitespace-nowrap text-[0.625rem] text-emerald-700 dark:text-emerald-400 ${labelPosition(liveSide)}`}>Live</span>
        </div>
      )}
      <div className="absolute top-0 h-full" style={{ left: `${((preview + 0.5) / 24) * 100}%` }} title="Drag to preview another hour">
        <span className="absolute bottom-0 left-0 h-4 w-4 -translate-x-1/2 rounded-full border-2 border-brand-teal bg-background" />
        <span
          data-testid="preview-label"
          className={`absolute top-0 inline-flex items-center gap-0.5 whitespace-nowrap text-[0.625rem] font-medium text-brand-teal-strong ${labelPosition(previewSide)}`}
        >
          {together ? (
            "Live · Preview"
          ) : (
            <>
              {preview >= 6 && preview < 18 ? <Sun className="h-3 w-3" aria-hidden="true" /> : <Moon className="h-3 w-3" aria-hidden="true" />}
              {`Preview ${String(preview).padStart(2, "0")}:00`}
            </>
          )}
        </span>
      </div>
    </div>
  );
}

function countryText(entry: PlaceEntry): string {
  const shown = entry.countries.slice(0, 2).join(", ");
  const more = entry.countries.length > 2 ? ` +${entry.countries.length - 2}` : "";
  return `${shown}${more}`;
}

export function ZonePicker({
  places,
  rows,
  now,
  onAdd,
  onClose,
}: {
  places: readonly PlaceEntry[];
  rows: readonly ClockRow[];
  now: number;
  onAdd: (entry: PlaceEntry) => void;
  onClose: () => void;
}) {
  const [query, setQuery] = useState("");
  const results = useMemo(
    () =>
      searchPlaces(places, query).map((entry) => ({
        entry,
        status: placeStatus(entry, rows),
      })),
    [places, rows, query],
  );
  const selectable = results.map((r, i) => (r.status.kind === "listed" ? -1 : i)).filter((i) => i >= 0);
  const [highlight, setHighlight] = useState(-1);
  const list = useRef<HTMLUListElement>(null);
  const firstSelectable = selectable[0] ?? -1;
  useEffect(() => setHighlight(firstSelectable), [results, firstSelectable]);
  useEffect(() => {
    list.current?.querySelector(`[data-index="${highlight}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [highlight]);
  const add = (i: number) => {
    const r = results[i];
    if (!r || r.status.kind === "listed") return;
    onAdd(r.entry);
    setQuery("");
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    const at = selectable.indexOf(highlight);
    if (e.key === "ArrowDown") setHighlight(selectable[Math.min(selectable.length - 1, at + 1)] ?? highlight);
    else if (e.key === "ArrowUp") setHighlight(selectable[Math.max(0, at - 1)] ?? highlight);
    else if (e.key === "Enter") add(highlight);
    else if (e.key === "Escape") onClose();
    else return;
    e.preventDefault();
  };
  return (
    <div
      role="dialog"
      aria-label="Add a country, city or time zone"
      className="absolute left-2 top-1 z-30 flex w-[440px] flex-col rounded-md border border-border bg-background shadow-lg"
    >
      <LiteralInput
        autoFocus
        aria-label="Search places"
        value={query}
        placeholder="Vietnam, Hanoi, Pacific, Asia/Tokyo…"
        onValue={setQuery}
        onKeyDown={onKey}
        className="h-9 border-b border-border bg-background px-2 text-sm"
      />
      {query.trim() === "" ? (
        <p className="p-3 text-xs text-muted-foreground">Type a country, a city or a time zone name.</p>
      ) : results.length === 0 ? (
        <p className="p-3 text-xs text-muted-foreground">{`No place matches “${query}”.`}</p>
      ) : (
        <ul ref={list} role="listbox" className="max-h-80 overflow-y-auto p-1 text-xs">
          {results.map(({ entry, status }, i) => (
            <li
              key={`${entry.name}|${entry.zone}`}
              role="option"
              data-index={i}
              aria-selected={i === highlight}
              aria-disabled={status.kind === "listed"}
              className={`flex cursor-pointer items-center gap-2 rounded px-2 py-1 ${status.kind === "listed" ? "cursor-default opacity-50" : i === highlight ? "bg-accent" : "hover:bg-accent/60"}`}
              onMouseEnter={() => status.kind !== "listed" && setHighlight(i)}
              onClick={() => add(i)}
            >
              <span className="min-w-0 flex-1 truncate">
                <span className="font-medium">{entry.name}</span>
                <span className="text-muted-foreground">
                  {" "}
                  {countryText(entry)}
                  {countryText(entry) ? " · " : ""}
                  {entry.zone}
                </span>
              </span>
              <span className="shrink-0 text-muted-foreground">
                {status.kind === "listed"
                  ? "already listed"
                  : status.kind === "same"
                    ? `same time as ${status.row}`
                    : `UTC ${offsetText(zoneOffsetMinutes(entry.zone, now))}`}
              </span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
