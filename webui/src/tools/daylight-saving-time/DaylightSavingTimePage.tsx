// The World Clock & DST page: the local time and its daylight saving dates, and any city's time on any date and hour.
// The page is four panels over one clock and one stored setup: the local time (with the date to preview), the local
// daylight saving dates, UTC, and the world clock grid. What they show is worked out in worldClock.ts (rows, hours,
// transitions and their texts); the cities, their order and the preview date and hour are kept by storedSetup.ts;
// dragging rows and the preview hour is rowDrag.ts.
import { useEffect, useMemo, useState } from "react";
import { createPortal } from "react-dom";
import { GripVertical, Minus, Moon, Pin, Sun, X } from "lucide-react";
import type { ToolPageProps } from "../../common/toolPage";
import { SmallButton } from "../shared/fmt/fmtPanels";
import { TimePanel } from "../shared/time/timeToolParts";
import { CopyButton } from "../../common/CopyButton";
import { dstState, isKnownZone, localTimeZone, offsetText, zonedDate, zonedParts, zoneOffsetMinutes } from "../shared/time/timeZones";
import { HourSlider, MonthCalendar, ZonePicker } from "./parts";
import { useHourDrag, useRowDrag } from "./rowDrag";
import { useStoredSetup } from "./storedSetup";
import {
  abbreviationAt,
  addCity,
  buildPlaceList,
  clockRows,
  DEFAULT_CITIES,
  DEFAULT_PREVIEW_HOUR,
  defaultOrder,
  dayShift,
  dstSummary,
  firstChangeText,
  fullMomentText,
  hourCells,
  isDefaultSetup,
  nextChangeText,
  pageMoments,
  reorder,
  rowTime,
  shiftText,
  shortName,
  transitionDates,
  transitionDate,
  type ClockRow,
  type PlaceEntry,
} from "./worldClock";

const WEEK = 7 * 86_400_000;

function useNow(): [number, () => void] {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const tick = () => {
      if (document.visibilityState !== "hidden") setNow(Date.now());
    };
    const timer = setInterval(tick, 1000);
    document.addEventListener("visibilitychange", tick);
    return () => {
      clearInterval(timer);
      document.removeEventListener("visibilitychange", tick);
    };
  }, []);
  return [now, () => setNow(Date.now())];
}

function dateLabel(date: string): string {
  const [y, m, d] = date.split("-").map(Number) as [number, number, number];
  return transitionDate(Date.UTC(y, m - 1, d, 12), "UTC");
}

function Box({
  label,
  value,
  children,
  emphasis,
  labelClass,
}: {
  label: string;
  value: string;
  children?: React.ReactNode;
  emphasis?: boolean;
  labelClass?: string;
}) {
  return (
    <div className={`group flex min-w-0 flex-col gap-0.5 rounded-md border p-2 ${emphasis ? "border-brand-teal bg-brand-teal/10" : "border-border"}`}>
      <span className={`text-[0.6875rem] ${labelClass ?? "text-muted-foreground"}`}>{label}</span>
      <div className="flex items-center gap-1">
        <span data-box={label} className="truncate font-mono text-sm select-text">
          {value}
        </span>
        <CopyButton text={value} title={`Copy ${label}`} className="opacity-0 group-hover:opacity-100" />
      </div>
      {children}
    </div>
  );
}

function Dot({ zone, at }: { zone: string; at: number }) {
  const s = dstState(zone, at);
  if (!s.uses) return null;
  return s.inDst ? (
    <span title="Daylight saving on" className="inline-block h-2 w-2 shrink-0 rounded-full bg-amber-500" />
  ) : (
    <span title="Uses daylight saving, off now" className="inline-block h-2 w-2 shrink-0 rounded-full bg-amber-500/30" />
  );
}

