// The QR reader page: the text of a QR code in a picked or pasted image.
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { clipboard, errorText, opener } from "../../bridge";
import { HistoryMenu } from "../../formatters/frame/HistoryMenu";
import { modKey } from "../../common/platform";
import { openTool } from "../../common/openTool";
import type { ToolPageProps } from "../../common/toolPage";
import { textHistory } from "../../state/textHistory";
import type { HistorySource } from "../../state/useInputHistory";
import { Callout, Panel, SamplesMenu, SmallButton } from "../shared/fmt/fmtPanels";
import { ImageFileButton } from "../shared/qr/qrImageInput";
import { classifyQrText, imageFromTransfer, isSensitiveQrText, KIND_LABELS, readQrImage, type QrContent } from "../shared/qr/qrImageReader";
import { dataUrlBytes, DEFAULT_OPTIONS, renderPngDataUrl, SITE_LINK, wifiPayload } from "../shared/qr/qrRender";

const HISTORY_KEY = "read";
const history = textHistory("qr-reader-history", 100_000, 50);

const SAMPLES = [
  {
    name: "2FA setup code",
    badge: "TOTP",
    note: "What a site shows when you turn on two-factor sign-in: reads as an otpauth:// link, then Open in TOTP",
    text: "otpauth://totp/Fennowick:ada@example.com?secret=QKR7TWZ2NHLB5VCX&issuer=Fennowick&algorithm=SHA1&digits=6&period=30",
  },
  {
    name: "Wi-Fi network",
    badge: "Wi-Fi",
    note: "A guest network card: the network name and security (the password is in the code, not shown)",
    text: wifiPayload({ ssid: "Guest Lounge", security: "WPA", password: "harbor-lamp7", hidden: false }),
  },
  { name: "Link", badge: "URL", note: "A link, as on a poster or a slide", text: SITE_LINK },
];

type Outcome = { state: "idle" } | { state: "reading" } | { state: "none" } | { state: "error"; message: string } | { state: "found"; content: QrContent };

function Row({ label, children, hint }: { label: string; children: ReactNode; hint?: string }) {
  return (
    <div className="contents">
      <dt className="font-medium text-muted-foreground">{label}</dt>
      <dd className="min-w-0 break-words select-text">
        {children}
        {hint && <div className="text-muted-foreground">{hint}</div>}
      </dd>
    </div>
  );
}

