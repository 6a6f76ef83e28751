// The ISO Datetime/Unix time page: ISO 8601 texts and Unix timestamps converted between formats.
import { useEffect, useMemo, useRef } from "react";
import { SampleButton, type Sample } from "../../formatters/frame/SampleButton";
import { useOpenToolText } from "../../common/openTool";
import type { ToolPageProps } from "../../common/toolPage";
import { usePersistentState } from "../../state/usePersistentState";
import { SmallButton } from "../shared/fmt/fmtPanels";
import { TimePanel } from "../shared/time/timeToolParts";
import { CopyButton } from "../../common/CopyButton";
import { Segmented } from "../../common/segmented";
import { localTimeZone } from "../shared/time/timeZones";
import { DIFFERENCE_LABELS, derivedForms, difference, precisionOf, randomMoment, readMoment, rewriteText, writeMoment, type Notation } from "./datetime";
import { LiteralInput } from "../shared/page/literalFields";

const TOOL = "datetime-converter";

interface MomentSample extends Sample {
  notation: Notation | "current";
}

const SAMPLES: readonly MomentSample[] = [
  {
    name: "Now",
    note: "The current date and time, in the chosen format and precision",
    notation: "current",
    content: "",
  },
  {
    name: "Unix epoch",
    note: "1970-01-01T00:00:00Z: where Unix time counts from",
    badge: "Unix",
    notation: "unix",
    content: "0",
  },
  {
    name: "JavaScript timestamp",
    note: "Milliseconds, as Date.now() and most APIs give them",
    badge: "ms",
    notation: "unix",
    content: "1793030400000",
  },
  {
    name: "Year 2038",
    note: "2147483647: the last second a signed 32-bit time_t can hold",
    badge: "Unix",
    notation: "unix",
    content: "2147483647",
  },
  {
    name: "With a time zone offset",
    note: "New York, the night clocks go forward (DST)",
    badge: "ISO",
    notation: "iso",
    content: "2026-03-08T01:59:59-05:00",
  },
  {
    name: "Leap day",
    note: "29 February 2028, noon UTC",
    badge: "ISO",
    notation: "iso",
    content: "2028-02-29T12:00:00Z",
  },
];

function example(notation: Notation, ms: boolean): string {
  if (notation === "iso") return ms ? "2023-04-01T12:30:45.123Z" : "2023-04-01T12:30:45Z";
  return ms ? "1680355845123" : "1680355845";
}

function notationOptions(ms: boolean) {
  return [
    { value: "iso" as const, label: "ISO 8601", title: example("iso", ms) },
    { value: "unix" as const, label: "Unix", title: example("unix", ms) },
  ];
}

function readNotation(value: string): Notation {
  return value === "unix" ? "unix" : "iso";
}

function MomentInput({
  label,
  value,
  notation,
  ms,
  error,
  onValue,
}: {
  label: string;
  value: string;
  notation: Notation;
  ms: boolean;
  error: boolean;
  onValue: (v: string) => void;
}) {
  return (
    <div className="p-3">
      <LiteralInput
        aria-label={label}
        value={value}
        placeholder={`e.g. ${example(notation, ms)}`}
        onValue={onValue}
        className={`h-9 w-full rounded-md border bg-background px-2 font-mono text-sm ${error ? "border-destructive" : "border-border"}`}
      />
    </div>
  );
}

function Rows({ rows, testId }: { rows: readonly { label: string; value: string; plain?: boolean }[]; testId: string }) {
  return (
    <dl data-testid={testId} className="grid grid-cols-[max-content_1fr] gap-x-4 gap-y-1 p-3 text-sm">
      {rows.map((r) => (
        <div key={r.label} className="contents">
          <dt className="text-muted-foreground">{r.label}</dt>
          <dd className="flex min-w-0 items-center gap-1">
            <span data-label={r.label} className={`min-w-0 break-words select-text ${r.plain ? "" : "font-mono text-xs"}`}>
              {r.value === "" ? "—" : r.value}
            </span>
            {r.value !== "" && <CopyButton text={r.value} title={`Copy ${r.label}`} />}
          </dd>
        </div>
      ))}
    </dl>
  );
}

