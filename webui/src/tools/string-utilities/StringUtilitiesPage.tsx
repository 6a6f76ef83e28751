// The String Utilities page: a text in twelve cases and eight escapes, its counts and its characters (logic in stringUtils.ts).
import { usePersistentState } from "../../state/usePersistentState";
import { useOpenToolText } from "../../common/openTool";
import type { ToolPageProps } from "../../common/toolPage";
import { PlainTextArea, SamplesAndClear, ValueRow } from "../shared/codec/encoderRows";
import { FmtCheckbox } from "../shared/fmt/fmtControls";
import { Panel, SmallButton } from "../shared/fmt/fmtPanels";
import { FLAG_LABELS, MAX_LISTED, STRING_SAMPLES, cleanText, flagStatus, MARKED_CHARS, type Flag } from "./stringUtils";
import { useStringAnalysis } from "./useStringAnalysis";
import { ActionIcon } from "../../common/ToolIcon";

const TOOL = "string-utilities";
const TINT: Record<Flag, string> = { invisible: "bg-red-500/10", control: "bg-red-500/10", space: "bg-amber-500/15", lookalike: "bg-amber-500/15" };

export default function StringUtilitiesPage(_props: ToolPageProps) {
  const [input, setInput, , loaded] = usePersistentState("input", "Hello World", TOOL);
  const [onlyFlagged, setOnlyFlagged] = usePersistentState("onlyFlagged", false, TOOL);
  useOpenToolText(TOOL, loaded, setInput);

  const { analysis, pending } = useStringAnalysis(input);
  const { cases: caseRows, escapes: escapeRows, report } = analysis;
  const flagged = report.counts.invisible + report.counts.space + report.counts.lookalike + report.counts.control;
  const rows = onlyFlagged ? report.listed.filter((c) => c.flag) : report.listed;

  return (
    <div className="grid gap-3 pb-4 xl:grid-cols-2">
      <div className="flex flex-col gap-3">
        <Panel
          title="Input"
          right={
            <SamplesAndClear
              samples={STRING_SAMPLES}
              onChoose={(s) => setInput(s.text)}
              clearTitle="Clear the input"
              canClear={input !== ""}
              onClear={() => setInput("")}
            />
          }
        >
          <PlainTextArea label="Input" value={input} onValue={setInput} rows={5} />
          <div data-testid="string-counts" className="border-t border-border px-2 py-1 text-xs text-muted-foreground">
            {pending ? "Working…" : analysis.counts}
          </div>
        </Panel>
        <Panel title="Cases">
          {caseRows.map((r) => (
            <ValueRow key={r.label} label={r.label} value={r.value} hint={r.hint} />
          ))}
        </Panel>
        <Panel title="Escapes">
          {escapeRows.map((r) => (
            <ValueRow key={r.label} label={r.label} value={r.value} hint={r.hint} hintError={r.failed} />
          ))}
        </Panel>
      </div>
      <Panel
        title="Characters"
        right={
          <span title="List only the characters worth a look">
            <FmtCheckbox label="Only flagged" checked={onlyFlagged} onChange={setOnlyFlagged} />
          </span>
        }
      >
        <div data-testid="char-status" className="border-b border-border px-2 py-1 text-xs text-muted-foreground">
          {flagStatus(report.counts, input !== "")}
        </div>
        {flagged > 0 && (
          <div className="flex items-center gap-2 border-b border-border px-2 py-1.5 text-xs">
            <span className="flex-1">
              Hidden spaces, smart quotes and look-alike letters break keys, URLs and comparisons. Clean puts plain ones in their place.
            </span>
            <SmallButton
              title="Remove invisible characters; plain spaces, quotes, dashes and Latin letters for the rest"
              onClick={() => setInput(cleanText(input))}
            >
              {`Clean ${flagged} ${flagged === 1 ? "character" : "characters"}`}
            </SmallButton>
          </div>
        )}
        {rows.length === 0 ? (
          <p className="p-3 text-xs text-muted-foreground">{onlyFlagged ? "Nothing flagged." : "Type or paste in Input. Try the Hidden characters sample."}</p>
        ) : (
          <div className="max-h-[70vh] overflow-auto">
            <table className="w-full text-left text-xs">
              <thead className="sticky top-0 bg-pane-header">
                <tr>
                  <th className="px-2 py-1">#</th>
                  <th className="px-2 py-1">Char</th>
                  <th className="px-2 py-1">Code point</th>
                  <th className="px-2 py-1">UTF-8</th>
                  <th className="px-2 py-1">What it is</th>
                </tr>
              </thead>
              <tbody>
                {rows.map((c) => (
                  <tr key={c.index} data-flag={c.flag ?? ""} className={`border-t border-border ${c.flag ? TINT[c.flag] : ""}`}>
                    <td className="px-2 py-0.5 tabular-nums text-muted-foreground">{c.index}</td>
                    <td className="px-2 py-0.5 font-mono select-text">
                      {MARKED_CHARS[c.char] ? <ActionIcon name={MARKED_CHARS[c.char]!.mark} label={MARKED_CHARS[c.char]!.name} /> : c.char}
                    </td>
                    <td className="px-2 py-0.5 font-mono">{c.codePoint}</td>
                    <td className="px-2 py-0.5 font-mono">{c.utf8}</td>
                    <td className="px-2 py-0.5">
                      {c.name}
                      {c.flag && (
                        <span
                          className={`ml-2 rounded px-1 text-[0.625rem] ${c.flag === "invisible" || c.flag === "control" ? "bg-red-500/20" : "bg-amber-500/25"}`}
                        >
                          {FLAG_LABELS[c.flag]}
                        </span>
                      )}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
            {report.total > MAX_LISTED && !onlyFlagged && (
              <p className="p-2 text-xs text-muted-foreground">The first 2,000 characters are listed; the counts cover all of them.</p>
            )}
          </div>
        )}
      </Panel>
    </div>
  );
}
