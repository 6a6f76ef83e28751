// The TOTP page: one-time codes from a secret, as authenticator apps make them.
import { useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../../bridge";
import { openTool, useOpenToolText } from "../../common/openTool";
import type { ToolPageProps } from "../../common/toolPage";
import { modKey } from "../../common/platform";
import { useEncryptedState, useEncryption } from "../../state/encrypted";
import { Callout, Panel, SamplesMenu, SmallButton, SmallCopyButton } from "../shared/fmt/fmtPanels";
import { ImageFileButton } from "../shared/qr/qrImageInput";
import { imageFromTransfer, readQrImage } from "../shared/qr/qrImageReader";
import {
  buildOtpauth,
  configSummary,
  currentStep,
  displayCode,
  entryName,
  normalizeEntries,
  readSecretField,
  secondsLeft,
  secretFromQrText,
  totpCode,
  withSaved,
  type TotpConfig,
  type TotpEntry,
} from "./totp";
import { LiteralInput, LiteralTextArea } from "../shared/page/literalFields";

const TOOL = "totp-generator";

const SAMPLES = [
  {
    name: "otpauth:// link",
    note: "What a 2FA QR code holds: issuer, account and the secret",
    badge: "URI",
    text: "otpauth://totp/Fennowick:ada@example.com?secret=QKR7TWZ2NHLB5VCX&issuer=Fennowick",
  },
  { name: "Base32 secret", note: 'The key a site shows under its QR code ("can\'t scan? enter this key")', badge: "Secret", text: "QKR7 TWZ2 NHLB 5VCX" },
];

/** The time now, updated on every whole second. */
function useSecondClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout>;
    const schedule = () => {
      timer = setTimeout(
        () => {
          setNow(Date.now());
          schedule();
        },
        1000 - (Date.now() % 1000),
      );
    };
    schedule();
    return () => clearTimeout(timer);
  }, []);
  return now;
}

