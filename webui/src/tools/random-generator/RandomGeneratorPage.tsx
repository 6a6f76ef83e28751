import { useEffect, useMemo, useState, type ReactNode } from "react";
import { clipboard } from "../../bridge";
import { persistentStorage, storageKey } from "../../state/persistentStorage";
import { usePersistentState } from "../../state/usePersistentState";
import type { ToolPageProps } from "../../common/toolPage";
import { copyText } from "../shared/codec/encoderRows";
import { Segmented } from "../../common/segmented";
import { FmtSelect } from "../shared/fmt/fmtControls";
import { CodeField } from "../shared/fmt/fmtPanels";
import { ClipboardGuard } from "./clipboardGuard";
import {
  ATTACKS,
  DEFAULT_PHRASE_SPEC,
  DEFAULT_STRING_SPEC,
  DEFAULT_SYMBOLS,
  FAST_HASH_RATE,
  PHRASE_PRESETS,
  STRING_PRESETS,
  crackTime,
  generatePhrase,
  generateString,
  maskValue,
  phraseStrength,
  presetName,
  rating,
  readPhraseSpec,
  readStringSpec,
  stringLength,
  stringStrength,
  totalBits,
  type PhraseSpec,
  type Preset,
  type StrengthPart,
  type StringSpec,
} from "./passwords";

const TOOL = "random-generator";
const BATCH = 8;
const STATUS = "Made on this computer · never saved · a copied value is masked and leaves the clipboard after 30 s";
const BAR_COLOURS = { red: "bg-red-500", orange: "bg-orange-500", amber: "bg-amber-500", teal: "bg-teal-500", green: "bg-green-600" } as const;

function batch(make: () => string): string[] {
  return Array.from({ length: BATCH }, make);
}