function RowDetails({
  row,
  localZone,
  noon,
  moment,
  at,
  onClose,
}: {
  row: ClockRow;
  localZone: string;
  noon: number;
  moment: number;
  at: { x: number; y: number };
  onClose: () => void;
}) {
  const summary = useMemo(() => dstSummary(row.zone, noon), [row.zone, noon]);
  const year = zonedParts(row.zone, noon).year;
  const shift = shiftText(dayShift(row.zone, localZone, moment));
  return createPortal(
    <div
      role="dialog"
      aria-label={`Details of ${row.name}`}
      style={{ left: at.x, top: at.y }}
      className="fixed z-40 w-80 rounded-md border border-border bg-background p-3 text-xs shadow-lg"
    >
      <div className="mb-1 flex items-center">
        <span className="font-semibold">
          {row.name}
          {shift && ` (${shift})`}
        </span>
        <button type="button" aria-label="Close" className="ml-auto h-5 w-5 rounded hover:bg-accent" onClick={onClose}>
          ✕
        </button>
      </div>
      <div className="text-muted-foreground">{summary.nameWithOffset}</div>
      <div className="my-1 font-mono">{fullMomentText(moment, row.zone)}</div>
      <dl className="grid grid-cols-[max-content_1fr] gap-x-3 gap-y-0.5">
        <dt>Uses daylight saving</dt>
        <dd>{summary.uses ? "Yes" : "No"}</dd>
        {summary.uses && (
          <>
            <dt>Daylight saving</dt>
            <dd>{summary.inDst ? "On" : "Off (standard time)"}</dd>
            <dt>Clocks go forward</dt>
            <dd>{`${firstChangeText(summary.forward)} (${year}) ${transitionDates(summary.forward, row.zone)}`}</dd>
            <dt>Clocks go back</dt>
            <dd>{`${firstChangeText(summary.back)} (${year}) ${transitionDates(summary.back, row.zone)}`}</dd>
          </>
        )}
      </dl>
    </div>,
    document.body,
  );
}

let places: PlaceEntry[] | null = null;

/** The zone picker's search list, built on first use. */
function placeList(): PlaceEntry[] {
  if (!places) {
    const regions = new Intl.DisplayNames(["en"], { type: "region" });
    places = buildPlaceList(isKnownZone, (code) => {
      try {
        return regions.of(code) ?? code;
      } catch {
        return code;
      }
    });
  }
  return places;
}

type Moments = ReturnType<typeof pageMoments>;

const two = (n: number) => String(n).padStart(2, "0");

/** Your computer's time zone: the date to preview (a calendar) and the time now. */
function LocalTimePanel({
  localZone,
  now,
  moments,
  setPreviewDate,
  refreshNow,
}: {
  localZone: string;
  now: number;
  moments: Moments;
  setPreviewDate: (date: string | null) => void;
  refreshNow: () => void;
}) {
  const [calendarOpen, setCalendarOpen] = useState(false);
  const offsetNow = offsetText(zoneOffsetMinutes(localZone, now));
  const localNow = zonedParts(localZone, now);
  const pickDate = (date: string) => {
    setPreviewDate(date === moments.today ? null : date);
    setCalendarOpen(false);
  };
  return (
    <TimePanel
      testId="wc-local"
      title={shortName(localZone)}
      controls={<span className="text-xs text-muted-foreground">{`${offsetNow} · ${abbreviationAt(localZone, now)}`}</span>}
      status={<span>{`Your computer's time zone · ${localZone}`}</span>}
    >
      <div className="flex flex-col gap-2 p-2">
        <div className="relative flex flex-col gap-1 rounded-md border border-border p-2">
          <div className="flex items-center text-[0.6875rem] text-muted-foreground">
            <span>{moments.previewing ? "Preview date" : "Today"}</span>
            {moments.previewing && (
              <button
                type="button"
                className="ml-auto text-brand-teal-strong"
                onClick={() => {
                  setPreviewDate(null);
                  refreshNow();
                }}
              >
                Back to today
              </button>
            )}
          </div>
          <button
            type="button"
            title="Choose a date to preview"
            data-testid="wc-date"
            className="h-7 rounded-md border border-border px-2 text-left text-sm hover:bg-accent"
            onClick={() => setCalendarOpen((o) => !o)}
          >
            {dateLabel(moments.selectedDate)}
          </button>
          {calendarOpen && <MonthCalendar value={moments.selectedDate} today={moments.today} onPick={pickDate} />}
        </div>
        <Box label="Time" value={`${two(localNow.hour)}:${two(localNow.minute)}:${two(localNow.second)}`} />
      </div>
    </TimePanel>
  );
}