/** Codes for the given steps of a configuration; results of an older request are dropped. */
function useCodes(config: TotpConfig | null, steps: number[]): string[] | null {
  const [codes, setCodes] = useState<{ key: string; codes: string[] } | null>(null);
  const key = config ? `${JSON.stringify(config)}|${steps.join(",")}` : "";
  const latest = useRef(key);
  latest.current = key;
  useEffect(() => {
    if (!config) return;
    const mine = key;
    void Promise.all(steps.map((s) => totpCode(config, s))).then(
      (out) => latest.current === mine && setCodes({ key: mine, codes: out }),
      () => latest.current === mine && setCodes(null),
    );
    // `key` stands for the configuration and the steps.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return codes && codes.key === key ? codes.codes : null;
}

function SavedRow({ entry, now, onPick, onRemove }: { entry: TotpEntry; now: number; onPick: () => void; onRemove: () => void }) {
  const step = currentStep(now, entry.period);
  const codes = useCodes(entry, [step]);
  const code = codes?.[0] ?? null;
  const who = [entry.issuer, entry.account].filter((x) => x !== "").join(" · ");
  return (
    <li className="flex items-center gap-2 rounded-md border border-border p-1 text-xs">
      <button type="button" className="min-w-0 flex-1 text-left hover:underline" onClick={onPick}>
        <div className="truncate font-medium">{entry.name}</div>
        {who && <div className="truncate text-muted-foreground">{who}</div>}
      </button>
      <span className="font-mono text-sm">{code ? displayCode(code) : "…"}</span>
      <span className="w-8 text-right text-muted-foreground">{secondsLeft(now, entry.period)}s</span>
      {code && <SmallCopyButton text={code} title="Copy the code" />}
      <SmallButton title={`Remove ${entry.name}`} onClick={onRemove}>
        <span aria-label={`Remove ${entry.name}`}>✕</span>
      </SmallButton>
    </li>
  );
}

export default function TotpGeneratorPage(_props: ToolPageProps) {
  const { encryptionKey } = useEncryption();
  const [stored, setStored, , loaded, keyValid] = useEncryptedState<unknown>("entries", [], encryptionKey, { componentName: TOOL });
  const entries = useMemo(() => normalizeEntries(stored), [stored]);
  const setEntries = (change: (list: TotpEntry[]) => TotpEntry[]) => setStored((previous: unknown) => change(normalizeEntries(previous)));
  const [field, setField] = useState("");
  const [saveName, setSaveName] = useState("");
  const [imageError, setImageError] = useState<string | null>(null);
  const [readingImage, setReadingImage] = useState(false);
  const now = useSecondClock();

  useOpenToolText(TOOL, loaded, (text) => {
    setImageError(null);
    setField(text.trim());
  });

  const reading = useMemo(() => readSecretField(field), [field]);
  const config = reading && "config" in reading ? reading.config : null;
  const error = reading && "error" in reading ? reading.error : null;
  const step = config ? currentStep(now, config.period) : 0;
  const codes = useCodes(config, [step - 1, step, step + 1]);
  const link = config ? buildOtpauth(config) : "";
  const left = config ? secondsLeft(now, config.period) : 0;

  const readImage = async (image: Blob) => {
    setReadingImage(true);
    setImageError(null);
    try {
      const found = secretFromQrText(await readQrImage(image));
      if ("link" in found) setField(found.link);
      else setImageError(found.error);
    } catch (e) {
      setImageError(`The image could not be read: ${errorText(e)}`);
    } finally {
      setReadingImage(false);
    }
  };

  const save = () => {
    if (!config) return;
    setEntries((list) => withSaved(list, config, entryName(saveName, config), crypto.randomUUID()));
    setSaveName("");
  };

  return (
    <div className="grid gap-3 pb-4 lg:grid-cols-[minmax(0,3fr)_minmax(0,2fr)]">
      <Panel
        title="Secret"
        right={
          <>
            <SamplesMenu
              samples={SAMPLES}
              onChoose={(s) => {
                setImageError(null);
                setField(s.text);
              }}
            />
            <ImageFileButton
              title="Read the secret from a 2FA QR code image or screenshot"
              inputLabel="QR image"
              disabled={readingImage}
              onFile={(file) => void readImage(file)}
            >
              {readingImage ? <span className="inline-block animate-spin">◌</span> : null} From QR image
            </ImageFileButton>
            {config && (
              <SmallButton
                title="Show this secret as a QR code, to scan into a phone's authenticator app"
                onClick={() => openTool({ tool: "qr-code", text: link })}
              >
                Show QR
              </SmallButton>
            )}
            <SmallButton
              title="Clear"
              disabled={field === "" && imageError === null}
              onClick={() => {
                setField("");
                setImageError(null);
              }}
            >
              Clear
            </SmallButton>
          </>
        }
      >
        <LiteralTextArea
          aria-label="Secret"
          placeholder="Base32 secret (QKR7TWZ2NHLB5VCX), otpauth://totp/…, or paste a QR screenshot"
          value={field}
          autoComplete="off"
          onValue={setField}
          onPaste={(e) => {
            const image = imageFromTransfer(e.clipboardData);
            if (!image) return;
            e.preventDefault();
            void readImage(image);
          }}
          className="h-20 resize-y bg-background p-2 font-mono text-xs"
        />
        <div data-testid="totp-status" className={`border-y border-border px-2 py-1 text-xs ${error ? "text-destructive-strong" : "text-muted-foreground"}`}>
          {error ?? (config ? configSummary(config) : "Base32 secret or otpauth:// URI")}
        </div>
        {imageError && <Callout title="No 2FA secret in that image">{imageError}</Callout>}
        {!config && !error && field.trim() === "" && (
          <div className="flex flex-col gap-1 p-3 text-xs text-muted-foreground">
            <p>Get the current 2FA code for a test or staging account, three ways:</p>
            <ul className="list-disc pl-5">
              <li>From QR image: open a screenshot of the site's 2FA QR code, or paste it in the box with {modKey("V")}.</li>
              <li>The Base32 key a site shows under its QR code ("can't scan?").</li>
              <li>QR Code → Read: read any code; a 2FA one has Open in TOTP.</li>
            </ul>
            <p>Try Sample. Save keeps a secret encrypted with the app's key.</p>
          </div>
        )}
        {config && (
          <div className="flex flex-col gap-3 p-3">
            <div className="flex items-center gap-3">
              <span data-testid="totp-code" className="font-mono text-4xl font-semibold tracking-wider select-text">
                {codes ? displayCode(codes[1]!) : "…"}
              </span>
              {codes && <SmallCopyButton text={codes[1]!} title="Copy the code" />}
            </div>
            <div className="h-1.5 w-full overflow-hidden rounded bg-muted">
              <div className="h-full bg-brand-teal" style={{ width: `${(left / config.period) * 100}%` }} />
            </div>
            <span className="text-xs text-muted-foreground">{left}s left</span>
            <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 text-xs">
              <dt className="text-muted-foreground">Previous</dt>
              <dd className="font-mono">{codes ? displayCode(codes[0]!) : "…"}</dd>
              <dt className="text-muted-foreground">Next</dt>
              <dd className="font-mono">{codes ? displayCode(codes[2]!) : "…"}</dd>
              <dt className="text-muted-foreground">Issuer</dt>
              <dd>{config.issuer}</dd>
              <dt className="text-muted-foreground">Account</dt>
              <dd>{config.account}</dd>
              <dt className="text-muted-foreground">Algorithm</dt>
              <dd>{`${config.algorithm}, ${config.digits} digits, ${config.period}s`}</dd>
              <dt className="text-muted-foreground">otpauth URI</dt>
              <dd className="break-all font-mono select-text">{link}</dd>
            </dl>
            <div className="flex items-center gap-2">
              <LiteralInput
                aria-label="Name to save under"
                placeholder="Name to save under (optional)"
                value={saveName}
                onValue={setSaveName}
                className="h-8 min-w-0 flex-1 rounded-md border border-border bg-background px-2 text-xs"
              />
              <SmallButton title="Save, encrypted with the app's key" disabled={!keyValid} onClick={save}>
                Save (encrypted)
              </SmallButton>
            </div>
          </div>
        )}
      </Panel>

      <Panel title={`Saved (${entries.length})`}>
        <div className="px-2 py-1 text-xs text-muted-foreground">
          {entries.length ? "Pick one to load it into Secret" : "Saved secrets show here with their current code"}
        </div>
        {entries.length === 0 ? (
          <p className="p-3 text-xs text-muted-foreground">Nothing saved yet.</p>
        ) : (
          <ul data-testid="totp-saved" className="flex flex-col gap-1 p-2">
            {entries.map((e) => (
              <SavedRow
                key={e.id}
                entry={e}
                now={now}
                onPick={() => {
                  setImageError(null);
                  setField(buildOtpauth(e));
                }}
                onRemove={() => setEntries((list) => list.filter((x) => x.id !== e.id))}
              />
            ))}
          </ul>
        )}
        <div className="mt-auto border-t border-border px-2 py-1 text-xs text-muted-foreground">Encrypted with the app's key; never leaves this machine</div>
      </Panel>
    </div>
  );
}
