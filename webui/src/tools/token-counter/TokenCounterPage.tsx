// AI Token Counter: how many tokens a text takes for an OpenAI model or
// encoding, with every token and its id. Everything runs in the window.
import { useEffect, useRef, useState } from "react";
import { clipboard, opener } from "../../bridge";
import { CodeEditor } from "../../formatters/frame/CodeEditor";
import { editorInputLimit } from "../../formatters/frame/inputLimit";
import { utf8Length } from "../../formatters/frame/text";
import type { ToolPageProps } from "../../common/toolPage";
import { toast } from "../../common/toast";
import { usePersistentState } from "../../state/usePersistentState";
import { Spinner } from "../shared/json/jsonPageParts";
import { useOffThread } from "../shared/page/offThread";
import { LongText } from "../shared/page/LongText";
import { TOKEN_SAMPLES } from "./samples";
import { chipText, countOutcome, idLines, INPUT_LIMIT_BYTES, MODELS, textAndIds, type CountOutcome, type CountResult } from "./tokenCount";
import { ActionIcon } from "../../common/ToolIcon";

const COUNT_DELAY_MS = 300;
const REFERENCE_URL = "https://platform.openai.com/tokenizer";
const OPEN_EXTENSIONS = [
  "txt",
  "text",
  "json",
  "xml",
  "yaml",
  "yml",
  "md",
  "csv",
  "log",
  "js",
  "ts",
  "py",
  "java",
  "cpp",
  "c",
  "h",
  "css",
  "html",
  "sql",
  "sh",
];
const NOTHING: CountOutcome = { ok: true, result: { tokenCount: 0, characterCount: 0, tokenIds: [], tokenTexts: [], avgTokenLength: 0 } };
const makeWorker = () => new Worker(new URL("./token-counter.worker.ts", import.meta.url), { type: "module", name: "token-counter.worker" });
/** Chips drawn at first and added each time the end of the list scrolls into view. */
const CHIPS_AT_ONCE = 1000;
const CHIP_COLOURS = ["bg-sky-500/20", "bg-emerald-500/20", "bg-amber-500/20", "bg-rose-500/20", "bg-violet-500/20", "bg-teal-500/20"];

