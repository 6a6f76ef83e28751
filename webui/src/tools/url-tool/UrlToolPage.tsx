// The URL page: a text in five encodings and decodings, and a URL's parts and query parameters (logic in urlTool.ts).
import { useMemo, useState } from "react";
import { useOpenToolText } from "../../common/openTool";
import type { ToolPageProps } from "../../common/toolPage";
import { CredentialNotice } from "../shared/credential/credentialNotice";
import { urlHoldsCredential } from "../shared/credential/credentialSniff";
import { PlainTextArea, SamplesAndClear, ValueRow } from "../shared/codec/encoderRows";
import { CopyButton } from "../../common/CopyButton";
import { CodeField, Panel, SmallButton } from "../shared/fmt/fmtPanels";
import { useOffThread } from "../shared/page/offThread";
import { useGuardedState } from "../shared/page/useGuardedState";
import { URL_SAMPLES, paramCount, parseUrl, queryParams, rebuildUrl, urlOutcome, urlParts, type Param } from "./urlTool";

const TOOL = "url-tool";
/** Inputs up to this length are worked out on the page's thread, well within a frame. */
const ON_PAGE = 20_000;
const NOTHING = urlOutcome("");

export default function UrlToolPage(_props: ToolPageProps) {
  const [keep, setKeep] = useState(false);
  const [input, setStoredInput, loaded, sensitive] = useGuardedState<string>("input", URL_SAMPLES[0].url, TOOL, urlHoldsCredential, keep);
  const [edited, setEdited] = useState<Param[] | null>(null);

  // Any new input throws the parameter edits away.
  const setInput = (text: string) => {
    setEdited(null);
    setStoredInput(text);
  };
  useOpenToolText(TOOL, loaded, (text) => setInput(text.trim()));

  const url = useMemo(() => parseUrl(input), [input]);
  const { answer, pending } = useOffThread(
    input,
    input,
    input.length <= ON_PAGE,
    urlOutcome,
    () => new Worker(new URL("./url-tool.worker.ts", import.meta.url), { type: "module", name: "url-tool.worker" }),
    NOTHING,
  );
  const params = edited ?? (url ? queryParams(url) : []);
  const rebuilt = url && edited ? rebuildUrl(url, edited) : null;
  const edit = (change: (list: Param[]) => Param[]) => setEdited(change(params.map(([n, v]) => [n, v])));

  return (
    <div className="grid gap-3 pb-4 lg:grid-cols-2">
      <div className="flex flex-col gap-3">
        <Panel
          title="Input"
          right={
            <SamplesAndClear
              samples={URL_SAMPLES}
              onChoose={(s) => setInput(s.url)}
              clearTitle="Clear the input"
              canClear={input !== ""}
              onClear={() => setInput("")}
            />
          }
        >
          {sensitive && <CredentialNotice keep={keep} onKeep={setKeep} />}
          <PlainTextArea label="Input" value={input} onValue={setInput} placeholder="A URL, or any text to encode or decode" rows={4} />
          <div data-testid="url-status" className="border-t border-border px-2 py-1 text-xs text-muted-foreground">
            {pending ? "Working…" : answer.status}
          </div>
        </Panel>
        <Panel title="Encode / Decode">
          {answer.rows.map((r) => (
            <ValueRow key={r.label} label={r.label} value={r.value} hint={r.hint} hintError={r.failed} />
          ))}
        </Panel>
      </div>
      <div className="flex flex-col gap-3">
        <Panel title="URL parts">
          {url ? (
            urlParts(url).map((r) => <ValueRow key={r.label} label={r.label} value={r.value} hint={r.hint} />)
          ) : (
            <p className="p-3 text-xs text-muted-foreground">Not a URL with a scheme (https://…), so there are no parts to show. Encoding still works.</p>
          )}
        </Panel>
        {url && (
          <Panel
            title="Query parameters"
            right={
              <SmallButton title="Add a query parameter" onClick={() => edit((list) => [...list, ["", ""]])}>
                Add parameter
              </SmallButton>
            }
          >
            <div className="flex flex-col gap-1 p-2">
              {params.map(([name, value], i) => (
                <div key={i} data-param={i} className="flex items-center gap-1">
                  <CodeField
                    aria-label={`Parameter ${i + 1} name`}
                    placeholder="name"
                    value={name}
                    onValue={(v) => edit((list) => list.map((p, j) => (j === i ? [v, p[1]] : p)))}
                    className="h-7 w-40 text-xs"
                  />
                  <CodeField
                    aria-label={`Parameter ${i + 1} value`}
                    placeholder="value (decoded)"
                    value={value}
                    onValue={(v) => edit((list) => list.map((p, j) => (j === i ? [p[0], v] : p)))}
                    className="h-7 min-w-0 flex-1 text-xs"
                  />
                  <button
                    type="button"
                    title="Remove parameter"
                    aria-label="Remove parameter"
                    className="h-7 rounded-md px-2 text-xs hover:bg-accent"
                    onClick={() => edit((list) => list.filter((_, j) => j !== i))}
                  >
                    ✕
                  </button>
                </div>
              ))}
            </div>
            <div data-testid="param-status" className="border-t border-border px-2 py-1 text-xs text-muted-foreground">
              {paramCount(params.length)}
            </div>
            {rebuilt !== null && (
              <div className="flex items-start gap-2 border-t border-border p-2">
                <div data-testid="rebuilt-url" className="min-w-0 flex-1 break-all font-mono text-xs select-text">
                  {rebuilt}
                </div>
                <CopyButton text={rebuilt} title="Copy the rebuilt URL" />
                <SmallButton title="Make it the input" onClick={() => setInput(rebuilt)}>
                  Use
                </SmallButton>
              </div>
            )}
          </Panel>
        )}
      </div>
    </div>
  );
}
