// The Random Passwords page: passwords and passphrases from the system's cryptographic generator, with their strength.
import { useEffect, useMemo, useState } from "react";
import { clipboard } from "../../bridge";
import { persistentStorage, storageKey } from "../../state/persistentStorage";
import { usePersistentState } from "../../state/usePersistentState";
import type { ToolPageProps } from "../../common/toolPage";
import { copyText } from "../shared/codec/encoderRows";
import { Segmented } from "../../common/segmented";
import { ClipboardGuard } from "./clipboardGuard";
import {
  DEFAULT_PHRASE_SPEC,
  DEFAULT_STRING_SPEC,
  DEFAULT_SYMBOLS,
  PHRASE_PRESETS,
  STRING_PRESETS,
  generatePhrase,
  generateString,
  phraseStrength,
  readPhraseSpec,
  readStringSpec,
  stringLength,
  stringStrength,
  type PhraseSpec,
  type StringSpec,
} from "./passwords";
import { StrengthMeter } from "./StrengthMeter";
import { BATCH, Card, ResultRows, Slider, TextSetting } from "./GeneratorCard";

const TOOL = "random-generator";

function batch(make: () => string): string[] {
  return Array.from({ length: BATCH }, make);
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