function useHalfWindowHeight(): number {
  const [height, setHeight] = useState(() => Math.round(window.innerHeight / 2));
  useEffect(() => {
    const onResize = () => setHeight(Math.round(window.innerHeight / 2));
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return height;
}

async function copyText(text: string, emptyNote: string) {
  if (!text) {
    toast({ title: emptyNote });
    return;
  }
  await clipboard.writeText(text).then(
    () => toast({ title: "Copied" }),
    () => undefined,
  );
}

function Count({ label, testId, value }: { label: string; testId: string; value: number }) {
  return (
    <div className="rounded-md bg-muted p-3">
      <div className="text-xs text-muted-foreground">{label}</div>
      <div data-testid={testId} className="text-2xl font-semibold tabular-nums">
        {value.toLocaleString()}
      </div>
    </div>
  );
}

/** The tokens as chips: the first ones at once, more as the end of the list comes into view, never all of a long text. */
function TokenChips({ result }: { result: CountResult }) {
  const [drawn, setDrawn] = useState(CHIPS_AT_ONCE);
  const box = useRef<HTMLDivElement | null>(null);
  const end = useRef<HTMLSpanElement | null>(null);
  const total = result.tokenTexts.length;
  useEffect(() => setDrawn(CHIPS_AT_ONCE), [result]);
  useEffect(() => {
    const sentinel = end.current;
    if (!sentinel || drawn >= total || typeof IntersectionObserver === "undefined") return;
    const watch = new IntersectionObserver(
      (seen) => {
        if (seen.some((e) => e.isIntersecting)) setDrawn((d) => d + CHIPS_AT_ONCE);
      },
      { root: box.current },
    );
    watch.observe(sentinel);
    return () => watch.disconnect();
  }, [drawn, total]);
  return (
    <div ref={box} className="mt-2 flex max-h-80 flex-wrap gap-0.5 overflow-y-auto font-mono text-xs select-text">
      {result.tokenTexts.slice(0, drawn).map((t, k) => (
        <span key={k} title={`Token ${k}: ID ${result.tokenIds[k]}`} className={`whitespace-pre rounded px-0.5 ${CHIP_COLOURS[k % CHIP_COLOURS.length]}`}>
          {chipText(t)}
        </span>
      ))}
      {drawn < total && <span ref={end} aria-hidden className="h-4 w-full" />}
    </div>
  );
}

export default function TokenCounterPage(_props: ToolPageProps) {
  const [input, setInput] = usePersistentState("token-counter-input", "");
  const [model, setModel] = usePersistentState("token-counter-model", "gpt-4");
  const [overNote, setOverNote] = useState(false);
  const [tab, setTab] = useState<"text" | "ids">("text");
  const [infoOpen, setInfoOpen] = useState(false);
  const height = useHalfWindowHeight();
  const modelInfo = MODELS.find((m) => m.value === model) ?? MODELS[0]!;

  // The text and model counted: the latest ones, 300 ms after the last change.
  const [asked, setAsked] = useState({ text: input, model });
  useEffect(() => {
    if (utf8Length(input) > INPUT_LIMIT_BYTES) return;
    const timer = setTimeout(() => setAsked({ text: input, model }), COUNT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [input, model]);
  const { answer, pending } = useOffThread(asked, `${asked.model}\u0000${asked.text}`, false, countOutcome, makeWorker, NOTHING);
  const waiting = pending || asked.text !== input || asked.model !== model;
  const result = answer.ok && answer !== NOTHING ? answer.result : null;
  const error = answer.ok ? null : answer.error;
  const counting = waiting && utf8Length(input) <= INPUT_LIMIT_BYTES;

  /** A text over the limit is refused with a toast and a note. */
  const refuse = () => {
    toast({
      title: "Input too large",
      description: "The input exceeds the 5MB limit. Please reduce the size for better performance.",
      variant: "destructive",
    });
    setOverNote(true);
  };
  const accept = (text: string) => {
    setOverNote(false);
    setInput(text);
  };
  const take = (text: string) => {
    if (utf8Length(text) > INPUT_LIMIT_BYTES) refuse();
    else accept(text);
  };
  // The editor refuses an edit past the limit itself, so that the text it had stays in it.
  const editorLimit = editorInputLimit(refuse, "bytes", INPUT_LIMIT_BYTES);

  const openFile = () => {
    const chooser = document.createElement("input");
    chooser.type = "file";
    chooser.accept = OPEN_EXTENSIONS.map((e) => `.${e}`).join(",");
    chooser.onchange = () => {
      const file = chooser.files?.[0];
      if (file) void file.text().then(take);
    };
    chooser.click();
  };

  const reset = () => {
    setInput("");
    setOverNote(false);
    setModel("gpt-4");
  };

  const shown = result ?? null;
  return (
    <div className="grid gap-4 lg:grid-cols-2">
      <section className="flex flex-col gap-3 rounded-lg border border-border bg-card p-4">
        <div className="flex items-center gap-2">
          <h2 className="text-lg font-semibold">Token Counter</h2>
          <div className="relative">
            <button type="button" aria-label="About tokens" onClick={() => setInfoOpen((o) => !o)} className="rounded px-1 text-sm hover:bg-accent">
              <ActionIcon name="info" />
            </button>
            {infoOpen && (
              <div role="dialog" className="absolute left-0 top-7 z-30 w-80 rounded-md border border-border bg-background p-3 text-xs shadow-lg">
                <p>
                  A helpful rule of thumb is that one token generally corresponds to ~4 characters of text for common English text. This translates to roughly ¾
                  of a word (so 100 tokens ~= 75 words).
                </p>
                <p className="mt-1">
                  Reference:{" "}
                  <button type="button" className="underline" onClick={() => void opener.openUrl(REFERENCE_URL).catch(() => undefined)}>
                    OpenAI Tokenizer
                  </button>
                </p>
              </div>
            )}
          </div>
          <button type="button" onClick={reset} className="ml-auto rounded-md border border-border px-2 py-1 text-xs hover:bg-accent">
            Reset
          </button>
        </div>
        <label className="flex flex-col gap-1 text-sm">
          <span className="font-medium">Select Model</span>
          <select value={modelInfo.value} onChange={(e) => setModel(e.target.value)} className="rounded-md border border-input bg-background px-2 py-1">
            {MODELS.map((m) => (
              <option key={m.value} value={m.value}>
                {m.label}
              </option>
            ))}
          </select>
          <span className="text-xs text-muted-foreground">{modelInfo.description}</span>
        </label>
        <div className="flex flex-col gap-1 text-sm">
          <span className="font-medium">Sample Texts</span>
          <div className="flex flex-wrap gap-1">
            {TOKEN_SAMPLES.map((s) => (
              <button key={s.name} type="button" onClick={() => take(s.text)} className="rounded-md border border-border px-2 py-1 text-xs hover:bg-accent">
                {s.name}
              </button>
            ))}
            <button type="button" onClick={openFile} className="rounded-md border border-border px-2 py-1 text-xs hover:bg-accent">
              Open File
            </button>
          </div>
        </div>
        <div style={{ height }} className="overflow-hidden rounded-md border border-border text-[0.75rem]">
          <CodeEditor
            value={input}
            onChange={(text) => {
              // The editor also hands back the input the page put into it.
              if (text !== input) accept(text);
            }}
            inputLimit={editorLimit}
            lineWrapping
            placeholder="Enter or paste your text here to count tokens..."
            ariaLabel="Input"
          />
        </div>
        {overNote && <p className="text-xs text-destructive-strong">Input exceeds 5MB limit. Please reduce the size.</p>}
        <button
          type="button"
          onClick={() => void copyText(input, "No text to copy")}
          className="self-start rounded-md border border-border px-2 py-1 text-xs hover:bg-accent"
        >
          Copy Input Text
        </button>
      </section>

      {input !== "" && (
        <section data-testid="token-statistics" className="flex flex-col gap-3 rounded-lg border border-border bg-card p-4">
          <h2 className="text-lg font-semibold">Token Statistics</h2>
          {error ? (
            <div role="alert" className="rounded-md border border-destructive/50 bg-destructive/10 p-3 text-sm text-destructive-strong">
              {error}
            </div>
          ) : counting ? (
            <p className="inline-flex items-center gap-2 text-sm">
              <Spinner /> Counting tokens...
            </p>
          ) : null}
          {shown && !error && (
            <>
              <div className="grid grid-cols-2 gap-3">
                <Count label="Characters" testId="character-count" value={shown.characterCount} />
                <Count label="Tokens" testId="token-count" value={shown.tokenCount} />
              </div>
              <p className="text-sm">
                Character/Token Ratio: <span className="tabular-nums">{shown.avgTokenLength.toFixed(2)} chars/token</span>
              </p>
              <div>
                <h3 className="font-medium">Token Visualization</h3>
                <p className="text-xs text-muted-foreground">Tokens as js-tiktoken splits them with the model's encoding.</p>
                <div role="tablist" className="mt-2 flex gap-1">
                  {(
                    [
                      ["text", "Text"],
                      ["ids", "Token IDs"],
                    ] as const
                  ).map(([value, label]) => (
                    <button
                      key={value}
                      type="button"
                      role="tab"
                      aria-selected={tab === value}
                      onClick={() => setTab(value)}
                      className={`rounded-md px-2 py-1 text-xs ${tab === value ? "bg-accent font-medium" : ""}`}
                    >
                      {label}
                    </button>
                  ))}
                </div>
                {tab === "text" ? (
                  <>
                    <TokenChips result={shown} />
                    <button
                      type="button"
                      onClick={() => void copyText(textAndIds(shown), "No text to copy")}
                      className="mt-2 rounded-md border border-border px-2 py-1 text-xs hover:bg-accent"
                    >
                      Copy Text and Token IDs
                    </button>
                  </>
                ) : (
                  <>
                    <div className="mt-2">
                      <LongText
                        pre
                        text={idLines(shown.tokenIds).join("\n")}
                        label="Token IDs"
                        className="max-h-80 overflow-y-auto font-mono text-xs select-text"
                      />
                    </div>
                    <button
                      type="button"
                      onClick={() => void copyText(shown.tokenIds.length ? JSON.stringify(shown.tokenIds, null, 2) : "", "No token IDs to copy")}
                      className="mt-2 rounded-md border border-border px-2 py-1 text-xs hover:bg-accent"
                    >
                      Copy Token IDs (JSON)
                    </button>
                  </>
                )}
              </div>
            </>
          )}
        </section>
      )}
    </div>
  );
}
