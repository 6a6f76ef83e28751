// The Open Graph checker page: a web page's title, description and preview image as links show them.
import { useMemo, useRef, useState } from "react";
import { html as htmlLanguage } from "@codemirror/lang-html";
import { opener } from "../../bridge";
import { CodeEditor } from "../../formatters/frame/CodeEditor";
import { SampleButton } from "../../formatters/frame/SampleButton";
import type { ToolPageProps } from "../../common/toolPage";
import { fetchText, FetchTimeout, isSuccess } from "../shared/page/httpFetchText";
import { ActionButton, Card, HelpPopover, Notice, TextInput } from "../shared/page/toolCards";
import { CopyButton } from "../../common/CopyButton";
import { extractMetadata, fetchErrorText, hostOf, normalizeUrl, ogLines, twitterCard, twitterLines, type OgMetadata } from "./ogMeta";

const USER_AGENT = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/91.0.4472.124 Safari/537.36";
const SAMPLES = [
  { name: "github.com", note: "Title, description and a large image card", content: "github.com" },
  { name: "www.youtube.com", note: "Open Graph and Twitter card tags", content: "www.youtube.com" },
  { name: "developer.mozilla.org", note: "Documentation site tags", content: "developer.mozilla.org" },
  { name: "localhost:3000", note: "Your own app in development", content: "localhost:3000" },
];
const NOT_FOUND_IMAGE = `data:image/svg+xml;utf8,${encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100"><rect width="200" height="100" fill="#e5e7eb"/><text x="100" y="55" font-size="14" text-anchor="middle" fill="#6b7280" font-family="sans-serif">Image not found</text></svg>')}`;

/** An outside image: no referrer, hidden or replaced when it does not load. */
function OutsideImage({ src, className, fallback }: { src: string; className?: string; fallback?: string }) {
  const [failed, setFailed] = useState(false);
  if (failed && !fallback) return null;
  return <img src={failed ? fallback : src} alt="" referrerPolicy="no-referrer" className={className} onError={() => setFailed(true)} />;
}

function TagBlock({ title, lines, help, docs }: { title: string; lines: string[]; help: React.ReactNode; docs: string }) {
  const text = lines.join("\n");
  const lang = useMemo(() => htmlLanguage(), []);
  if (lines.length === 0) return null;
  return (
    <Card
      title={
        <span className="inline-flex items-center gap-1">
          {title}
          <HelpPopover label={`About ${title}`}>
            {help}
            <button type="button" className="mt-2 text-brand-teal-strong underline" onClick={() => void opener.openUrl(docs).catch(() => undefined)}>
              View full documentation →
            </button>
          </HelpPopover>
        </span>
      }
      right={<CopyButton text={text} label="Copy" />}
    >
      <div className="h-40">
        <CodeEditor value={text} readOnly language={lang} lineWrapping ariaLabel={title} />
      </div>
    </Card>
  );
}

