// The Grok tester page: a Grok pattern matched against sample log lines.
import { useEffect, useMemo, useRef } from "react";
import { clipboard } from "../../bridge";
import { usePersistentState } from "../../state/usePersistentState";
import type { ToolPageProps } from "../../common/toolPage";
import { Callout, CodeField, Menu, Panel, SamplesMenu, SmallButton, TextPanel } from "../shared/fmt/fmtPanels";
import { usePatternWorker } from "../shared/fmt/fmtPatternRunner";
import { compileGrok, type GrokAnswer, type GrokRequest } from "./grok";
import { GROK_PATTERNS, PATTERN_MENU } from "./patterns";
import { GROK_SAMPLES } from "./samples";
import { Segmented } from "../../common/segmented";

const TOOL = "grok-tester";
type View = "fields" | "json" | "regex";
const VIEWS: readonly { value: View; label: string; title: string }[] = [
  { value: "fields", label: "Fields", title: "The fields of each line" },
  { value: "json", label: "JSON", title: "The matched lines as JSON events, as Logstash emits them" },
  { value: "regex", label: "Regex", title: "The pattern expanded to a JavaScript regex" },
];

export default function GrokTesterPage(_props: ToolPageProps) {
  const first = GROK_SAMPLES[0]!;
  const [pattern, setPattern] = usePersistentState("pattern", first.pattern, TOOL);
  const [text, setText] = usePersistentState("text", first.lines, TOOL);
  const [custom, setCustom] = usePersistentState("custom", "", TOOL);
  const [showCustom, setShowCustom] = usePersistentState("showCustom", false, TOOL);
  const [storedView, setView] = usePersistentState<string>("view", "fields", TOOL);
  const view: View = storedView === "json" || storedView === "regex" ? storedView : "fields";
  const patternField = useRef<HTMLInputElement>(null);
  const { answer, timedOut, run } = usePatternWorker<Omit<GrokRequest, "id">, GrokAnswer>(
    () => new Worker(new URL("./grok.worker.ts", import.meta.url), { type: "module", name: "grok.worker" }),
  );

  const compiled = useMemo(() => {
    if (pattern === "") return null;
    try {
      return { ok: true as const, value: compileGrok(pattern, custom) };
    } catch (error) {
      return { ok: false as const, error: error instanceof Error ? error.message : String(error) };
    }
  }, [pattern, custom]);

  const good = compiled?.ok === true;
  useEffect(() => {
    // Only a pattern that compiles goes to the worker.
    run(good ? { pattern, custom, text } : null);
  }, [run, good, pattern, custom, text]);

  const results = answer && "results" in answer ? answer : null;
  const matched = results?.results.filter((r) => r.matched).length ?? 0;
  const total = results?.results.length ?? 0;

  const insert = (name: string) => {
    const field = patternField.current;
    const fieldName = name.toLowerCase();
    const ref = `%{${name}:${fieldName}}`;
    const start = field?.selectionStart ?? pattern.length;
    const end = field?.selectionEnd ?? pattern.length;
    setPattern(pattern.slice(0, start) + ref + pattern.slice(end));
    requestAnimationFrame(() => {
      if (!field) return;
      field.focus();
      const from = start + name.length + 3;
      field.setSelectionRange(from, from + fieldName.length);
    });
  };

  const copyText = view === "regex" ? (good ? compiled.value.source : "") : (results?.json ?? "");
  const copyDisabled = !good || (view !== "regex" && matched === 0);

  return (
    <div className="grid gap-3 pb-4 lg:grid-cols-2">
      <div className="flex flex-col gap-3">
        <Panel
          title="Pattern"
          right={
            <>
              <SamplesMenu
                samples={GROK_SAMPLES}
                onChoose={(s) => {
                  setPattern(s.pattern);
                  setText(s.lines);
                  setCustom(s.custom);
                  setShowCustom(s.custom !== "");
                }}
              />
              <Menu label="Patterns" title="Insert a standard pattern at the cursor">
                {(close) =>
                  PATTERN_MENU.map(([group, names]) => (
                    <div key={group} className="mb-1">
                      <div className="px-2 py-0.5 text-[0.625rem] font-semibold uppercase text-muted-foreground">{group}</div>
                      {names.map((n) => (
                        <button
                          key={n}
                          type="button"
                          role="menuitem"
                          title={GROK_PATTERNS.get(n)}
                          className="block w-full rounded px-2 py-0.5 text-left font-mono text-xs hover:bg-accent"
                          onClick={() => {
                            close();
                            insert(n);
                          }}
                        >
                          {n}
                        </button>
                      ))}
                    </div>
                  ))
                }
              </Menu>
              <SmallButton pressed={showCustom} title="Define your own patterns, NAME regex per line" onClick={() => setShowCustom(!showCustom)}>
                Custom patterns
              </SmallButton>
              <SmallButton title="Clear the pattern" disabled={pattern === ""} onClick={() => setPattern("")}>
                Clear
              </SmallButton>
            </>
          }
        >
          <div className="p-2">
            <CodeField
              inputRef={patternField}
              aria-label="Grok pattern"
              placeholder="%{TIMESTAMP_ISO8601:timestamp} %{LOGLEVEL:level} %{GREEDYDATA:message}"
              value={pattern}
              onValue={setPattern}
              className="h-8 w-full text-xs"
            />
          </div>
          {showCustom && (
            <div className="px-2 pb-2">
              <textarea
                aria-label="Custom patterns"
                placeholder={"# NAME regex, one per line\nORDER_ID ORD-[0-9]+"}
                value={custom}
                spellCheck={false}
                onChange={(e) => setCustom(e.target.value)}
                className="h-20 w-full resize-y rounded-md border border-border bg-background p-2 font-mono text-xs"
              />
            </div>
          )}
          {compiled && !compiled.ok && <Callout title="The pattern can't be used">{compiled.error}</Callout>}
          {timedOut && (
            <Callout title="Stopped after 2 s">
              The pattern backtracks too much on these lines: several %{"{DATA}"} or %{"{GREEDYDATA}"} in a row is the usual cause. Anchor it with ^, or use
              narrower patterns such as %{"{NOTSPACE}"} where you can.
            </Callout>
          )}
          <div className="border-t border-border px-2 py-1 text-xs text-muted-foreground">
            %{"{PATTERN:field}"} names a field; add :int or :float for a number. Plain regex works too.
          </div>
        </Panel>
        <TextPanel
          title="Log lines"
          clearTitle="Clear the lines"
          placeholder="Paste log lines"
          value={text}
          onValue={setText}
          status="Each line is one event, matched on its own"
        />
      </div>
      <Panel
        title="Result"
        right={
          <>
            <Segmented tabs compact label="Result view" value={view} options={VIEWS} onChange={setView} />
            <SmallButton disabled={copyDisabled} onClick={() => void clipboard.writeText(copyText).catch(() => undefined)}>
              Copy
            </SmallButton>
          </>
        }
      >
        <div
          data-testid="grok-status"
          className={`border-b border-border px-2 py-1 text-xs ${total > 0 && matched === total ? "text-green-700 dark:text-green-400" : "text-muted-foreground"}`}
        >
          {good && results && total > 0 ? `${matched} of ${total} ${total === 1 ? "line" : "lines"} matched` : ""}
        </div>
        <div className="min-h-64 flex-1 overflow-auto p-2 text-xs">
          {!good ? (
            <p className="text-muted-foreground">Write a pattern, or load a Sample.</p>
          ) : view === "regex" ? (
            <pre data-testid="grok-regex" className="whitespace-pre-wrap break-all font-mono select-text">
              {compiled.value.source}
            </pre>
          ) : view === "json" ? (
            <pre data-testid="grok-json" className="whitespace-pre-wrap font-mono select-text">
              {matched === 0 ? "[]  (no line matched)" : results?.json}
            </pre>
          ) : !results || total === 0 ? (
            <p className="text-muted-foreground">Paste log lines on the left.</p>
          ) : (
            results.results.map((r) => (
              <div key={r.line} data-testid="grok-line" className="mb-2 border-b border-border pb-2">
                <div className="flex min-w-0 items-center gap-2">
                  <span className={r.matched ? "text-green-700 dark:text-green-400" : "text-destructive-strong"}>{r.matched ? "✓" : "✗"}</span>
                  <span className="shrink-0 font-medium">Line {r.line}</span>
                  <span className="truncate font-mono text-muted-foreground" title={r.text}>
                    {r.text}
                  </span>
                </div>
                {!r.matched ? (
                  <p className="mt-1 text-muted-foreground">No match. Grok (as Logstash) would tag this event _grokparsefailure.</p>
                ) : r.fields.length === 0 ? (
                  <p className="mt-1 text-muted-foreground">Matched, but the pattern names no fields: add :field to a %{"{PATTERN}"}.</p>
                ) : (
                  <table className="mt-1 font-mono">
                    <tbody>
                      {r.fields.map((f) => (
                        <tr key={f.name}>
                          <td className="pr-3 font-semibold">{f.name}</td>
                          <td className="pr-3 select-text">{String(f.value)}</td>
                          <td className="text-muted-foreground">{f.type === "string" ? "" : f.type}</td>
                        </tr>
                      ))}
                    </tbody>
                  </table>
                )}
              </div>
            ))
          )}
        </div>
      </Panel>
    </div>
  );
}