export default function DatetimeConverterPage(_props: ToolPageProps) {
  const [input, setInput, , inputLoaded] = usePersistentState("inputValue", "", TOOL);
  const [storedFormat, setInputFormat, , formatLoaded] = usePersistentState<string>("inputFormat", "iso", TOOL);
  const [ms, setMs] = usePersistentState("includeMilliseconds", false, TOOL);
  const [comparison, setComparison] = usePersistentState("comparisonValue", "", TOOL);
  const [storedComparisonFormat, setComparisonFormat] = usePersistentState<string>("comparisonFormat", "iso", TOOL);
  const notation = readNotation(storedFormat);
  const comparisonNotation = readNotation(storedComparisonFormat);
  const zone = localTimeZone();

  const changeInput = (text: string, inNotation: Notation = notation) => {
    setInput(text);
    const precision = precisionOf(text, inNotation);
    if (precision !== null) setMs(precision);
  };

  useOpenToolText(TOOL, inputLoaded && formatLoaded, (handed) => {
    const text = handed.trim();
    const next: Notation = /^\d+$/.test(text) ? "unix" : "iso";
    setInputFormat(next);
    changeInput(text, next);
  });

  const filled = useRef(false);
  useEffect(() => {
    if (!inputLoaded || !formatLoaded || filled.current) return;
    filled.current = true;
    if (input.trim() === "") setInput(writeMoment(Date.now(), notation, ms));
  }, [inputLoaded, formatLoaded, input, notation, ms, setInput]);

  const read = useMemo(() => readMoment(input, notation, ms, zone, "input"), [input, notation, ms, zone]);
  const compared = useMemo(() => readMoment(comparison, comparisonNotation, ms, zone, "comparison"), [comparison, comparisonNotation, ms, zone]);
  const instant = read && "instant" in read ? read.instant : null;
  const comparisonInstant = compared && "instant" in compared ? compared.instant : null;
  const inputError = read && "error" in read ? read.error : null;
  const comparisonError = compared && "error" in compared ? compared.error : null;

  const rows = useMemo(
    () => (instant === null ? derivedForms(0, ms, zone).map((r) => ({ ...r, value: "" })) : derivedForms(instant, ms, zone)),
    [instant, ms, zone],
  );
  const zoneRow = instant === null ? null : { name: rows[5]!.value, offset: rows[6]!.value };
  const differenceRows =
    instant !== null && comparisonInstant !== null ? difference(instant, comparisonInstant) : DIFFERENCE_LABELS.map((label) => ({ label, value: "" }));

  const switchNotation = (next: Notation) => {
    if (next === notation) return;
    if (input.trim() !== "") changeInput(rewriteText(input, notation, ms, next, ms, zone), next);
    setInputFormat(next);
  };
  const switchComparisonNotation = (next: Notation) => {
    if (next === comparisonNotation) return;
    if (comparison.trim() !== "") setComparison(rewriteText(comparison, comparisonNotation, ms, next, ms, zone));
    setComparisonFormat(next);
  };
  const switchPrecision = (next: boolean) => {
    if (next === ms) return;
    if (input.trim() !== "") setInput(rewriteText(input, notation, ms, notation, next, zone));
    if (comparison.trim() !== "") setComparison(rewriteText(comparison, comparisonNotation, ms, comparisonNotation, next, zone));
    setMs(next);
  };

  const precisionOptions = [
    {
      value: "s",
      label: "Seconds",
      title: notation === "unix" ? "Whole seconds: 1680355845" : "Whole seconds: 2023-04-01T13:30:45Z",
    },
    {
      value: "ms",
      label: "Milliseconds",
      title: notation === "unix" ? "With milliseconds: 1680355845123 (13 digits)" : "With milliseconds: 2023-04-01T13:30:45.123Z",
    },
  ] as const;
  const notationName = (n: Notation) => (n === "iso" ? "ISO 8601" : "Unix timestamp");

  return (
    <div className="grid gap-3 pb-4 lg:grid-cols-5">
      <div className="flex min-w-0 flex-col gap-3 lg:col-span-3">
        <TimePanel
          testId="dt-input"
          title="Date and time"
          controls={
            <>
              <Segmented compact label="Input format" value={notation} options={notationOptions(ms)} onChange={switchNotation} />
              <Segmented compact label="Precision" value={ms ? "ms" : "s"} options={precisionOptions} onChange={(v) => switchPrecision(v === "ms")} />
              <SampleButton
                samples={SAMPLES}
                onLoad={(s) => {
                  const sample = s as MomentSample;
                  if (sample.notation === "current") changeInput(writeMoment(Date.now(), notation, ms));
                  else {
                    setInputFormat(sample.notation);
                    changeInput(sample.content, sample.notation);
                  }
                }}
              />
            </>
          }
          right={
            <SmallButton
              title="Clear both dates"
              disabled={input === ""}
              onClick={() => {
                setInput("");
                setComparison("");
                setInputFormat("iso");
                setComparisonFormat("iso");
                setMs(false);
              }}
            >
              Clear
            </SmallButton>
          }
          status={
            inputError ? (
              <span className="text-destructive-strong">{inputError}</span>
            ) : (
              <span>{`${notationName(notation)} · ${ms ? "with milliseconds" : "seconds"}`}</span>
            )
          }
        >
          <MomentInput label="Date and time input" value={input} notation={notation} ms={ms} error={inputError !== null} onValue={(v) => changeInput(v)} />
        </TimePanel>
        <TimePanel testId="dt-local" title="Local date and time" status={<span>{zoneRow ? `${zoneRow.name} · ${zoneRow.offset}` : zone}</span>}>
          <Rows rows={rows} testId="dt-forms" />
        </TimePanel>
      </div>
      {input.trim() !== "" && (
        <div className="flex min-w-0 flex-col gap-3 lg:col-span-2">
          <TimePanel
            testId="dt-compare"
            title="Compare with"
            controls={
              <>
                <Segmented compact label="Compare format" value={comparisonNotation} options={notationOptions(ms)} onChange={switchComparisonNotation} />
                <SmallButton
                  title="A random date within ten years of now"
                  onClick={() => setComparison(writeMoment(randomMoment(Date.now(), zone), comparisonNotation, ms))}
                >
                  Random
                </SmallButton>
              </>
            }
            right={
              <SmallButton title="Clear the comparison" disabled={comparison === ""} onClick={() => setComparison("")}>
                Clear
              </SmallButton>
            }
            status={
              comparisonError ? (
                <span className="text-destructive-strong">{comparisonError}</span>
              ) : (
                <span>{`${notationName(comparisonNotation)} · the difference is below`}</span>
              )
            }
          >
            <MomentInput
              label="Comparison input"
              value={comparison}
              notation={comparisonNotation}
              ms={ms}
              error={comparisonError !== null}
              onValue={setComparison}
            />
          </TimePanel>
          {instant !== null && (
            <TimePanel
              testId="dt-difference"
              title="Difference"
              status={
                <span>
                  {comparisonInstant === null ? "Enter a date to compare with" : instant < comparisonInstant ? "The input is earlier" : "The input is later"}
                </span>
              }
            >
              <Rows rows={differenceRows} testId="dt-difference-rows" />
            </TimePanel>
          )}
        </div>
      )}
    </div>
  );
}
