// The regular expression tester page: a pattern's matches and groups in a test text.
import { useEffect, useMemo } from "react";
import { countOf } from "../shared/text/plural";
import { clipboard } from "../../bridge";
import { usePersistentState } from "../../state/usePersistentState";
import { useOpenToolText } from "../../common/openTool";
import type { ToolPageProps } from "../../common/toolPage";
import { Callout, CodeField, Panel, SamplesMenu, SmallButton, TextPanel } from "../shared/fmt/fmtPanels";
import { usePatternWorker } from "../shared/fmt/fmtPatternRunner";
import { FLAG_ORDER, matchStatus, readHandedText, toggleFlag, type RegexAnswer, type RegexRequest } from "./regex";
import { REGEX_SAMPLES } from "./samples";
import { matchMarks } from "./regexMarks";
import { CodeEditor } from "../../formatters/frame/CodeEditor";
import { lineCount } from "../../formatters/frame/text";
import { ActionIcon } from "../../common/ToolIcon";
import { Segmented } from "../../common/segmented";

const TOOL = "regex-tester";
type View = "matches" | "groups" | "replace";
const VIEWS: readonly { value: View; label: string }[] = [
  { value: "matches", label: "Matches" },
  { value: "groups", label: "Groups" },
  { value: "replace", label: "Replace" },
];
const FLAG_TITLES: Record<string, string> = {
  g: "global — every match, not just the first",
  i: "ignore case",
  m: "multiline — ^ and $ match at line breaks",
  s: "dotAll — . matches newlines",
  u: "unicode",
  v: "unicode sets",
  y: "sticky — match only at lastIndex",
};