/** The local zone's daylight saving: on or off on the shown date, and when the clocks go forward and back. */
function DaylightSavingPanel({ localZone, moments, summary }: { localZone: string; moments: Moments; summary: ReturnType<typeof dstSummary> }) {
  const nextChange = nextChangeText(localZone, moments.noon);
  const dstLabel = summary.uses ? (summary.inDst ? "on" : "off") : "not used";
  const near = (list: readonly { at: number }[]) => list.some((t) => Math.abs(t.at - moments.noon) <= WEEK);
  const nextKind = summary.inDst ? "back" : "forward";
  return (
    <TimePanel
      testId="wc-dst"
      title={
        <span className="inline-flex items-center gap-1">
          {summary.uses ? (
            summary.inDst ? (
              <Sun className="h-4 w-4" aria-hidden="true" />
            ) : (
              <Moon className="h-4 w-4" aria-hidden="true" />
            )
          ) : (
            <Minus className="h-4 w-4" aria-hidden="true" />
          )}
          {`Daylight saving: ${dstLabel}`}
        </span>
      }
      controls={
        <span className="truncate text-xs text-muted-foreground">
          {summary.name}
          {summary.abbreviation && summary.abbreviation !== summary.name ? ` · ${summary.abbreviation}` : ""}
          {moments.previewing ? ` · on ${dateLabel(moments.selectedDate)}` : ""}
        </span>
      }
      status={<span data-testid="wc-next-change">{nextChange}</span>}
    >
      {summary.uses ? (
        <div className="grid grid-cols-2 gap-2 p-2">
          {(["forward", "back"] as const).map((kind) => (
            <Box
              key={kind}
              label={kind === "forward" ? "Clocks go forward" : "Clocks go back"}
              value={firstChangeText(summary[kind])}
              emphasis={near(summary[kind])}
              labelClass={nextKind === kind ? "text-brand-teal-strong font-medium" : undefined}
            >
              <span className="text-xs text-muted-foreground">{transitionDates(summary[kind], localZone)}</span>
            </Box>
          ))}
        </div>
      ) : (
        <div className="p-2">
          <Box label="Offset" value="Same offset all year" />
        </div>
      )}
    </TimePanel>
  );
}

/** UTC now, in ISO 8601 and as Unix time. */
function UtcPanel({ now }: { now: number }) {
  return (
    <TimePanel testId="wc-utc" title="UTC now" status={<span>{`Unix time ${Math.floor(now / 1000)}`}</span>}>
      <div className="p-2">
        <Box label="ISO 8601" value={new Date(now).toISOString().replace(/\.\d{3}Z$/, "Z")} />
      </div>
    </TimePanel>
  );
}

/**
 * The world clock: a row per city with its 24 hours beside the local ones, the live and preview hours marked, rows
 * to drag, add and remove, and each city's details on a click.
 */
