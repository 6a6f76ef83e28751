// The UUID / ULID / NanoID page: identifiers made in bulk, and the version and timestamp read from one.
import { useEffect, useState } from "react";
import { usePersistentState } from "../../state/usePersistentState";
import { useOpenToolText } from "../../common/openTool";
import type { ToolPageProps } from "../../common/toolPage";
import { SamplesAndClear } from "../shared/codec/encoderRows";
import { CopyButton } from "../../common/CopyButton";
import { Segmented } from "../../common/segmented";
import { FmtCheckbox, OptionsPopover } from "../shared/fmt/fmtControls";
import { Callout, CodeField, Panel, SmallButton } from "../shared/fmt/fmtPanels";
import { DEFAULT_NANO_SIZE, INSPECT_SAMPLES, KINDS, NANOID_ALPHABET, countLabel, generateIds, inspectId, nanoSize, type IdKind } from "./ids";

const TOOL = "id-generator";

export default function IdGeneratorPage(_props: ToolPageProps) {
  const [kind, setKind, , kindLoaded] = usePersistentState<IdKind>("kind", "uuid4", TOOL);
  const [count, setCount, , countLoaded] = usePersistentState<string | number>("count", 5, TOOL);
  const [uppercase, setUppercase, , upperLoaded] = usePersistentState("uppercase", false, TOOL);
  const [hyphens, setHyphens, , hyphensLoaded] = usePersistentState("hyphens", true, TOOL);
  const [size, setSize, , sizeLoaded] = usePersistentState("nanoSize", DEFAULT_NANO_SIZE, TOOL);
  const [alphabet, setAlphabet, , alphabetLoaded] = usePersistentState("nanoAlphabet", NANOID_ALPHABET, TOOL);
  const [inspect, setInspect, , inspectLoaded] = usePersistentState("inspect", "", TOOL);
  const loaded = kindLoaded && countLoaded && upperLoaded && hyphensLoaded && sizeLoaded && alphabetLoaded && inspectLoaded;
  const [ids, setIds] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [round, setRound] = useState(0);
  const [sizeText, setSizeText] = useState<string | null>(null);

  useEffect(() => {
    if (!loaded) return;
    try {
      setIds(generateIds({ kind, count, uppercase, hyphens, nanoSize: size, nanoAlphabet: alphabet }));
      setError(null);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  }, [loaded, kind, count, uppercase, hyphens, size, alphabet, round]);

  useOpenToolText(TOOL, loaded, (text) => setInspect(text.trim()));

  const isUuid = kind === "uuid4" || kind === "uuid7";
  const changed = isUuid
    ? (hyphens ? 0 : 1) + (uppercase ? 1 : 0)
    : kind === "nanoid"
      ? (size !== DEFAULT_NANO_SIZE ? 1 : 0) + (alphabet !== NANOID_ALPHABET ? 1 : 0)
      : 0;
  const inspection = inspectId(inspect);
  const list = ids.join("\n");

  return (
    <div className="grid gap-3 pb-4 lg:grid-cols-2">
      <Panel title="Generate" right={<CopyButton text={list} title="Copy all ids" disabled={ids.length === 0} />}>
        <div className="flex flex-wrap items-center gap-2 border-b border-border p-2">
          <Segmented label="Kind" value={kind} options={KINDS.map((k) => ({ value: k.id, label: k.label, title: k.hint }))} onChange={setKind} />
          <input
            type="number"
            aria-label="Count"
            title="How many (up to 1000)"
            min={1}
            max={1000}
            value={count}
            onChange={(e) => setCount(e.target.value)}
            className="h-7 w-20 rounded-md border border-border bg-background px-2 text-xs"
          />
          {kind !== "ulid" && (
            <OptionsPopover
              changed={changed}
              onReset={() => {
                setHyphens(true);
                setUppercase(false);
                setSize(DEFAULT_NANO_SIZE);
                setSizeText(null);
                setAlphabet(NANOID_ALPHABET);
              }}
            >
              {isUuid ? (
                <>
                  <FmtCheckbox label="Hyphens" checked={hyphens} onChange={setHyphens} />
                  <FmtCheckbox label="Uppercase" checked={uppercase} onChange={setUppercase} />
                </>
              ) : (
                <>
                  <label className="flex items-center gap-2">
                    <span className="w-16">Length</span>
                    <input
                      aria-label="Length"
                      value={sizeText ?? String(size)}
                      onChange={(e) => {
                        setSizeText(e.target.value);
                        setSize(nanoSize(e.target.value));
                      }}
                      onBlur={() => setSizeText(null)}
                      className="h-7 w-20 rounded-md border border-border bg-background px-2 text-xs"
                    />
                  </label>
                  <label className="flex items-center gap-2">
                    <span className="w-16">Alphabet</span>
                    <CodeField aria-label="Alphabet" value={alphabet} onValue={setAlphabet} className="h-7 min-w-0 flex-1 text-xs" />
                  </label>
                </>
              )}
            </OptionsPopover>
          )}
          <SmallButton title="Generate new ids" onClick={() => setRound((r) => r + 1)}>
            Regenerate
          </SmallButton>
        </div>
        {error && <Callout title="Can't generate">{error}</Callout>}
        <textarea aria-label="Ids" readOnly value={list} spellCheck={false} className="h-72 resize-y bg-background p-2 font-mono text-xs" />
        <div data-testid="id-status" className="border-t border-border px-2 py-1 text-xs text-muted-foreground">
          {countLabel(ids.length, kind)}
        </div>
      </Panel>
      <Panel
        title="Inspect"
        right={
          <SamplesAndClear
            samples={INSPECT_SAMPLES}
            onChoose={(s) => setInspect(s.value)}
            clearTitle="Clear"
            canClear={inspect !== ""}
            onClear={() => setInspect("")}
          />
        }
      >
        <div className="border-b border-border p-2">
          <CodeField aria-label="UUID or ULID" placeholder="Paste a UUID or ULID" value={inspect} onValue={setInspect} className="h-8 w-full text-xs" />
        </div>
        {inspection && (
          <div data-testid="inspect-status" className={`border-b border-border px-2 py-1 text-xs ${inspection.ok ? "font-medium" : "text-destructive-strong"}`}>
            {inspection.ok ? inspection.kind : inspection.error}
          </div>
        )}
        {inspection?.ok && (
          <div className="flex flex-col">
            {inspection.fields.map((f) => (
              <div key={f.name} data-field={f.name} className="flex items-center gap-2 border-b border-border px-2 py-1.5 text-xs last:border-b-0">
                <span className="w-24 shrink-0 font-medium">{f.name}</span>
                <span data-value className="min-w-0 flex-1 break-all font-mono select-text">
                  {f.value}
                </span>
                <CopyButton text={f.value} title={`Copy ${f.name}`} disabled={f.value === ""} />
              </div>
            ))}
          </div>
        )}
      </Panel>
    </div>
  );
}
