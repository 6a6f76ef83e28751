// The Cron Parser page: a Unix, Quartz or EventBridge cron expression checked, put in words and its next runs listed.
import { Clock, Info } from "lucide-react";
import { useMemo, useState } from "react";
import { opener } from "../../bridge";
import { SampleButton } from "../../formatters/frame/SampleButton";
import { useOpenToolText } from "../../common/openTool";
import type { ToolPageProps } from "../../common/toolPage";
import { usePersistentState } from "../../state/usePersistentState";
import { SmallButton } from "../shared/fmt/fmtPanels";
import { copyText, TimePanel } from "../shared/time/timeToolParts";
import { CopyButton } from "../../common/CopyButton";
import { Segmented } from "../../common/segmented";
import { localTimeZone } from "../shared/time/timeZones";
import { convertCronDialect, cronFieldProblem, formatCronRun, parseCronExpression, type CronDialect } from "../shared/time/cron";
import {
  AWS_DOCS_URL,
  COMPARISON_ROWS,
  DIALECTS,
  dialectName,
  dialectTooltip,
  explanation,
  fieldLayout,
  formatTitle,
  nextRunsMessage,
  placeholderFor,
  samplesFor,
  SPECIAL_CHARACTERS,
} from "./formatInfo";
import { LiteralInput } from "../shared/page/literalFields";

const TOOL = "cron-parser";

function readDialect(value: string): CronDialect {
  return value === "quartz" || value === "aws" ? value : "unix";
}