function WorldClockPanel({
  localZone,
  now,
  moments,
  rows,
  setup,
}: {
  localZone: string;
  now: number;
  moments: Moments;
  rows: ClockRow[];
  setup: ReturnType<typeof useStoredSetup>;
}) {
  const { previewDate, setPreviewDate, previewHour, setPreviewHour, cities, setCities, order, setOrder } = setup;
  const [pickerOpen, setPickerOpen] = useState(false);
  const [details, setDetails] = useState<{
    id: string;
    x: number;
    y: number;
  } | null>(null);
  const rowDrag = useRowDrag((dragged, onto) => setOrder(reorder(order, dragged, onto)));
  const hourDrag = useHourDrag(setPreviewHour);
  const liveHour = zonedParts(localZone, now).hour;
  const resetEnabled = !isDefaultSetup(cities, order, previewDate, previewHour, localZone);
  const detailsMoment = moments.previewing ? moments.preview : now;

  const gridTemplate = {
    // In rem, so the name columns grow with the text size.
    gridTemplateColumns: "minmax(18.5rem, 21rem) repeat(24, minmax(1.625rem, 1fr)) minmax(16rem, 18rem)",
  };

  return (
    <TimePanel
      testId="wc-grid"
      title="World Clock"
      controls={
        <SmallButton title="Add a country, city or time zone" onClick={() => setPickerOpen((o) => !o)}>
          Add a country, city or time zone…
        </SmallButton>
      }
      right={
        <SmallButton
          title="Default cities and order, today, and the Preview hour back to 23:00"
          disabled={!resetEnabled}
          onClick={() => {
            setCities([...DEFAULT_CITIES]);
            setOrder(defaultOrder(localZone));
            setPreviewDate(null);
            setPreviewHour(DEFAULT_PREVIEW_HOUR);
          }}
        >
          Reset
        </SmallButton>
      }
      status={
        <span className="inline-flex flex-wrap items-center gap-2">
          <span>Click an hour or drag the Preview handle</span>
          <span className="inline-flex items-center gap-1">
            <span className="inline-block h-2 w-2 rounded-full bg-amber-500" /> daylight saving on
          </span>
          <span className="inline-flex items-center gap-1">
            <span className="inline-block h-2 w-2 rounded-full bg-amber-500/30" /> used, off now
          </span>
          <span className="inline-flex items-center gap-1">
            <GripVertical className="h-3 w-3" aria-hidden="true" /> drag to reorder
          </span>
          <span>Click a city for details</span>
        </span>
      }
    >
      <div className="relative">
        {pickerOpen && (
          <ZonePicker
            places={placeList()}
            rows={rows}
            now={now}
            onClose={() => setPickerOpen(false)}
            onAdd={(entry) => {
              setCities(addCity(cities, entry, rows, Date.now(), liveHour));
              setPickerOpen(false);
            }}
          />
        )}
      </div>
      <div className="overflow-x-auto">
        <div role="grid" aria-label="World clock" className="grid min-w-[76.5rem] text-xs" style={gridTemplate}>
          <div className="sticky left-0 z-10 flex items-end bg-background px-2 pb-1 font-medium">Live</div>
          <div style={{ gridColumn: "span 24" }}>
            <HourSlider preview={previewHour} live={liveHour} onHour={setPreviewHour} />
          </div>
          <div className="flex items-end px-2 pb-1 font-medium">Preview</div>
          {rows.map((row, index) => {
            const liveShift = shiftText(dayShift(row.zone, localZone, moments.live));
            const previewShift = shiftText(dayShift(row.zone, localZone, moments.preview));
            const cells = hourCells(row.zone, localZone, moments.hours);
            const shade = index % 2 === 1 ? "bg-muted/40" : "bg-background";
            return (
              <div
                key={row.id}
                role="row"
                data-row={row.name}
                className={`group/row contents`}
                {...(row.source ? rowDrag.pinnedTarget : rowDrag.target(row.id))}
              >
                <div className={`sticky left-0 z-10 flex min-w-0 items-center gap-1 border-t border-border px-1 py-1 group-hover/row:bg-accent ${shade}`}>
                  {row.source ? (
                    <span title="Pinned local timezone" className="text-muted-foreground">
                      <Pin className="h-3.5 w-3.5" aria-hidden="true" />
                    </span>
                  ) : (
                    <span draggable title="Drag to reorder" className="cursor-grab text-muted-foreground" {...rowDrag.handle(row.id)}>
                      <GripVertical className="h-3.5 w-3.5" aria-hidden="true" />
                    </span>
                  )}
                  <div className="relative min-w-0 flex-1">
                    <button
                      type="button"
                      data-testid="wc-row-name"
                      className="flex w-full min-w-0 items-center gap-1 text-left"
                      onClick={(e) => {
                        const box = e.currentTarget.getBoundingClientRect();
                        setDetails(details?.id === row.id ? null : { id: row.id, x: box.right + 4, y: box.top });
                      }}
                    >
                      <span className="truncate font-medium">{row.name}</span>
                      {liveShift && <span className="text-muted-foreground">{`(${liveShift})`}</span>}
                      <Dot zone={row.zone} at={moments.live} />
                      <span className="text-muted-foreground">{abbreviationAt(row.zone, moments.live)}</span>
                      <span className="ml-auto shrink-0 font-mono">{rowTime(moments.live, row.zone)}</span>
                    </button>
                    {details?.id === row.id && (
                      <RowDetails row={row} localZone={localZone} noon={moments.noon} moment={detailsMoment} at={details} onClose={() => setDetails(null)} />
                    )}
                  </div>
                  {!row.source && (
                    <button
                      type="button"
                      title="Remove city"
                      aria-label={`Remove ${row.name}`}
                      className="invisible shrink-0 rounded p-0.5 hover:bg-accent group-hover/row:visible"
                      onClick={() => {
                        setCities(cities.filter((c) => c.id !== row.id));
                        setOrder(order.filter((id) => id !== row.id));
                      }}
                    >
                      <X className="h-3 w-3" aria-hidden="true" />
                    </button>
                  )}
                </div>
                {cells.map((cell, h) => {
                  const isLive = h === liveHour && h !== previewHour;
                  const isPreview = h === previewHour;
                  const together = h === liveHour && h === previewHour;
                  const shift = shiftText(cell.shift);
                  return (
                    <div
                      key={h}
                      role="gridcell"
                      tabIndex={0}
                      data-hour={h}
                      title={`${row.name} · ${two(cell.hour)}:00${shift ? ` ${shift}` : ""}`}
                      className={`flex cursor-pointer select-none flex-col items-center justify-center border-t border-border py-1 font-mono group-hover/row:bg-accent ${shade} ${
                        isPreview
                          ? "outline outline-2 -outline-offset-2 outline-brand-teal"
                          : isLive
                            ? "outline outline-1 -outline-offset-1 outline-emerald-500"
                            : ""
                      } ${together ? "bg-emerald-500/10" : ""}`}
                      {...hourDrag(h)}
                      onKeyDown={(e) => {
                        if (e.key === "Enter" || e.key === " ") {
                          e.preventDefault();
                          setPreviewHour(h);
                        }
                      }}
                    >
                      <span>{two(cell.hour)}</span>
                      {shift && <span className="text-[0.5625rem] leading-none text-muted-foreground">{shift}</span>}
                    </div>
                  );
                })}
                <div
                  data-testid="wc-preview-cell"
                  className={`flex min-w-0 items-center gap-1 border-t border-border px-2 py-1 group-hover/row:bg-accent ${shade}`}
                >
                  <span className="truncate">{row.name}</span>
                  {previewShift && <span className="text-muted-foreground">{`(${previewShift})`}</span>}
                  <Dot zone={row.zone} at={moments.preview} />
                  <span className="text-muted-foreground">{abbreviationAt(row.zone, moments.preview)}</span>
                  <span className="ml-auto shrink-0 font-mono">{rowTime(moments.preview, row.zone)}</span>
                </div>
              </div>
            );
          })}
        </div>
      </div>
    </TimePanel>
  );
}

export default function DaylightSavingTimePage(_props: ToolPageProps) {
  const localZone = localTimeZone();
  const [now, refreshNow] = useNow();
  const setup = useStoredSetup(localZone, zonedDate(localZone, now));
  const { previewDate, setPreviewDate, previewHour, cities, order } = setup;
  const moments = pageMoments(now, localZone, previewDate, previewHour);
  const rows = useMemo(() => clockRows(localZone, cities, order), [localZone, cities, order]);
  const summary = useMemo(() => dstSummary(localZone, moments.noon), [localZone, moments.noon]);

  return (
    <div className="flex flex-col gap-3 pb-4">
      <div className={`grid gap-3 ${summary.uses ? "xl:grid-cols-[6fr_9fr_5fr]" : "xl:grid-cols-3"}`}>
        <LocalTimePanel localZone={localZone} now={now} moments={moments} setPreviewDate={setPreviewDate} refreshNow={refreshNow} />
        <DaylightSavingPanel localZone={localZone} moments={moments} summary={summary} />
        <UtcPanel now={now} />
      </div>
      <WorldClockPanel localZone={localZone} now={now} moments={moments} rows={rows} setup={setup} />
    </div>
  );
}
