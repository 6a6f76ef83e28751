// The QR code maker page: text, links or Wi-Fi details as a QR code to copy or save.
import { useEffect, useRef, useState } from "react";
import { clipboard, dialog, errorText, fs } from "../../bridge";
import { HistoryMenu } from "../../formatters/frame/HistoryMenu";
import { useOpenToolText } from "../../common/openTool";
import type { ToolPageProps } from "../../common/toolPage";
import { useInputHistory } from "../../state/useInputHistory";
import { usePersistentState } from "../../state/usePersistentState";
import { Callout, Panel, SamplesMenu, SmallButton } from "../shared/fmt/fmtPanels";
import { isSensitiveQrText } from "../shared/qr/qrImageReader";
import { contrastWarning, defaultQrFileName, isDefaultOptions, LEVELS, noteBlock, PRESETS, statusText, TEXT_SAMPLES, WIFI_SAMPLES } from "./qr";
import {
  dataUrlBytes,
  DEFAULT_OPTIONS,
  renderPngDataUrl,
  renderSvg,
  SITE_LINK,
  wifiPayload,
  type Level,
  type RenderOptions,
  type Security,
} from "../shared/qr/qrRender";
import { LiteralInput, LiteralTextArea } from "../shared/page/literalFields";
import { Segmented } from "../../common/segmented";
import { HelpPopover } from "../shared/page/toolCards";
import { pngToRgba, useFlash } from "./qrPageParts";

const TOOL = "qr-code";

// A text that holds a secret (a 2FA link, a Wi-Fi password) lives here for
// the run only: never in web storage, never in the history.
const memory: { text: string | null } = { text: null };

const MODES = [
  { value: "text", label: "Text / URL" },
  { value: "wifi", label: "Wi-Fi" },
] as const;

