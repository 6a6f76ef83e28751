// The Hex ↔ Text page: text to hex bytes in several notations and back, with a hex dump (logic in hexText.ts).
import { useMemo } from "react";
import { usePersistentState } from "../../state/usePersistentState";
import type { ToolPageProps } from "../../common/toolPage";
import { PlainTextArea, SamplesAndClear, ValueRow } from "../shared/codec/encoderRows";
import { CopyButton } from "../../common/CopyButton";
import { Segmented } from "../../common/segmented";
import { Panel } from "../shared/fmt/fmtPanels";
import { useOffThread } from "../shared/page/offThread";
import { LongText } from "../shared/page/LongText";
import { HEX_SAMPLES, bytesText, hexOutcome, spacedHex, type Encoding, type HexDirection } from "./hexText";

const TOOL = "hex-ascii";
/** Inputs up to this length are worked out on the page's thread, well within a frame. */
const ON_PAGE = 20_000;
const NOTHING = hexOutcome({ direction: "toHex", input: "", encoding: "utf8" });

export default function HexAsciiPage(_props: ToolPageProps) {
  const [direction, setDirection] = usePersistentState<HexDirection>("direction", "toHex", TOOL);
  const [encoding, setEncoding] = usePersistentState<Encoding>("encoding", "utf8", TOOL);
  const [input, setInput] = usePersistentState<string>("input", HEX_SAMPLES[0].input, TOOL);

  const toHex = direction === "toHex";
  const request = useMemo(() => ({ direction, input, encoding }), [direction, input, encoding]);
  const key = useMemo(() => `${direction}\u0000${encoding}\u0000${input}`, [direction, encoding, input]);
  const { answer: outcome, pending } = useOffThread(
    request,
    key,
    input.length <= ON_PAGE,
    hexOutcome,
    () => new Worker(new URL("./hex-ascii.worker.ts", import.meta.url), { type: "module", name: "hex-ascii.worker" }),
    NOTHING,
  );
  const dump = outcome.dump;

  const switchTo = (next: HexDirection) => {
    if (next === direction) return;
    // The worker's answer may be for an earlier input: switch on the bytes of this one.
    const bytes = pending ? hexOutcome(request).bytes : outcome.bytes;
    if (bytes.length > 0) setInput(next === "toText" ? spacedHex(bytes) : bytesText(bytes, encoding));
    setDirection(next);
  };

  return (
    <div className="grid grid-cols-1 gap-3 pb-4 lg:grid-cols-2">
      <div className="flex flex-col gap-3">
        <Panel
          title="Input"
          right={
            <SamplesAndClear
              samples={HEX_SAMPLES}
              onChoose={(s) => {
                setDirection(s.direction);
                setInput(s.input);
              }}
              clearTitle="Clear"
              canClear={input !== ""}
              onClear={() => setInput("")}
            />
          }
        >
          <div className="flex flex-wrap items-center gap-2 border-b border-border p-2">
            <Segmented
              label="Direction"
              value={direction}
              options={[
                { value: "toHex", label: "Text → Hex", title: "Turn text into hex bytes" },
                { value: "toText", label: "Hex → Text", title: "Turn hex bytes into text" },
              ]}
              onChange={switchTo}
            />
            <Segmented
              label="Encoding"
              value={encoding}
              options={[
                { value: "utf8", label: "UTF-8", title: "Characters as 1 to 4 bytes (the web's encoding)" },
                { value: "latin1", label: "ASCII / Latin-1", title: "One byte per character (ASCII is the first 128)" },
              ]}
              onChange={setEncoding}
            />
          </div>
          <PlainTextArea label="Input" value={input} onValue={setInput} placeholder={toHex ? "Hello" : "48 65 6c 6c 6f"} />
          <div
            data-testid="hex-status"
            className={`border-t border-border px-2 py-1 text-xs ${outcome.error ? "text-destructive-strong" : "text-muted-foreground"}`}
          >
            {pending ? "Working…" : (outcome.error ?? (toHex ? "Type or paste text" : "Spaces, colons, commas, 0x and \\x are ignored"))}
          </div>
        </Panel>
        <Panel title={toHex ? "Hex" : "Text"}>
          {outcome.rows.length === 0 ? (
            <p className="p-3 text-xs text-muted-foreground">{toHex ? "The hex shows here." : "The text shows here."}</p>
          ) : (
            outcome.rows.map((r) => <ValueRow key={r.label} label={r.label} value={r.value} hint={r.hint} />)
          )}
        </Panel>
      </div>
      {dump !== "" && (
        <Panel title="Hex dump" right={<CopyButton text={dump} title="Copy the hex dump" />}>
          <div className="border-b border-border px-2 py-1 text-xs text-muted-foreground">Offset · 16 bytes · printable ASCII (other bytes show as .)</div>
          <LongText pre text={dump} wrap={false} testId="hex-dump" label="Hex dump" className="overflow-auto p-2 font-mono text-xs select-text" />
        </Panel>
      )}
    </div>
  );
}