export default function QrReaderPage(_props: ToolPageProps) {
  const [preview, setPreview] = useState<string | null>(null);
  const [imageName, setImageName] = useState("");
  const [outcome, setOutcome] = useState<Outcome>({ state: "idle" });
  const [dragging, setDragging] = useState(false);
  const previewRef = useRef<string | null>(null);
  const runId = useRef(0);

  const showPreview = (url: string | null) => {
    if (previewRef.current) URL.revokeObjectURL(previewRef.current);
    previewRef.current = url;
    setPreview(url);
  };
  useEffect(
    () => () => {
      if (previewRef.current) URL.revokeObjectURL(previewRef.current);
    },
    [],
  );

  const read = async (image: Blob, name: string) => {
    const id = ++runId.current;
    showPreview(URL.createObjectURL(image));
    setImageName(name);
    setOutcome({ state: "reading" });
    try {
      const text = await readQrImage(image);
      if (id !== runId.current) return;
      if (text === null) {
        setOutcome({ state: "none" });
        return;
      }
      const content = classifyQrText(text);
      setOutcome({ state: "found", content });
      // Texts that hold a secret stay out of the history.
      if (!isSensitiveQrText(text)) void history.save(HISTORY_KEY, text, `${KIND_LABELS[content.kind]} · ${name}`).catch(() => undefined);
    } catch (error) {
      if (id === runId.current) setOutcome({ state: "error", message: `The image could not be read: ${errorText(error)}` });
    }
  };

  const readRef = useRef(read);
  readRef.current = read;
  useEffect(() => {
    const onPaste = (e: ClipboardEvent) => {
      const image = imageFromTransfer(e.clipboardData);
      if (!image) return;
      e.preventDefault();
      void readRef.current(image, "Pasted image");
    };
    document.addEventListener("paste", onPaste);
    return () => document.removeEventListener("paste", onPaste);
  }, []);

  const clear = () => {
    runId.current++;
    showPreview(null);
    setImageName("");
    setOutcome({ state: "idle" });
  };

  const source = useMemo<HistorySource>(
    () => ({
      list: () => history.list(HISTORY_KEY),
      remove: (v) => history.remove(HISTORY_KEY, v),
      clear: () => history.clear(HISTORY_KEY),
      maxChars: history.maxChars,
      maxEntries: history.maxEntries,
    }),
    [],
  );

  const content = outcome.state === "found" ? outcome.content : null;

  return (
    <div className="grid gap-3 pb-4 lg:grid-cols-2">
      <Panel
        title="Image"
        right={
          <>
            <SamplesMenu
              samples={SAMPLES}
              onChoose={(s) =>
                void renderPngDataUrl(s.text, DEFAULT_OPTIONS).then((url) =>
                  read(new Blob([dataUrlBytes(url) as BlobPart], { type: "image/png" }), `Sample: ${s.name}`),
                )
              }
            />
            <ImageFileButton title="Open an image" inputLabel="Open image" onFile={(file) => void read(file, file.name)}>
              Open image
            </ImageFileButton>
            <SmallButton title="Clear" disabled={preview === null} onClick={clear}>
              Clear
            </SmallButton>
          </>
        }
      >
        <div
          data-testid="qr-drop-zone"
          className={`m-2 flex min-h-64 flex-1 flex-col items-center justify-center gap-2 rounded-md border-2 border-dashed p-4 text-center text-xs ${dragging ? "border-brand-teal bg-brand-teal/10" : "border-border"}`}
          onDragOver={(e) => {
            e.preventDefault();
            setDragging(true);
          }}
          onDragLeave={() => setDragging(false)}
          onDrop={(e) => {
            e.preventDefault();
            setDragging(false);
            const image = imageFromTransfer(e.dataTransfer);
            if (image) void read(image, image.name || "Dropped image");
          }}
        >
          {preview ? (
            <>
              <img src={preview} alt={imageName} className="max-h-80 max-w-full object-contain" />
              <span className="text-muted-foreground">{imageName}</span>
            </>
          ) : (
            <>
              <p>Drop an image here, paste a screenshot with {modKey("V")}, or use Open image.</p>
              <p className="text-muted-foreground">No code at hand? Try Sample.</p>
            </>
          )}
        </div>
        <div className="border-t border-border px-2 py-1 text-xs text-muted-foreground">
          {outcome.state === "reading" ? "Reading…" : "Read on this computer; nothing is uploaded"}
        </div>
      </Panel>

      <Panel
        title="Decoded"
        right={
          <HistoryMenu
            source={source}
            onRestore={(v) =>
              void history.load(v).then((text) => {
                if (text === null) return;
                runId.current++;
                showPreview(null);
                setImageName(`From History: ${v.name}`);
                setOutcome({ state: "found", content: classifyQrText(text) });
              })
            }
          />
        }
      >
        <p className="px-2 pt-1 text-[0.6875rem] text-muted-foreground">What was read, on this computer. 2FA setups are not kept: they hold a secret.</p>
        {outcome.state === "none" && (
          <Callout title="No QR code found">
            {
              "No QR code was found in this image.\nCrop the screenshot closer to the code, with its white border.\nUse a sharper image: a photo at an angle or blurred may not read."
            }
          </Callout>
        )}
        {outcome.state === "error" && <Callout title="The image could not be read">{outcome.message}</Callout>}
        {content ? (
          <div data-testid="qr-decoded" className="flex flex-col gap-2 p-2 text-xs">
            <div className="font-semibold">Found a QR code</div>
            <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1">
              <Row label="Type">{KIND_LABELS[content.kind]}</Row>
              {content.kind === "otpauth" && (
                <>
                  <Row label="Issuer">{content.issuer ?? ""}</Row>
                  <Row label="Account">{content.account ?? ""}</Row>
                </>
              )}
              {content.kind === "wifi" && (
                <>
                  <Row label="Network (SSID)">{content.ssid}</Row>
                  <Row label="Security" hint={content.hasPassword ? "The password is in the code (see Content)" : undefined}>
                    {content.security === "nopass" ? "None" : content.security}
                  </Row>
                  {content.hidden && <Row label="Hidden">Yes</Row>}
                </>
              )}
              <Row label="Content" hint={content.kind === "otpauth" ? "Holds the 2FA secret: it is not saved here" : undefined}>
                <pre data-testid="qr-decoded-text" className="whitespace-pre-wrap break-all font-mono">
                  {content.text}
                </pre>
              </Row>
            </dl>
            <div className="flex flex-wrap gap-1">
              {content.kind === "otpauth" && (
                <SmallButton
                  title="Show the current code in TOTP, where it can be saved encrypted"
                  onClick={() => openTool({ tool: "totp-generator", text: content.text })}
                >
                  Open in TOTP
                </SmallButton>
              )}
              {content.kind === "url" && (
                <SmallButton title="Open in the browser" onClick={() => void opener.openUrl(content.text).catch(() => undefined)}>
                  Open link
                </SmallButton>
              )}
              <SmallButton
                title="Put this text in Generate, to change it and make a new code"
                onClick={() => openTool({ tool: "qr-code", text: content.text })}
              >
                Edit in Generate
              </SmallButton>
              <SmallButton title="Copy the content" onClick={() => void clipboard.writeText(content.text).catch(() => undefined)}>
                Copy
              </SmallButton>
            </div>
          </div>
        ) : (
          outcome.state === "idle" && (
            <ul className="flex list-disc flex-col gap-1 p-2 pl-6 text-xs text-muted-foreground">
              <li>2FA setup (otpauth://): Open in TOTP shows the current code; save it there, encrypted.</li>
              <li>Wi-Fi: the network name and security.</li>
              <li>Link: Open link in the browser.</li>
              <li>Anything else: the text, to copy or to edit in Generate.</li>
            </ul>
          )
        )}
        <div className="mt-auto border-t border-border px-2 py-1 text-xs text-muted-foreground">{content ? imageName : "Nothing read yet"}</div>
      </Panel>
    </div>
  );
}