export default function RegexTesterPage(_props: ToolPageProps) {
  const first = REGEX_SAMPLES[0]!;
  const [pattern, setPattern, , patternLoaded] = usePersistentState("pattern", "(?<level>INFO|WARN|ERROR)\\s+(?<msg>.+)", TOOL);
  const [flags, setFlags, , flagsLoaded] = usePersistentState("flags", "gm", TOOL);
  const [text, setText, , textLoaded] = usePersistentState("text", first.text, TOOL);
  const [replacement, setReplacement] = usePersistentState("replacement", "[$<level>] $<msg>", TOOL);
  const [storedView, setView] = usePersistentState<string>("tab", "matches", TOOL);
  const view: View = storedView === "groups" || storedView === "replace" ? storedView : "matches";
  const { answer, timedOut, run } = usePatternWorker<Omit<RegexRequest, "id">, RegexAnswer>(
    () => new Worker(new URL("./regex.worker.ts", import.meta.url), { type: "module", name: "regex.worker" }),
  );

  useEffect(() => {
    run(pattern === "" ? null : { pattern, flags, text, ...(view === "replace" ? { replacement } : {}) });
  }, [run, pattern, flags, text, replacement, view]);

  useOpenToolText(TOOL, patternLoaded && flagsLoaded && textLoaded, (handed) => {
    const read = readHandedText(handed);
    if ("pattern" in read) {
      setPattern(read.pattern);
      setFlags(read.flags);
    } else setText(read.text);
  });

  const good = answer?.ok ? answer : null;
  const marks = useMemo(() => matchMarks(good?.matches ?? [], text.length), [good, text.length]);
  const lines = useMemo(() => lineCount(text), [text]);
  const groupHeads = good?.matches[0]?.groups.map((g) => (/^\d+$/.test(g.name) ? `$${g.name}` : g.name)) ?? [];

  return (
    <div className="grid gap-3 pb-4 lg:grid-cols-2">
      <div className="flex flex-col gap-3">
        <Panel
          title="Pattern"
          right={
            <SamplesMenu
              samples={REGEX_SAMPLES}
              onChoose={(s) => {
                setPattern(s.pattern);
                setFlags(s.flags);
                setText(s.text);
                setReplacement(s.replacement);
              }}
            />
          }
        >
          <div className="flex items-center gap-1 p-2 font-mono text-sm">
            <span className="text-muted-foreground">/</span>
            <CodeField aria-label="Pattern" placeholder="pattern" value={pattern} onValue={setPattern} className="h-8 min-w-0 flex-1 text-sm" />
            <span className="text-muted-foreground">/{flags}</span>
            <SmallButton title="Copy as /pattern/flags" onClick={() => void clipboard.writeText(`/${pattern}/${flags}`).catch(() => undefined)}>
              <ActionIcon name="copy" />
            </SmallButton>
          </div>
          <div className="flex flex-wrap gap-1 px-2 pb-2">
            {FLAG_ORDER.split("").map((f) => (
              <button
                key={f}
                type="button"
                title={FLAG_TITLES[f]}
                aria-pressed={flags.includes(f)}
                className={`h-7 w-8 rounded-md border border-border font-mono text-xs ${flags.includes(f) ? "bg-brand-teal/20 text-brand-teal-strong" : "hover:bg-accent"}`}
                onClick={() => setFlags(toggleFlag(flags, f))}
              >
                {f}
              </button>
            ))}
          </div>
          {answer && !answer.ok && <Callout title="Not a valid pattern">{answer.error}</Callout>}
          {timedOut && (
            <Callout title="Stopped after 2 s">The pattern probably backtracks catastrophically on this text: look for nested quantifiers like (a+)+.</Callout>
          )}
        </Panel>
        <TextPanel
          title="Test text"
          clearTitle="Clear the text"
          value={text}
          onValue={setText}
          status={`${countOf(text.length, "character")} · ${countOf(lines, "line")}`}
        />
      </div>
      <Panel title="Result" right={<Segmented tabs compact label="Result view" value={view} options={VIEWS} onChange={setView} />}>
        <div data-testid="regex-status" className="border-b border-border px-2 py-1 text-xs text-muted-foreground">
          {matchStatus(good ?? (answer && !answer.ok ? answer : null), pattern)}
        </div>
        <div className="min-h-64 flex-1 overflow-auto p-2">
          {view === "matches" && (
            <div data-testid="regex-highlight" className="h-96 text-xs">
              <CodeEditor value={text} readOnly lean keepLineBreaks lineWrapping language={marks} ariaLabel="Matches in the text" />
            </div>
          )}
          {view === "groups" && good && (
            <table className="w-full text-left font-mono text-xs">
              <thead>
                <tr>
                  <th className="pr-2">#</th>
                  <th className="pr-2">Match</th>
                  {groupHeads.map((h, i) => (
                    <th key={i} className="pr-2">
                      {h}
                    </th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {good.matches.slice(0, 1000).map((m, i) => (
                  <tr key={i} className="border-t border-border align-top">
                    <td className="pr-2">{i + 1}</td>
                    <td className="pr-2" title={`${m.index}–${m.end}`}>
                      {m.value}
                    </td>
                    {groupHeads.map((_h, j) => (
                      <td key={j} className="pr-2">
                        {m.groups[j]?.value ?? <span className="text-muted-foreground">undefined</span>}
                      </td>
                    ))}
                  </tr>
                ))}
              </tbody>
            </table>
          )}
          {view === "replace" && (
            <div className="flex flex-col gap-2">
              <CodeField
                aria-label="Replacement"
                placeholder="Replacement — $1, $<name>, $& for the whole match"
                value={replacement}
                onValue={setReplacement}
              />
              <div className="flex justify-end">
                <SmallButton disabled={!good} onClick={() => void clipboard.writeText(good?.replaced ?? "").catch(() => undefined)}>
                  Copy
                </SmallButton>
              </div>
              <div data-testid="regex-replaced" className="h-80 text-xs">
                <CodeEditor value={good?.replaced ?? ""} readOnly lean keepLineBreaks lineWrapping ariaLabel="Replaced text" />
              </div>
            </div>
          )}
        </div>
      </Panel>
    </div>
  );
}
