// The Lorem Ipsum page: placeholder paragraphs, sentences or words as text, HTML or Markdown.
import { useMemo, useState } from "react";
import { usePersistentState } from "../../state/usePersistentState";
import type { ToolPageProps } from "../../common/toolPage";
import { CopyButton } from "../../common/CopyButton";
import { Segmented } from "../../common/segmented";
import { FmtCheckbox } from "../shared/fmt/fmtControls";
import { Panel, SamplesMenu, SmallButton } from "../shared/fmt/fmtPanels";
import { LOREM_SAMPLES, MAX_COUNT, generateLorem, loremCount, loremStatus, renderLorem, type Output, type Unit } from "./lorem";

const TOOL = "lorem-ipsum";

export default function LoremIpsumPage(_props: ToolPageProps) {
  const [count, setCount] = usePersistentState<number>("count", 3, TOOL);
  const [unit, setUnit] = usePersistentState<Unit>("unit", "paragraphs", TOOL);
  const [output, setOutput] = usePersistentState<Output>("output", "text", TOOL);
  const [classic, setClassic] = usePersistentState("classic", true, TOOL);
  const [round, setRound] = useState(0);
  const [typed, setTyped] = useState<string | null>(null);

  const used = loremCount(count, unit);
  // `round` asks for a new text with the same settings.
  const paragraphs = useMemo(() => generateLorem(used, unit, classic), [used, unit, classic, round]); // eslint-disable-line react-hooks/exhaustive-deps
  const text = renderLorem(paragraphs, output);

  return (
    <Panel
      title="Lorem ipsum"
      right={
        <>
          <SamplesMenu
            samples={LOREM_SAMPLES}
            onChoose={(s) => {
              setCount(s.count);
              setUnit(s.unit);
              setOutput(s.output);
              setTyped(null);
              setRound((r) => r + 1);
            }}
          />
          <SmallButton title="New random text with the same settings" onClick={() => setRound((r) => r + 1)}>
            New
          </SmallButton>
          <CopyButton text={text} title="Copy the text" />
        </>
      }
    >
      <div className="flex flex-wrap items-center gap-3 border-b border-border p-2 text-xs">
        <label className="flex items-center gap-1">
          <span>How many</span>
          <input
            type="number"
            aria-label="How many"
            min={1}
            max={MAX_COUNT[unit]}
            value={typed ?? String(used)}
            onChange={(e) => {
              setTyped(e.target.value);
              setCount(loremCount(e.target.value, unit));
            }}
            onBlur={() => setTyped(null)}
            className="h-7 w-20 rounded-md border border-border bg-background px-2"
          />
        </label>
        <span className="flex items-center gap-1">
          Of
          <Segmented
            label="Of"
            value={unit}
            options={[
              { value: "paragraphs", label: "Paragraphs" },
              { value: "sentences", label: "Sentences" },
              { value: "words", label: "Words" },
            ]}
            onChange={setUnit}
          />
        </span>
        <span className="flex items-center gap-1">
          As
          <Segmented
            label="As"
            value={output}
            options={[
              { value: "text", label: "Plain text" },
              { value: "html", label: "HTML <p>", title: "Each paragraph in a <p> element" },
              { value: "markdown", label: "Markdown", title: "Paragraphs separated by a blank line" },
            ]}
            onChange={setOutput}
          />
        </span>
        <FmtCheckbox label='Start with "Lorem ipsum dolor sit amet"' checked={classic} onChange={setClassic} />
      </div>
      <pre data-testid="lorem-output" className="max-h-[70vh] min-h-48 overflow-auto whitespace-pre-wrap break-words p-3 font-mono text-xs select-text">
        {text}
      </pre>
      <div data-testid="lorem-status" className="border-t border-border px-2 py-1 text-xs text-muted-foreground">
        {loremStatus(paragraphs, text)}
      </div>
    </Panel>
  );
}