export default function OgCheckerPage(_props: ToolPageProps) {
  const [input, setInput] = useState("");
  const [meta, setMeta] = useState<OgMetadata | null>(null);
  const [fetchError, setFetchError] = useState<string | null>(null);
  const [inputError, setInputError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const run = useRef(0);

  const clearAll = () => {
    run.current++;
    setInput("");
    setMeta(null);
    setFetchError(null);
    setInputError(null);
    setNotice(null);
    setBusy(false);
  };

  const check = async (text: string, fromSample: boolean) => {
    const checked = normalizeUrl(text);
    if (!checked.ok) {
      setInputError(checked.error);
      setNotice(checked.error);
      return;
    }
    setInputError(null);
    setNotice(null);
    if (fromSample) setInput(text);
    const id = ++run.current;
    setMeta(null);
    setFetchError(null);
    setBusy(true);
    try {
      const answer = await fetchText(checked.url, 10_000, { "User-Agent": USER_AGENT });
      if (!isSuccess(answer.status)) throw new Error(`HTTP ${answer.status}: ${answer.statusText}`);
      if (id === run.current) setMeta(extractMetadata(answer.body, checked.url));
    } catch (error) {
      if (id === run.current) setFetchError(fetchErrorText(error instanceof Error ? error.message : String(error), checked.url, error instanceof FetchTimeout));
    } finally {
      if (id === run.current) setBusy(false);
    }
  };

  const card = meta ? twitterCard(meta) : null;
  const host = meta ? hostOf(meta.url) : "";
  const values: [string, string][] = meta
    ? (
        [
          ["Title", meta.title],
          ["Description", meta.description],
          ["Image URL", meta.image],
          ["URL", meta.url],
          ["Type", meta.type],
          ["Site Name", meta.siteName],
          ["Twitter Card", meta.twitterCard],
          ["Locale", meta.locale],
        ] as [string, string][]
      ).filter(([, v]) => v !== "")
    : [];

  return (
    <div className="flex flex-col gap-3 pb-4">
      {notice && <Notice text={notice} onDismiss={() => setNotice(null)} />}
      {fetchError && <Notice text={fetchError} onDismiss={clearAll} />}
      <Card
        title="URL"
        bar={<SampleButton samples={busy ? [] : SAMPLES} onLoad={(s) => void check(s.content, true)} />}
        right={
          <ActionButton disabled={!meta && !fetchError && !inputError} onClick={clearAll}>
            Clear
          </ActionButton>
        }
        status={inputError ? <span className="text-destructive-strong">{inputError}</span> : "Enter checks the address"}
      >
        <div className="flex gap-2">
          <TextInput
            aria-label="URL"
            className="flex-1"
            placeholder="example.com or https://example.com/page"
            value={input}
            invalid={!!inputError}
            onValue={(v) => {
              setInput(v);
              setInputError(null);
            }}
            onKeyDown={(e) => e.key === "Enter" && !busy && void check(input, false)}
          />
          <ActionButton primary disabled={busy} onClick={() => void check(input, false)}>
            {busy ? "Checking…" : "Check"}
          </ActionButton>
        </div>
      </Card>
      {meta && !fetchError && (
        <>
          <Card title="Social media previews">
            <div className="grid gap-4 md:grid-cols-2">
              <div data-testid="og-facebook" className="flex flex-col gap-1">
                <span className="text-xs font-semibold">Facebook</span>
                <div className="overflow-hidden rounded-md border border-border">
                  {meta.image && <OutsideImage src={meta.image} className="aspect-[1.91/1] w-full object-cover" />}
                  <div className="bg-muted p-2">
                    <div className="text-xs uppercase text-muted-foreground">{host ? host.toUpperCase() : "Unknown site"}</div>
                    <div className="font-semibold">{meta.title || "No title available"}</div>
                  </div>
                </div>
              </div>
              {card && (
                <div data-testid="og-twitter" data-card={card.type} className="flex flex-col gap-1">
                  <span className="text-xs font-semibold">Twitter / X</span>
                  {card.type === "summary_large_image" ? (
                    <div>
                      <div className="relative aspect-[2/1] overflow-hidden rounded-xl border border-border bg-muted">
                        {card.image ? (
                          <OutsideImage src={card.image} className="h-full w-full object-cover" />
                        ) : (
                          <div className="flex h-full items-center justify-center text-xs text-muted-foreground">No image available</div>
                        )}
                        <span className="absolute bottom-2 left-2 rounded bg-black/70 px-1.5 text-xs text-white">{card.title || "No title available"}</span>
                      </div>
                      <div className="text-xs text-muted-foreground">From {host}</div>
                    </div>
                  ) : (
                    <div className="flex overflow-hidden rounded-xl border border-border">
                      <div className="flex h-24 w-24 shrink-0 items-center justify-center bg-muted">
                        {card.image && <OutsideImage src={card.image} className="h-full w-full object-cover" />}
                      </div>
                      <div className="min-w-0 p-2 text-xs">
                        <div className="text-muted-foreground">{host}</div>
                        <div className="font-semibold">{card.title}</div>
                        <div className="line-clamp-2 text-muted-foreground">{card.description}</div>
                      </div>
                    </div>
                  )}
                </div>
              )}
            </div>
          </Card>
          <Card title="Open Graph Meta Data">
            <dl data-testid="og-values" className="grid grid-cols-[auto_1fr_auto] items-start gap-x-3 gap-y-1">
              {values.map(([label, value]) => (
                <div key={label} className="contents">
                  <dt className="text-muted-foreground">{label}</dt>
                  <dd className="select-text break-all">{value}</dd>
                  <CopyButton text={value} />
                </div>
              ))}
            </dl>
            {meta.image && (
              <div className="mt-3 grid gap-3 md:grid-cols-2">
                <div>
                  <div className="text-xs font-semibold">Image Preview</div>
                  <OutsideImage src={meta.image} fallback={NOT_FOUND_IMAGE} className="max-h-64 rounded border border-border" />
                </div>
                <div className="text-xs">
                  <div className="font-semibold">OG Image Best Practices</div>
                  <ul className="list-disc pl-4">
                    <li>Recommended size: 1200 x 630 pixels (1.91:1 ratio)</li>
                    <li>File size: Under 300KB for best performance</li>
                    <li>Format: JPG for photos, PNG for graphics with text</li>
                    <li>Text: Keep text large and centered for cropping</li>
                    <li>Brand consistency: Include logo and brand colors</li>
                    <li>Testing: Always test across different platforms</li>
                  </ul>
                </div>
              </div>
            )}
          </Card>
          <div className="grid gap-3 md:grid-cols-2">
            <TagBlock
              title="Twitter Cards"
              lines={twitterLines(meta)}
              docs="https://developer.x.com/en/docs/x-for-websites/cards/overview/markup"
              help={
                <ul className="list-disc pl-4">
                  <li>summary: default card</li>
                  <li>summary_large_image: large image card</li>
                  <li>app: app card</li>
                  <li>player: player card</li>
                  <li>Required: twitter:card</li>
                  <li>Optional: twitter:title, twitter:description, twitter:image, twitter:site, twitter:creator</li>
                </ul>
              }
            />
            <TagBlock
              title="Open Graph Tags"
              lines={ogLines(meta)}
              docs="https://ogp.me/"
              help={
                <ul className="list-disc pl-4">
                  <li>Required: og:title, og:type, og:image, og:url</li>
                  <li>Optional: og:description, og:site_name, og:locale</li>
                </ul>
              }
            />
          </div>
        </>
      )}
    </div>
  );
}