function StrengthMeter({ parts, length, card }: { parts: StrengthPart[]; length: number | null; card: string }) {
  const [open, setOpen] = useState(false);
  const bits = totalBits(parts);
  const rate = rating(bits);
  return (
    <div className="flex flex-col gap-1">
      <div className="h-2 overflow-hidden rounded bg-muted">
        <div data-testid={`${card}-bar`} className={`h-full ${BAR_COLOURS[rate.colour]}`} style={{ width: `${rate.fill}%` }} />
      </div>
      <div data-testid={`${card}-meter`} className="relative flex flex-wrap items-center gap-1 text-xs">
        <span className="font-semibold">{rate.label}</span>
        <button
          type="button"
          title="How the strength is worked out"
          aria-label="How the strength is worked out"
          aria-expanded={open}
          className="h-5 w-5 rounded-full border border-border text-[10px] hover:bg-accent"
          onClick={() => setOpen((o) => !o)}
        >
          i
        </button>
        <span className="text-muted-foreground">
          {Math.round(bits)} bits
          {length !== null && ` · ${length} characters`}
          {` · time to crack: ${crackTime(bits, FAST_HASH_RATE)}`}
        </span>
        {open && (
          <div
            role="dialog"
            aria-label="How the strength is worked out"
            className="absolute left-0 top-6 z-30 flex w-[28rem] max-w-[90vw] flex-col gap-2 rounded-md border border-border bg-background p-3 shadow-lg"
          >
            <p>Worked out from the settings, not from the value on screen: bits are how many different values these settings can make, as a power of 2.</p>
            <table className="w-full">
              <tbody>
                {parts.map((p) => (
                  <tr key={p.label}>
                    <td className="pr-2">{p.label}</td>
                    <td className="text-right tabular-nums">{p.bits.toFixed(1)}</td>
                  </tr>
                ))}
                <tr className="border-t border-border font-medium">
                  <td className="pr-2">
                    Total: 2<sup>{Math.round(bits)}</sup> possible values
                  </td>
                  <td className="text-right tabular-nums">{bits.toFixed(1)}</td>
                </tr>
              </tbody>
            </table>
            <p>Time to crack is the average (half of all values tried):</p>
            <table className="w-full">
              <tbody>
                {ATTACKS.map((a) => (
                  <tr key={a.label} className={a.rate === FAST_HASH_RATE ? "font-bold" : ""}>
                    <td className="pr-2">{a.label}</td>
                    <td className="text-right">{crackTime(bits, a.rate)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
            <p>The meter uses the last, worst case: a leaked database with a fast hash. A short PIN is only safe where it locks after a few tries.</p>
          </div>
        )}
      </div>
    </div>
  );
}

interface RowsProps {
  values: string[];
  masked: ReadonlySet<string>;
  lastCopied: string | null;
  onToggle: (value: string) => void;
  onCopy: (value: string) => void;
}

function ResultRows({ values, masked, lastCopied, onToggle, onCopy }: RowsProps) {
  return (
    <ol className="flex flex-col rounded-md border border-border">
      {Array.from({ length: BATCH }, (_, i) => {
        const value = values[i];
        if (value === undefined)
          return (
            <li key={i} className="flex h-8 items-center border-b border-border px-2 font-mono text-xs text-muted-foreground last:border-b-0">
              —
            </li>
          );
        const hidden = masked.has(value);
        const last = value === lastCopied;
        return (
          <li key={i} data-result={i} className={`flex h-8 items-center gap-2 border-b border-border px-2 last:border-b-0 ${last ? "bg-brand-teal/15" : ""}`}>
            <span
              data-value
              title={hidden ? "Masked: click the eye to show it" : undefined}
              className={`min-w-0 flex-1 truncate font-mono text-xs ${hidden ? "" : "select-text"}`}
            >
              {hidden ? maskValue(value) : value}
            </span>
            <span className="text-[11px] tabular-nums text-muted-foreground">{Array.from(value).length}</span>
            <button type="button" className="h-6 rounded px-1.5 text-xs hover:bg-accent" onClick={() => onToggle(value)}>
              {hidden ? "Show" : "Hide"}
            </button>
            <button
              type="button"
              title={last ? "Copied last. Copy again" : "Copy"}
              aria-label={last ? "Copied last. Copy again" : "Copy"}
              className="h-6 rounded px-1.5 text-xs hover:bg-accent"
              onClick={() => onCopy(value)}
            >
              {last ? "Copied last. Copy again" : "Copy"}
            </button>
          </li>
        );
      })}
    </ol>
  );
}

function Card<T extends object>({
  title,
  presets,
  spec,
  onPreset,
  onGenerate,
  canGenerate,
  onReset,
  total,
  children,
  meter,
  rows,
}: {
  title: string;
  presets: readonly Preset<T>[];
  spec: T;
  onPreset: (preset: Preset<T>) => void;
  onGenerate: () => void;
  canGenerate: boolean;
  onReset: () => void;
  total: string;
  children: ReactNode;
  meter: ReactNode;
  rows: ReactNode;
}) {
  const current = presetName(presets, spec);
  return (
    <section aria-label={title} className="flex flex-col gap-3 rounded-md border border-border p-3">
      <div className="flex items-center gap-2">
        <h2 className="text-sm font-semibold">{title}</h2>
        <div className="ml-auto flex items-center gap-1">
          <FmtSelect
            title={presets.find((p) => p.name === current)?.note ?? "Presets"}
            label="Preset"
            value={current}
            options={[...presets.map((p) => ({ value: p.name, label: p.name })), ...(current === "Custom" ? [{ value: "Custom", label: "Custom" }] : [])]}
            onChange={(name) => {
              const preset = presets.find((p) => p.name === name);
              if (preset) onPreset(preset);
            }}
          />
          <button type="button" title="Default settings, generated values cleared" className="h-7 rounded-md px-2 text-xs hover:bg-accent" onClick={onReset}>
            Reset
          </button>
        </div>
      </div>
      <div className="flex flex-col gap-2 text-xs">{children}</div>
      <div className="flex items-center gap-3">
        <button
          type="button"
          title="Make new values"
          disabled={!canGenerate}
          className="h-8 rounded-md bg-brand-fill px-3 text-xs font-medium text-white disabled:opacity-40"
          onClick={onGenerate}
        >
          Generate
        </button>
        <span className="text-xs text-muted-foreground">{total}</span>
      </div>
      {meter}
      {rows}
      <p className="text-[11px] text-muted-foreground">{STATUS}</p>
    </section>
  );
}

function Slider({ label, value, min, max, onChange }: { label: string; value: number; min: number; max: number; onChange: (n: number) => void }) {
  return (
    <label className="flex items-center gap-2">
      <span className="w-28 shrink-0">{label}</span>
      <input
        type="range"
        aria-label={label.replace(/: .*/, "")}
        min={min}
        max={max}
        step={1}
        value={value}
        onChange={(e) => onChange(Number(e.target.value))}
        className="flex-1"
      />
    </label>
  );
}

function TextSetting({
  label,
  value,
  onChange,
  placeholder,
  title,
  disabled,
}: {
  label: string;
  value: string;
  onChange: (v: string) => void;
  placeholder?: string;
  title: string;
  disabled: boolean;
}) {
  return (
    <label className="flex items-center gap-2" title={title}>
      <span className="w-28 shrink-0">{label}</span>
      <CodeField
        aria-label={label}
        value={value}
        placeholder={placeholder}
        disabled={disabled}
        onValue={onChange}
        className="h-7 min-w-0 flex-1 text-xs disabled:opacity-50"
      />
    </label>
  );
}

export default function RandomGeneratorPage(_props: ToolPageProps) {
  const [storedString, setStoredString] = usePersistentState<Partial<StringSpec>>("stringSpec", DEFAULT_STRING_SPEC, TOOL);
  const [storedPhrase, setStoredPhrase] = usePersistentState<Partial<PhraseSpec>>("phraseSpec", DEFAULT_PHRASE_SPEC, TOOL);
  const stringSpec = useMemo(() => readStringSpec(storedString), [storedString]);
  const phraseSpec = useMemo(() => readPhraseSpec(storedPhrase), [storedPhrase]);
  const [strings, setStrings] = useState<string[]>([]);
  const [phrases, setPhrases] = useState<string[]>([]);
  const [masked, setMasked] = useState<ReadonlySet<string>>(new Set());
  const [lastCopied, setLastCopied] = useState<string | null>(null);
  const guard = useMemo(() => new ClipboardGuard(clipboard), []);

  useEffect(() => () => guard.dispose(), [guard]);
  useEffect(() => {
    // Values made here are never kept: remove any an older version stored.
    const store = persistentStorage();
    for (const key of ["generatedStrings", "generatedPassphrases"]) void store.removeItem(storageKey(key, TOOL)).catch(() => undefined);
  }, []);

  const length = stringLength(stringSpec);
  const updateString = (change: Partial<StringSpec>) => setStoredString({ ...stringSpec, ...change });
  const updatePhrase = (change: Partial<PhraseSpec>) => setStoredPhrase({ ...phraseSpec, ...change });
  const makeStrings = (spec: StringSpec) => setStrings(stringLength(spec) === 0 ? [] : batch(() => generateString(spec)));
  const makePhrases = (spec: PhraseSpec) => setPhrases(batch(() => generatePhrase(spec)));

  const toggle = (value: string) =>
    setMasked((old) => {
      const next = new Set(old);
      if (next.has(value)) next.delete(value);
      else next.add(value);
      return next;
    });
  const copy = (value: string) =>
    void copyText(value).then((ok) => {
      if (!ok) return;
      setLastCopied(value);
      setMasked((old) => new Set(old).add(value));
      guard.copied(value);
    });
  const unmask = (values: string[]) =>
    setMasked((old) => {
      const next = new Set(old);
      for (const v of values) next.delete(v);
      return next;
    });

  const rows = (values: string[]) => <ResultRows values={values} masked={masked} lastCopied={lastCopied} onToggle={toggle} onCopy={copy} />;
  const placements = [
    { value: "none" as const, label: "None" },
    { value: "end" as const, label: "End of word" },
    { value: "anywhere" as const, label: "Anywhere" },
  ];

  return (
    <div className="grid gap-3 pb-4 xl:grid-cols-2">
      <Card
        title="Random string"
        presets={STRING_PRESETS}
        spec={stringSpec}
        onPreset={(p) => {
          const next = { ...stringSpec, ...p.fields };
          setStoredString(next);
          makeStrings(next);
        }}
        onGenerate={() => makeStrings(stringSpec)}
        canGenerate={length > 0}
        onReset={() => {
          unmask(strings);
          setStoredString(DEFAULT_STRING_SPEC);
          setStrings([]);
        }}
        total={`Total: ${length} characters`}
        meter={<StrengthMeter card="string" parts={stringStrength(stringSpec)} length={length} />}
        rows={rows(strings)}
      >
        <Slider label={`Lowercase: ${stringSpec.lower}`} value={stringSpec.lower} min={0} max={32} onChange={(lower) => updateString({ lower })} />
        <Slider label={`Uppercase: ${stringSpec.upper}`} value={stringSpec.upper} min={0} max={32} onChange={(upper) => updateString({ upper })} />
        <Slider label={`Numbers: ${stringSpec.digits}`} value={stringSpec.digits} min={0} max={32} onChange={(digits) => updateString({ digits })} />
        <Slider label={`Symbols: ${stringSpec.symbols}`} value={stringSpec.symbols} min={0} max={32} onChange={(symbols) => updateString({ symbols })} />
        <TextSetting
          label="Symbol set"
          value={stringSpec.symbolSet}
          placeholder={DEFAULT_SYMBOLS}
          title="The symbols to choose from; empty uses the default set"
          disabled={stringSpec.symbols === 0}
          onChange={(symbolSet) => updateString({ symbolSet })}
        />
        <div className="flex items-center gap-2">
          <span className="w-28 shrink-0">Look-alikes</span>
          <Segmented
            label="Look-alikes"
            value={stringSpec.avoidLookAlikes ? "avoid" : "allow"}
            options={[
              { value: "allow", label: "Allow" },
              { value: "avoid", label: "Avoid 0 O 1 l I", title: "Leave out characters that are easy to misread when typed from a screen or paper" },
            ]}
            onChange={(v) => updateString({ avoidLookAlikes: v === "avoid" })}
          />
        </div>
      </Card>
      <Card
        title="Passphrase"
        presets={PHRASE_PRESETS}
        spec={phraseSpec}
        onPreset={(p) => {
          const next = { ...phraseSpec, ...p.fields };
          setStoredPhrase(next);
          makePhrases(next);
        }}
        onGenerate={() => makePhrases(phraseSpec)}
        canGenerate
        onReset={() => {
          unmask(phrases);
          setStoredPhrase(DEFAULT_PHRASE_SPEC);
          setPhrases([]);
        }}
        total={`Total: ${phraseSpec.words} words`}
        meter={<StrengthMeter card="phrase" parts={phraseStrength(phraseSpec)} length={phrases[0] === undefined ? null : Array.from(phrases[0]).length} />}
        rows={rows(phrases)}
      >
        <Slider label={`Words: ${phraseSpec.words}`} value={phraseSpec.words} min={3} max={10} onChange={(words) => updatePhrase({ words })} />
        <div className="flex items-center gap-2">
          <span className="w-28 shrink-0">Capitals</span>
          <Segmented
            label="Capitals"
            value={phraseSpec.capitals}
            options={[
              { value: "none", label: "None" },
              { value: "first", label: "First letter", title: "Easy to remember; adds no strength" },
              { value: "random", label: "Random letter", title: "One random letter per word: a little stronger" },
            ]}
            onChange={(capitals) => updatePhrase({ capitals })}
          />
        </div>
        <div className="flex items-center gap-2">
          <span className="w-28 shrink-0">Number in each word</span>
          <Segmented label="Number in each word" value={phraseSpec.number} options={placements} onChange={(number) => updatePhrase({ number })} />
        </div>
        <div className="flex items-center gap-2">
          <span className="w-28 shrink-0">Symbol in each word</span>
          <Segmented label="Symbol in each word" value={phraseSpec.symbol} options={placements} onChange={(symbol) => updatePhrase({ symbol })} />
        </div>
        <TextSetting
          label="Symbol set"
          value={phraseSpec.symbolSet}
          placeholder={DEFAULT_SYMBOLS}
          title="The symbols to choose from"
          disabled={phraseSpec.symbol === "none"}
          onChange={(symbolSet) => updatePhrase({ symbolSet })}
        />
        <div className="flex items-center gap-2">
          <span className="w-28 shrink-0">Separator</span>
          <Segmented
            label="Separator"
            value={phraseSpec.separator}
            options={[
              { value: "-", label: "-" },
              { value: ".", label: "." },
              { value: "_", label: "_" },
              { value: " ", label: "Space" },
              { value: "", label: "None" },
            ]}
            onChange={(separator) => updatePhrase({ separator })}
          />
        </div>
      </Card>
    </div>
  );
}