export default function QrCodePage(_props: ToolPageProps) {
  const [storedMode, setMode, , modeLoaded] = usePersistentState<string>("mode", "text", TOOL);
  const mode = storedMode === "wifi" ? "wifi" : "text";
  const [storedText, setStoredText, , textLoaded] = usePersistentState("text", SITE_LINK, TOOL);
  const [secretText, setSecretText] = useState<string | null>(memory.text);
  const [ssid, setSsid] = usePersistentState("ssid", "", TOOL);
  const [storedSecurity, setSecurity] = usePersistentState<string>("security", "WPA", TOOL);
  const security: Security = storedSecurity === "WEP" || storedSecurity === "nopass" ? storedSecurity : "WPA";
  const [hidden, setHidden] = usePersistentState("hidden", false, TOOL);
  const [password, setPassword] = useState("");
  const [storedLevel, setLevel] = usePersistentState<string>("level", "M", TOOL);
  const level: Level = LEVELS.some((l) => l.level === storedLevel) ? (storedLevel as Level) : "M";
  const [size, setSize] = usePersistentState("size", 320, TOOL);
  const [margin, setMargin] = usePersistentState("margin", 2, TOOL);
  const [dark, setDark] = usePersistentState("dark", "#000000", TOOL);
  const [light, setLight] = usePersistentState("light", "#ffffff", TOOL);
  const [svg, setSvg] = useState<string | null>(null);
  const [renderError, setRenderError] = useState<string | null>(null);
  const [result, setResult] = useState("");
  const [copiedImage, flashImage] = useFlash(1800);
  const [copiedNote, flashNote] = useFlash(1800);

  const text = secretText ?? storedText;
  const setText = (next: string) => {
    if (isSensitiveQrText(next)) {
      memory.text = next;
      setSecretText(next);
      setStoredText("");
    } else {
      memory.text = null;
      setSecretText(null);
      setStoredText(next);
    }
  };
  const content = mode === "text" ? text : wifiPayload({ ssid, security, password, hidden });
  const options: RenderOptions = { level, size, margin, dark, light };
  // The history sees only texts it may keep.
  const historyText = mode === "text" && !isSensitiveQrText(text) ? text : "";
  const history = useInputHistory(TOOL, historyText, setText);
  const replace = (next: string, label: string) => void history.replace(next, label);

  useOpenToolText(TOOL, modeLoaded && textLoaded, (handed) => {
    setMode("text");
    replace(handed, "Opened");
  });

  const run = useRef(0);
  useEffect(() => {
    const id = ++run.current;
    if (content === "") {
      setSvg(null);
      setRenderError(null);
      return;
    }
    renderSvg(content, { level, size, margin, dark, light }).then(
      (out) => {
        if (id !== run.current) return;
        setSvg(out);
        setRenderError(null);
      },
      (error: unknown) => {
        if (id !== run.current) return;
        setSvg(null);
        setRenderError(errorText(error));
      },
    );
  }, [content, level, size, margin, dark, light]);

  const save = async (ext: "png" | "svg") => {
    try {
      const path = await dialog.save({ defaultPath: defaultQrFileName(ext), filters: [{ name: ext.toUpperCase(), extensions: [ext] }] });
      if (!path) return;
      if (ext === "png") await fs.writeFile(path, dataUrlBytes(await renderPngDataUrl(content, options)));
      else await fs.writeTextFile(path, await renderSvg(content, options));
      setResult(`Saved ${path}`);
      void history.keep().catch(() => undefined);
    } catch (error) {
      setResult(errorText(error));
    }
  };

  const copyImage = async () => {
    try {
      const url = await renderPngDataUrl(content, options);
      try {
        const blob = new Blob([dataUrlBytes(url) as BlobPart], { type: "image/png" });
        await navigator.clipboard.write([new ClipboardItem({ "image/png": blob })]);
      } catch {
        await clipboard.writeImage(await pngToRgba(url));
      }
      flashImage("Copied");
      void history.keep().catch(() => undefined);
    } catch (error) {
      setResult(`Image not copied: ${errorText(error)}`);
    }
  };

  const copyNote = () =>
    void clipboard.writeText(noteBlock(content, options)).then(
      () => flashNote("Copied: paste in a note"),
      (error: unknown) => setResult(`Not copied: ${errorText(error)}`),
    );

  const warning = contrastWarning(dark, light);
  const noCode = svg === null;

  return (
    <div className="grid gap-3 pb-4 lg:grid-cols-[minmax(0,1fr)_minmax(0,1fr)]">
      <div className="flex flex-col gap-3">
        <Panel
          title="Content"
          right={
            <>
              {mode === "text" ? (
                <>
                  <SamplesMenu samples={TEXT_SAMPLES} onChoose={(s) => replace(s.text, `Sample: ${s.name}`)} />
                  <HistoryMenu
                    source={{
                      ...history.source,
                      clear: async () => {
                        await history.source.clear();
                        setText("");
                      },
                    }}
                    onRestore={(v) => void history.load(v).then((t) => t !== null && replace(t, "Restored"))}
                  />
                </>
              ) : (
                <>
                  <SamplesMenu
                    samples={WIFI_SAMPLES}
                    onChoose={(s) => {
                      setSsid(s.ssid);
                      setSecurity(s.security);
                      setPassword(s.password);
                      setHidden(s.hidden);
                    }}
                  />
                  <SmallButton
                    title="Clear the Wi-Fi form"
                    disabled={ssid === "" && password === ""}
                    onClick={() => {
                      setSsid("");
                      setPassword("");
                      setHidden(false);
                    }}
                  >
                    Clear
                  </SmallButton>
                </>
              )}
            </>
          }
        >
          <div className="flex items-center gap-2 border-b border-border p-2 text-xs">
            <span>What to encode</span>
            <Segmented tabs compact label="What to encode" value={mode} options={MODES} onChange={setMode} />
          </div>
          {mode === "text" ? (
            <LiteralTextArea
              aria-label="Text to encode"
              placeholder="A link, text, a vCard, an otpauth:// link…"
              value={text}
              onValue={setText}
              className="h-48 resize-y bg-background p-2 font-mono text-xs"
            />
          ) : (
            <div className="grid grid-cols-[auto_1fr] items-center gap-2 p-2 text-xs">
              <label htmlFor="qr-ssid">Network name (SSID)</label>
              <LiteralInput id="qr-ssid" value={ssid} onValue={setSsid} className="h-8 rounded-md border border-border bg-background px-2" />
              <label htmlFor="qr-security">Security</label>
              <select
                id="qr-security"
                value={security}
                onChange={(e) => setSecurity(e.target.value)}
                className="h-8 rounded-md border border-border bg-background px-1"
              >
                <option value="WPA">WPA / WPA2 / WPA3</option>
                <option value="WEP">WEP</option>
                <option value="nopass">None</option>
              </select>
              <label htmlFor="qr-password">Password (not saved)</label>
              <input
                id="qr-password"
                type="password"
                autoComplete="off"
                value={password}
                disabled={security === "nopass"}
                onChange={(e) => setPassword(e.target.value)}
                className="h-8 rounded-md border border-border bg-background px-2 disabled:opacity-50"
              />
              <span />
              <label className="flex items-center gap-2">
                <input type="checkbox" checked={hidden} onChange={(e) => setHidden(e.target.checked)} /> Hidden network
              </label>
            </div>
          )}
          <div data-testid="qr-content-status" className="border-t border-border px-2 py-1 text-xs text-muted-foreground">
            {statusText(content, mode)}
          </div>
        </Panel>

        <Panel title="Options">
          <div className="flex flex-col gap-3 p-2 text-xs">
            <div className="flex flex-col gap-1">
              <div className="flex items-center gap-1">
                <span className="font-medium">Error correction</span>
                <HelpPopover label="About error correction">
                  <div className="flex flex-col gap-1">
                    <p>A QR code repeats part of its data, so it still reads when some of it is dirty, torn or covered.</p>
                    <p>L: 7%</p>
                    <p>M: 15% (the usual)</p>
                    <p>Q: 25% (printed things that get scuffed)</p>
                    <p>H: 30% (a logo placed over the middle)</p>
                    <p>Higher levels need more squares: the same text makes a denser code, harder to read when small.</p>
                  </div>
                </HelpPopover>
              </div>
              <div className="flex gap-1">
                {LEVELS.map((l) => (
                  <SmallButton key={l.level} title={l.title} pressed={level === l.level} onClick={() => setLevel(l.level)}>
                    {l.level}
                  </SmallButton>
                ))}
              </div>
            </div>
            <label className="flex flex-col gap-1">
              <span className="font-medium">Size: {size} px</span>
              <input type="range" min={128} max={1024} step={32} value={size} onChange={(e) => setSize(Number(e.target.value))} />
            </label>
            <div className="flex flex-col gap-1">
              <div className="flex items-center gap-1">
                <span className="font-medium">Quiet zone: {margin} modules</span>
                <HelpPopover label="About the quiet zone">
                  <div className="flex flex-col gap-1">
                    <p>The empty border around the code. Scanners look for it to find where the code starts.</p>
                    <p>It is counted in modules: one module is one small square of the code.</p>
                    <p>
                      The standard asks for 4. 2 is fine on a screen or a plain background; use 4 when printing next to text or pictures, 0 only when there is
                      white space around it anyway.
                    </p>
                  </div>
                </HelpPopover>
              </div>
              <input type="range" aria-label="Quiet zone" min={0} max={8} step={1} value={margin} onChange={(e) => setMargin(Number(e.target.value))} />
            </div>
            <div className="flex flex-col gap-1">
              <span className="font-medium">Colors</span>
              <div className="flex flex-wrap gap-1">
                {PRESETS.map((p) => {
                  const on = dark.toLowerCase() === p.dark && light.toLowerCase() === p.light;
                  return (
                    <button
                      key={p.name}
                      type="button"
                      title={p.name}
                      aria-label={p.name}
                      aria-pressed={on}
                      className={`h-7 w-7 rounded-md border ${on ? "border-brand-teal ring-2 ring-brand-teal" : "border-border"}`}
                      style={{ background: `linear-gradient(135deg, ${p.dark} 50%, ${p.light} 50%)` }}
                      onClick={() => {
                        setDark(p.dark);
                        setLight(p.light);
                      }}
                    />
                  );
                })}
              </div>
              <div className="flex gap-3">
                <label className="flex items-center gap-1">
                  Code <input type="color" value={dark} onChange={(e) => setDark(e.target.value)} />
                </label>
                <label className="flex items-center gap-1">
                  Background <input type="color" value={light} onChange={(e) => setLight(e.target.value)} />
                </label>
              </div>
              {warning && (
                <p data-testid="qr-contrast-warning" className="rounded-md bg-amber-500/15 p-1 text-amber-800 dark:text-amber-200">
                  {warning}
                </p>
              )}
            </div>
            <div>
              <SmallButton
                title="Back to M, 320 px, quiet zone 2, black on white"
                disabled={isDefaultOptions(options)}
                onClick={() => {
                  setLevel(DEFAULT_OPTIONS.level);
                  setSize(DEFAULT_OPTIONS.size);
                  setMargin(DEFAULT_OPTIONS.margin);
                  setDark(DEFAULT_OPTIONS.dark);
                  setLight(DEFAULT_OPTIONS.light);
                }}
              >
                Reset
              </SmallButton>
            </div>
          </div>
        </Panel>
      </div>

      <Panel
        title="Preview"
        right={
          <>
            <SmallButton title="Save as PNG" disabled={noCode} onClick={() => void save("png")}>
              PNG
            </SmallButton>
            <SmallButton title="Save as SVG" disabled={noCode} onClick={() => void save("svg")}>
              SVG
            </SmallButton>
            <SmallButton title="Copy the PNG to the clipboard" disabled={noCode} onClick={() => void copyImage()}>
              {copiedImage ?? "Copy image"}
            </SmallButton>
            <SmallButton
              title="Copy the code as a qr block with these colors, level and quiet zone: pasted into a note, Da Zadoz draws it as this code while the text stays editable"
              disabled={content === ""}
              onClick={copyNote}
            >
              {copiedNote ?? "Copy for Da Zadoz"}
            </SmallButton>
          </>
        }
      >
        {renderError && <Callout title="Can't make the code">{renderError}</Callout>}
        <div className="flex min-h-64 flex-1 items-center justify-center overflow-auto p-4">
          {svg ? (
            <img data-testid="qr-preview" alt="QR code" width={size} height={size} src={`data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`} />
          ) : (
            !renderError && (
              <p className="text-sm text-muted-foreground">{mode === "wifi" ? "Enter the network name, or try Sample." : "Enter some text, or try Sample."}</p>
            )
          )}
        </div>
        <div className="border-t border-border px-2 py-1 text-xs text-muted-foreground">
          {size} px · quiet zone {margin} · level {level}
          {result && <span data-testid="qr-result"> · {result}</span>}
        </div>
      </Panel>
    </div>
  );
}