export default function CronParserPage(_props: ToolPageProps) {
  const [storedDialect, setDialect, , dialectLoaded] = usePersistentState<string>("cron-parser-dialect", "unix");
  const [quartzYear, setQuartzYear] = usePersistentState("cron-parser-quartz-year", false);
  const [expression, setExpression, , expressionLoaded] = usePersistentState("cron-parser-expression", "");
  const [showAltTz, setShowAltTz] = usePersistentState("cron-parser-show-alt-tz", false);
  const [comparisonOpen, setComparisonOpen] = useState(false);
  const dialect = readDialect(storedDialect);

  useOpenToolText(TOOL, dialectLoaded && expressionLoaded, (text) => setExpression(text.trim()));

  const zone = localTimeZone();
  const result = useMemo(
    () =>
      expression.trim() === ""
        ? null
        : parseCronExpression(expression, {
            dialect,
            quartzYear: dialect === "quartz" ? quartzYear : undefined,
            nextCount: 12,
            timeZone: zone,
          }),
    [expression, dialect, quartzYear, zone],
  );
  const blank = expression.trim() === "";
  const invalid = !blank && result === null;
  const problem = invalid ? cronFieldProblem(expression, dialect, quartzYear) : null;
  const ownUtc = dialect === "aws";
  const showUtc = showAltTz ? !ownUtc : ownUtc;
  const runs = result
    ? result.nextInstants.map((iso) =>
        formatCronRun(Date.parse(iso), {
          seconds: result.seconds,
          utc: showUtc,
          timeZone: zone,
        }),
      )
    : [];
  const message = nextRunsMessage(expression, result !== null, result?.fields ?? [], runs.length);

  const switchDialect = (next: CronDialect) => {
    if (next === dialect) return;
    if (expression.trim() !== "") {
      setExpression(convertCronDialect(expression, { dialect, quartzYear }, { dialect: next, quartzYear }));
    }
    setDialect(next);
  };
  const toggleYear = (on: boolean) => {
    if (dialect === "quartz" && expression.trim() !== "") {
      setExpression(convertCronDialect(expression, { dialect, quartzYear }, { dialect, quartzYear: on }));
    }
    setQuartzYear(on);
  };

  const samples = samplesFor(dialect, quartzYear);
  const explained = explanation(dialect, quartzYear);
  const special = SPECIAL_CHARACTERS[dialect];

  return (
    <div className="flex flex-col gap-3 pb-4">
      <div className="grid gap-3 lg:grid-cols-5">
        <TimePanel
          className="lg:col-span-3"
          testId="cron-expression"
          title="Cron expression"
          controls={
            <>
              <Segmented
                compact
                label="Dialect"
                value={dialect}
                options={DIALECTS.map((d) => ({
                  value: d.id,
                  label: d.title,
                  title: dialectTooltip(d),
                }))}
                onChange={switchDialect}
              />
              {dialect === "quartz" && (
                <SmallButton title="Quartz with a seventh field, the year" pressed={quartzYear} onClick={() => toggleYear(!quartzYear)}>
                  Year
                </SmallButton>
              )}
              <SampleButton samples={samples} onLoad={(s) => setExpression(s.content)} />
            </>
          }
          right={
            <>
              <SmallButton title="Copy the expression" disabled={blank} onClick={() => copyText(expression.trim())}>
                Copy
              </SmallButton>
              <SmallButton title="Clear the expression" disabled={expression === ""} onClick={() => setExpression("")}>
                Clear
              </SmallButton>
            </>
          }
          status={<span>{fieldLayout(dialect, quartzYear)}</span>}
        >
          <div className="flex flex-col gap-2 p-3">
            <LiteralInput
              aria-label="Cron expression"
              value={expression}
              placeholder={placeholderFor(dialect, quartzYear)}
              onValue={setExpression}
              className={`h-9 rounded-md border bg-background px-2 font-mono text-sm ${invalid ? "border-destructive" : "border-border"}`}
            />
            {invalid && (
              <p role="alert" className="text-xs text-destructive-strong">
                Not a valid {dialectName(dialect, quartzYear)} cron expression{problem ? `: ${problem.charAt(0).toLowerCase()}${problem.slice(1)}` : ""}
              </p>
            )}
            <div className="flex items-center gap-1 text-xs font-medium">
              In words
              <CopyButton text={result?.description ?? ""} title="Copy the description" />
            </div>
            <div data-testid="cron-description" className="min-h-10 rounded-md border border-border bg-muted/40 p-2 text-sm select-text">
              {blank ? "Type an expression or pick a sample." : (result?.description ?? problem ?? "Not a valid expression")}
            </div>
          </div>
        </TimePanel>
        <TimePanel
          className="lg:col-span-2"
          testId="cron-next"
          title="Next runs"
          controls={
            <Segmented
              compact
              label="Time zone"
              value={showUtc ? "utc" : "local"}
              options={[
                {
                  value: "local",
                  label: "Local",
                  title: `Local time (${zone})`,
                },
                { value: "utc", label: "UTC" },
              ]}
              onChange={(v) => setShowAltTz((v === "utc") !== ownUtc)}
            />
          }
          status={runs.length > 0 ? <span>{`Next ${runs.length}, ${showUtc ? "UTC" : "local time"}`}</span> : <span />}
        >
          {message ? (
            <p className="p-3 text-sm text-muted-foreground">{message}</p>
          ) : (
            <ol data-testid="cron-runs" className="flex flex-col gap-1 p-3 font-mono text-xs select-text">
              {runs.map((r, i) => (
                <li key={i} className="flex items-center gap-2">
                  <Clock aria-hidden="true" className="h-3.5 w-3.5 shrink-0 text-muted-foreground" />
                  {r}
                </li>
              ))}
            </ol>
          )}
        </TimePanel>
      </div>
      <TimePanel
        testId="cron-format"
        title={formatTitle(dialect, quartzYear)}
        controls={
          <SmallButton title="Compare Unix, Quartz, and Amazon cron formats" onClick={() => setComparisonOpen(true)}>
            <Info className="h-4 w-4" aria-hidden="true" />
          </SmallButton>
        }
        right={
          dialect === "aws" ? (
            <SmallButton title="Open the AWS documentation of scheduled-rule patterns" onClick={() => void opener.openUrl(AWS_DOCS_URL).catch(() => undefined)}>
              AWS docs
            </SmallButton>
          ) : undefined
        }
      >
        <div className="grid gap-4 p-3 lg:grid-cols-2">
          <div className="flex flex-col gap-2">
            <h3 className="text-sm font-semibold">{explained.title}</h3>
            <p className="text-xs text-muted-foreground">
              {explained.intro.map((line, i) => (
                <span key={i}>
                  {line}
                  <br />
                </span>
              ))}
            </p>
            <pre
              data-testid="cron-diagram"
              className="overflow-x-auto rounded-md bg-muted/40 p-2 font-mono text-xs leading-tight whitespace-pre-wrap select-text"
            >
              {explained.diagram}
            </pre>
          </div>
          <div className="flex flex-col gap-2">
            <h3 className="text-sm font-semibold">{special.heading}</h3>
            <table className="w-full text-left text-xs">
              <thead>
                <tr className="border-b border-border">
                  <th className="py-1 pr-2">Symbol</th>
                  <th className="py-1 pr-2">Meaning</th>
                  <th className="py-1">Example</th>
                </tr>
              </thead>
              <tbody>
                {special.rows.map((r, i) => (
                  <tr key={i} className="border-b border-border/50 align-top">
                    <td className="py-1 pr-2 text-center">
                      <div className="font-mono text-lg leading-none">{r.symbol}</div>
                      {r.name && <div className="text-[0.625rem] text-muted-foreground">{r.name}</div>}
                    </td>
                    <td className="py-1 pr-2">{r.meaning}</td>
                    <td className="py-1 font-mono">{r.example}</td>
                  </tr>
                ))}
              </tbody>
            </table>
            <p className="text-xs text-muted-foreground">{special.note}</p>
          </div>
        </div>
      </TimePanel>
      {comparisonOpen && (
        <div className="fixed inset-0 z-40 flex items-center justify-center bg-black/40" onClick={() => setComparisonOpen(false)}>
          <div
            role="dialog"
            aria-label="Format comparison"
            className="max-w-3xl rounded-md border border-border bg-background p-4 shadow-lg"
            onClick={(e) => e.stopPropagation()}
          >
            <div className="mb-2 flex items-center">
              <h2 className="text-sm font-semibold">Format comparison</h2>
              <button type="button" aria-label="Close" className="ml-auto h-6 w-6 rounded hover:bg-accent" onClick={() => setComparisonOpen(false)}>
                ✕
              </button>
            </div>
            <table className="w-full text-left text-xs">
              <thead>
                <tr className="border-b border-border">
                  <th className="py-1 pr-2">Feature</th>
                  {DIALECTS.map((d) => (
                    <th key={d.id} className={`py-1 pr-2 ${d.id === dialect ? "bg-brand-teal/15" : ""}`}>
                      {d.title} <span className="font-normal text-muted-foreground">{d.subtitle}</span>
                    </th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {COMPARISON_ROWS.map((row) => (
                  <tr key={row.feature} className="border-b border-border/50">
                    <td className="py-1 pr-2 font-medium">{row.feature}</td>
                    {DIALECTS.map((d) => (
                      <td key={d.id} className={`py-1 pr-2 ${d.id === dialect ? "bg-brand-teal/15" : ""}`}>
                        {row[d.id]}
                      </td>
                    ))}
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        </div>
      )}
    </div>
  );
}
