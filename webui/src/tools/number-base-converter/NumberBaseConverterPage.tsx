// The number base converter page: an integer of any size in the common bases and fixed-width views.
import { useMemo, useState } from "react";
import { usePersistentState } from "../../state/usePersistentState";
import { useOpenToolText } from "../../common/openTool";
import type { ToolPageProps } from "../../common/toolPage";
import { SamplesAndClear, ValueRow } from "../shared/codec/encoderRows";
import { Segmented } from "../../common/segmented";
import { FmtSelect, OptionsPopover } from "../shared/fmt/fmtControls";
import { CodeField, Panel } from "../shared/fmt/fmtPanels";
import { NUMBER_SAMPLES, conversions, extraBase, readNumber } from "./numberBase";

const TOOL = "number-base-converter";
const OTHER_BASES = Array.from({ length: 34 }, (_, i) => i + 3).filter((b) => b !== 8 && b !== 10 && b !== 16);

export default function NumberBaseConverterPage(_props: ToolPageProps) {
  const [input, setInput, , inputLoaded] = usePersistentState("input", "0xDEADBEEF", TOOL);
  const [base, setBase, , baseLoaded] = usePersistentState("base", "auto", TOOL);
  const [custom, setCustom] = usePersistentState("customBase", 36, TOOL);
  const [customText, setCustomText] = useState<string | null>(null);

  useOpenToolText(TOOL, inputLoaded && baseLoaded, (text) => {
    setInput(text.trim());
    setBase("auto");
  });

  const reading = useMemo(() => readNumber(input, base), [input, base]);
  const rows = reading?.ok ? conversions(reading.value, custom) : [];
  const switchValue = ["auto", "2", "8", "10", "16"].includes(base) ? base : "other";

  return (
    <div className="grid gap-3 pb-4 lg:grid-cols-2">
      <Panel
        title="Number"
        right={
          <SamplesAndClear
            samples={NUMBER_SAMPLES}
            onChoose={(s) => {
              setInput(s.input);
              setBase(s.base);
            }}
            clearTitle="Clear"
            canClear={input !== ""}
            onClear={() => setInput("")}
          />
        }
      >
        <div className="flex flex-wrap items-center gap-2 border-b border-border p-2">
          <Segmented
            label="Input base"
            value={switchValue}
            options={[
              { value: "auto", label: "Auto", title: "By the prefix: 0x hex, 0b binary, 0o octal, else decimal" },
              { value: "2", label: "Bin" },
              { value: "8", label: "Oct" },
              { value: "10", label: "Dec" },
              { value: "16", label: "Hex" },
              { value: "other", label: "Other", title: "Any base from 3 to 36" },
            ]}
            onChange={(v) => setBase(v === "other" ? "36" : v)}
          />
          {switchValue === "other" && (
            <FmtSelect title="Input base" value={base} options={OTHER_BASES.map((b) => ({ value: String(b), label: `Base ${b}` }))} onChange={setBase} />
          )}
        </div>
        <div className="p-2">
          <CodeField aria-label="Number" placeholder="e.g. 0xFF, 0b1010, 0o755, 255" value={input} onValue={setInput} className="h-9 w-full text-sm" />
        </div>
        <div
          data-testid="number-status"
          className={`border-t border-border px-2 py-1 text-xs ${reading && !reading.ok ? "text-destructive-strong" : "text-muted-foreground"}`}
        >
          {reading && !reading.ok ? reading.error : "Spaces, _ and ' are ignored: 1_000_000, 0xFF FF"}
        </div>
      </Panel>
      <Panel
        title="Conversions"
        right={
          <OptionsPopover
            changed={custom !== 36 ? 1 : 0}
            onReset={() => {
              setCustom(36);
              setCustomText(null);
            }}
          >
            <label className="flex items-center gap-2">
              <span>Extra output base (2–36)</span>
              <input
                aria-label="Extra output base (2–36)"
                value={customText ?? String(custom)}
                onChange={(e) => {
                  setCustomText(e.target.value);
                  setCustom(extraBase(e.target.value));
                }}
                onBlur={() => setCustomText(null)}
                className="h-7 w-16 rounded-md border border-border bg-background px-2 text-xs"
              />
            </label>
          </OptionsPopover>
        }
      >
        {rows.length === 0 ? (
          <p className="p-3 text-xs text-muted-foreground">
            Decimal, hex, octal, binary, the fixed-width (8–64 bit) views and the Unicode character show here. Type a number or try Sample.
          </p>
        ) : (
          rows.map((r) => <ValueRow key={r.label} label={r.label} value={r.value} hint={r.hint} />)
        )}
      </Panel>
    </div>
  );
}
