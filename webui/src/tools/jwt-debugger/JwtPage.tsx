import { useEffect, useMemo, useState, type ReactNode } from "react";
import { openTool, useOpenToolText } from "../../common/openTool";
import type { ToolPageProps } from "../../common/toolPage";
import { usePersistentState } from "../../state/usePersistentState";
import { Panel, SmallButton, SmallCopyButton } from "../shared/fmt/fmtPanels";
import { useLatestRun } from "../shared/fmt/fmtLatestRun";
import {
  algorithmNote,
  ALGORITHMS,
  checkKey,
  claimValue,
  decodeJwt,
  defaultHeaderText,
  defaultPayloadText,
  familyOf,
  formatClaimDate,
  generateKey,
  headerWithAlgorithm,
  isAlgorithm,
  member,
  signatureKey,
  nowSeconds,
  payloadWithClaim,
  pretty,
  SAMPLE_NAME,
  signJwt,
  tokenStatus,
  verifyJwt,
  type Algorithm,
} from "./jwt";
import { localDate, localTime, withLocalDate, withLocalTime } from "./claimTime";
import { setMemoryValue, useMemoryValue } from "./memoryValues";
import { ActionIcon } from "../../common/ToolIcon";

// Persisted values of both modes share the decode tool's prefix.
const SCOPE = "jwt-debugger";
const DECODE_SAMPLE_SECRET = "quiet-harbor-lantern-meadow-river-gold";
const ENCODE_SAMPLE_SECRET = "zrXf0sZwhSgk7YCahxBf/ZmKzGnphCdotpgtBK5zMGA=";

// The verification result is cleared by the encode page's Test in Decode.
let clearVerification: (() => void) | null = null;

function ErrorNotice({ text, onDismiss }: { text: string; onDismiss: () => void }) {
  return (
    <div role="alert" className="flex items-start gap-2 rounded-md border border-destructive/50 bg-destructive/10 p-2 text-xs">
      <span data-testid="jwt-error" className="min-w-0 flex-1 whitespace-pre-wrap text-destructive-strong">
        {text}
      </span>
      <SmallCopyButton text={text} title="Copy the message" />
      <SmallButton title="Dismiss" onClick={onDismiss}>
        ✕
      </SmallButton>
    </div>
  );
}

const errorMessage = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : fallback);

function Status({ children }: { children: ReactNode }) {
  return <div className="border-t border-border px-2 py-1 text-xs text-muted-foreground">{children}</div>;
}

const fieldProps = { spellCheck: false, autoCorrect: "off", autoCapitalize: "off", autoComplete: "off" } as const;

// ---- decode -----------------------------------------------------------------------------

function PayloadView({ payload }: { payload: unknown }) {
  const now = nowSeconds();
  const iat = member(payload, "iat");
  const exp = member(payload, "exp");
  return (
    <pre data-testid="jwt-payload" className="whitespace-pre-wrap break-all p-2 font-mono text-xs select-text">
      {pretty(payload)
        .split("\n")
        .map((line, i) => {
          let tip: string | null = null;
          if (typeof iat === "number" && line.includes('"iat"')) tip = `Issued At (iat)\n${formatClaimDate(iat)}`;
          if (typeof exp === "number" && line.includes('"exp"'))
            tip = `Expiration Time (exp)\n${formatClaimDate(exp)}${exp < now ? "\n⚠️ Token has expired" : ""}`;
          return (
            <span key={i}>
              {line}
              {tip && (
                <span title={tip} aria-label={tip} className="ml-1 inline-flex cursor-help text-muted-foreground">
                  <ActionIcon name="info" />
                </span>
              )}
              {"\n"}
            </span>
          );
        })}
    </pre>
  );
}

function DecodePage() {
  const [token, setToken] = useMemoryValue("token");
  const [key, setKey] = useMemoryValue("verifyKey");
  const [error, setError] = useState<string | null>(null);
  const [verified, setVerified] = useState<boolean | null>(null);
  const [noticeShown, setNoticeShown] = useState(true);

  useOpenToolText(SCOPE, true, (text) => setToken(text.trim()));
  useEffect(() => {
    clearVerification = () => setVerified(null);
    return () => {
      clearVerification = null;
    };
  }, []);

  const result = useMemo(() => decodeJwt(token), [token]);
  const decoded = result && "decoded" in result ? result.decoded : null;
  useEffect(() => setError(result && "error" in result ? result.error : null), [result]);

  useEffect(() => {
    setNoticeShown(true);
    if (!decoded || token.trim() === "" || key.trim() === "" || signatureKey(decoded) === "unsigned") {
      setVerified(null);
      return;
    }
    let live = true;
    void verifyJwt(token, key).then((ok) => live && setVerified(ok));
    return () => {
      live = false;
    };
  }, [token, key, decoded]);

  const wanted = signatureKey(decoded);
  const secret = wanted === "secret";
  const alg = decoded ? member(decoded.header, "alg") : undefined;
  const status = decoded ? tokenStatus(decoded) : null;

  const loadSample = async () => {
    const payload = JSON.stringify({ sub: "1234567890", name: SAMPLE_NAME, iat: 1716239022, exp: 1727342622 });
    setToken(await signJwt('{"alg":"HS256","typ":"JWT"}', payload, DECODE_SAMPLE_SECRET, "HS256"));
    setKey(DECODE_SAMPLE_SECRET);
  };

  return (
    <div className="grid gap-3 pb-4 lg:grid-cols-2">
      <div className="flex flex-col gap-3">
        <Panel
          title="Encoded token"
          right={
            <>
              <SmallButton title="Load a sample HS256 token and its secret" onClick={() => void loadSample()}>
                Sample
              </SmallButton>
              <SmallButton
                title="Clear the token and the key"
                disabled={token === "" && key === ""}
                onClick={() => {
                  setToken("");
                  setKey("");
                  setVerified(null);
                  setError(null);
                }}
              >
                Clear
              </SmallButton>
            </>
          }
        >
          <textarea
            aria-label="Encoded token"
            placeholder="Paste a JWT here…"
            value={token}
            onChange={(e) => setToken(e.target.value)}
            {...fieldProps}
            className="h-40 resize-y break-all bg-background p-2 font-mono text-xs outline-none"
          />
          <Status>
            <span data-testid="jwt-status">
              {status ? (
                <>
                  {status.text}
                  {status.expiry && (
                    <>
                      {" · "}
                      <span className={status.expiry.expired ? "text-destructive-strong" : undefined}>{status.expiry.text}</span>
                    </>
                  )}
                </>
              ) : (
                "Decoded on this computer; nothing is sent anywhere"
              )}
            </span>
          </Status>
        </Panel>
        {error && <ErrorNotice text={error} onDismiss={() => setError(null)} />}
        <Panel
          title="Verify signature"
          right={
            verified === null ? null : (
              <span
                data-testid="jwt-verified"
                className={`rounded px-2 py-0.5 text-xs ${verified ? "bg-emerald-600/15 text-emerald-800 dark:text-emerald-300" : "bg-destructive/15 text-destructive-strong"}`}
              >
                {verified ? "Verified" : "Invalid"}
              </span>
            )
          }
        >
          <div className="flex flex-col gap-1 p-2 text-xs">
            {wanted === "unsigned" ? (
              <p data-testid="jwt-unsigned">This token is unsigned (alg: none): it has no signature to verify, so anyone could have written or changed it.</p>
            ) : secret ? (
              <>
                <label htmlFor="jwt-verify-key">Your Secret</label>
                <input
                  id="jwt-verify-key"
                  placeholder="Enter your secret to verify signature"
                  value={key}
                  onChange={(e) => setKey(e.target.value)}
                  {...fieldProps}
                  className="h-8 rounded-md border border-border bg-background px-2 font-mono"
                />
              </>
            ) : (
              <>
                <label htmlFor="jwt-verify-key">Public Key (PEM format)</label>
                <textarea
                  id="jwt-verify-key"
                  placeholder={"Paste the public key in PEM form, beginning -----BEGIN PUBLIC KEY-----"}
                  value={key}
                  onChange={(e) => setKey(e.target.value)}
                  {...fieldProps}
                  className="h-32 resize-y rounded-md border border-border bg-background p-2 font-mono"
                />
              </>
            )}
            {wanted !== "unsigned" && (
              <div className="flex justify-end">
                <SmallCopyButton text={key} title="Copy the key" disabled={key === ""} />
              </div>
            )}
            {verified !== null && noticeShown && (
              <div
                role="status"
                className={`flex items-center gap-2 rounded-md p-2 ${verified ? "bg-emerald-600/10" : "bg-destructive/10 text-destructive-strong"}`}
              >
                <span className="flex-1">{verified ? "Signature verified." : "Invalid signature: check the key."}</span>
                <SmallButton
                  title="Dismiss"
                  onClick={() => {
                    setNoticeShown(false);
                    if (!verified) setKey("");
                  }}
                >
                  ✕
                </SmallButton>
              </div>
            )}
          </div>
          <Status>
            {typeof alg === "string" ? `${alg} · ` : ""}
            {wanted === "unsigned" ? "Unsigned" : secret ? "Needs the shared secret" : "Needs the public key (PEM)"}
          </Status>
        </Panel>
      </div>
      <div className="flex flex-col gap-3">
        <Panel title="Header" right={<SmallCopyButton text={decoded ? pretty(decoded.header) : ""} disabled={!decoded} />}>
          {decoded ? (
            <pre data-testid="jwt-header" className="whitespace-pre-wrap break-all p-2 font-mono text-xs select-text">
              {pretty(decoded.header)}
            </pre>
          ) : (
            <p className="p-2 text-xs text-muted-foreground">The decoded header appears here.</p>
          )}
        </Panel>
        <Panel title="Payload" right={<SmallCopyButton text={decoded ? pretty(decoded.payload) : ""} disabled={!decoded} />}>
          {decoded ? <PayloadView payload={decoded.payload} /> : <p className="p-2 text-xs text-muted-foreground">The decoded payload appears here.</p>}
          <Status>
            <ActionIcon name="info" label="The info mark" /> beside iat and exp shows the date
          </Status>
        </Panel>
        <Panel title="Signature" right={<SmallCopyButton text={decoded?.signature ?? ""} disabled={!decoded} />}>
          {decoded ? (
            <pre className="whitespace-pre-wrap break-all p-2 font-mono text-xs select-text">{decoded.signature}</pre>
          ) : (
            <p className="p-2 text-xs text-muted-foreground">The signature appears here.</p>
          )}
          <Status>Base64url</Status>
        </Panel>
      </div>
    </div>
  );
}

// ---- encode -----------------------------------------------------------------------------

function ClaimRow({ label, button, value, onSet }: { label: string; button: string; value: number; onSet: (seconds: number, quick: boolean) => void }) {
  const setDate = (text: string) => {
    const next = withLocalDate(value, text);
    if (next !== null) onSet(next, false);
  };
  const setTime = (text: string) => {
    const next = withLocalTime(value, text);
    if (next !== null) onSet(next, false);
  };
  return (
    <div className="flex flex-wrap items-center gap-2 text-xs">
      <span className="w-24 shrink-0">{label}</span>
      <input
        type="date"
        aria-label={`${label} date`}
        value={localDate(value)}
        onChange={(e) => setDate(e.target.value)}
        className="h-7 rounded-md border border-border bg-background px-1"
      />
      <input
        type="time"
        aria-label={`${label} time`}
        value={localTime(value)}
        onChange={(e) => setTime(e.target.value)}
        className="h-7 rounded-md border border-border bg-background px-1"
      />
      <SmallButton title={`Set ${label} to ${button}`} onClick={() => onSet(0, true)}>
        {button}
      </SmallButton>
      <span className="font-mono text-muted-foreground">{value}</span>
    </div>
  );
}

function EncodePage() {
  const [headerText, setHeaderText] = usePersistentState("header-input", defaultHeaderText(), SCOPE);
  const [payloadText, setPayloadText] = usePersistentState("payload-input", defaultPayloadText(), SCOPE);
  const [storedAlg, setStoredAlg] = usePersistentState<string>("selected-algorithm", "HS256", SCOPE);
  const [testPublicKey, setTestPublicKey] = usePersistentState("public-key", "", SCOPE);
  const [key, setKey] = useMemoryValue("signingKey");
  const alg: Algorithm = isAlgorithm(storedAlg) ? storedAlg : "HS256";
  const filled = headerText.trim() !== "" && payloadText.trim() !== "" && key.trim() !== "";
  const signing = useLatestRun(JSON.stringify([headerText, payloadText, key, alg]), filled ? () => signJwt(headerText, payloadText, key, alg) : null, 500);
  const token = signing.outcome?.ok ? signing.outcome.value : "";
  // Errors of key generation, and which signing failure was dismissed.
  const [otherError, setOtherError] = useState<string | null>(null);
  const [dismissed, setDismissed] = useState<unknown>(null);
  const signError =
    signing.outcome && !signing.outcome.ok && signing.outcome !== dismissed ? errorMessage(signing.outcome.error, "Failed to encode JWT") : null;
  const error = otherError ?? signError;
  const dismissError = () => {
    setOtherError(null);
    setDismissed(signing.outcome);
  };
  const [generating, setGenerating] = useState(false);

  const changeAlgorithm = (next: Algorithm) => {
    setStoredAlg(next);
    setKey("");
    setTestPublicKey("");
    dismissError();
    setHeaderText(headerWithAlgorithm(headerText, next));
  };

  const generate = async () => {
    setGenerating(true);
    try {
      const keys = await generateKey(alg);
      setKey(keys.privateKey);
      setTestPublicKey(keys.publicKey);
    } catch (e) {
      setOtherError(errorMessage(e, `Failed to generate ${alg} key pair: Unknown error`));
    } finally {
      setGenerating(false);
    }
  };

  const setClaim = (claim: "iat" | "exp", seconds: number, quick: boolean) => {
    const now = nowSeconds();
    const value = quick ? (claim === "iat" ? now : now + 1800) : seconds;
    setPayloadText(payloadWithClaim(payloadText, claim, value, now));
  };

  const hs = familyOf(alg) === "HS";
  const check = checkKey(alg, key);
  const parts = token.split(".");

  return (
    <div className="grid gap-3 pb-4 lg:grid-cols-2">
      <div className="flex flex-col gap-3">
        <Panel
          title="Header"
          right={
            <>
              <select
                title="Signing algorithm"
                aria-label="Signing algorithm"
                value={alg}
                onChange={(e) => changeAlgorithm(e.target.value as Algorithm)}
                className="h-7 rounded-md border border-border bg-background px-1 text-xs"
              >
                {ALGORITHMS.map((a) => (
                  <option key={a} value={a}>
                    {a}
                  </option>
                ))}
              </select>
              <SmallButton
                title="Fill in a sample HS256 token"
                onClick={() => {
                  setStoredAlg("HS256");
                  setHeaderText(defaultHeaderText());
                  setPayloadText(defaultPayloadText());
                  setKey(ENCODE_SAMPLE_SECRET);
                  setTestPublicKey("");
                  dismissError();
                }}
              >
                Sample
              </SmallButton>
              <SmallButton
                title="Clear the key and the token; header and payload go back to the defaults"
                disabled={key === "" && token === ""}
                onClick={() => {
                  setHeaderText(defaultHeaderText());
                  setPayloadText(defaultPayloadText());
                  setKey("");
                  setTestPublicKey("");
                  setStoredAlg("HS256");
                  dismissError();
                }}
              >
                Clear
              </SmallButton>
            </>
          }
        >
          <textarea
            aria-label="Header"
            value={headerText}
            onChange={(e) => setHeaderText(e.target.value)}
            {...fieldProps}
            className="h-28 resize-y bg-background p-2 font-mono text-xs outline-none"
          />
          <Status>{algorithmNote(alg)}</Status>
        </Panel>
        <Panel title="Payload">
          <div className="flex flex-col gap-1 border-b border-border p-2">
            <ClaimRow label="Issued at (iat)" button="Now" value={claimValue(payloadText, "iat")} onSet={(s, q) => setClaim("iat", s, q)} />
            <ClaimRow label="Expires (exp)" button="Now + 30m" value={claimValue(payloadText, "exp")} onSet={(s, q) => setClaim("exp", s, q)} />
          </div>
          <textarea
            aria-label="Payload"
            value={payloadText}
            onChange={(e) => setPayloadText(e.target.value)}
            {...fieldProps}
            className="h-48 resize-y bg-background p-2 font-mono text-xs outline-none"
          />
          <Status>alg is set from the algorithm; iat and exp from the fields above the JSON</Status>
        </Panel>
      </div>
      <div className="flex flex-col gap-3">
        <Panel
          title={hs ? "Secret" : "Private key (PEM)"}
          right={
            <>
              <SmallButton
                title={hs ? "Generate a random secret of the right length" : "Generate a test key pair; the public key shows below"}
                disabled={generating}
                onClick={() => void generate()}
              >
                {hs ? "Generate secret" : "Generate key pair"}
              </SmallButton>
              <SmallCopyButton text={key} title="Copy the key" disabled={key === ""} />
              <SmallButton
                title="Clear the key"
                disabled={key === ""}
                onClick={() => {
                  setKey("");
                  setTestPublicKey("");
                }}
              >
                Clear
              </SmallButton>
            </>
          }
        >
          {hs ? (
            <input
              aria-label="Signing key"
              placeholder="Shared secret"
              value={key}
              onChange={(e) => setKey(e.target.value)}
              {...fieldProps}
              className="m-2 h-8 rounded-md border border-border bg-background px-2 font-mono text-xs"
            />
          ) : (
            <textarea
              aria-label="Signing key"
              placeholder="-----BEGIN PRIVATE KEY-----"
              value={key}
              onChange={(e) => setKey(e.target.value)}
              {...fieldProps}
              className="h-32 resize-y bg-background p-2 font-mono text-xs outline-none"
            />
          )}
          <div
            data-testid="jwt-key-check"
            className={`border-t border-border px-2 py-1 text-xs ${check.valid ? "text-emerald-700 dark:text-emerald-300" : key.trim() !== "" ? "text-destructive-strong" : "text-muted-foreground"}`}
          >
            {alg} · {check.message}
          </div>
        </Panel>
        {error && <ErrorNotice text={error} onDismiss={() => dismissError()} />}
        <Panel
          title="Token"
          right={
            <>
              <SmallCopyButton text={token} title="Copy the token" disabled={token === ""} />
              <SmallButton
                title="Open this token in the JWT Decode tab"
                disabled={token === ""}
                onClick={() => {
                  setMemoryValue("verifyKey", "");
                  clearVerification?.();
                  openTool({ tool: SCOPE, text: token });
                }}
              >
                Test in Decode
              </SmallButton>
            </>
          }
        >
          {token ? (
            <p data-testid="jwt-token" className="break-all p-2 font-mono text-xs select-text">
              <span className="text-red-600 dark:text-red-400">{parts[0]}</span>
              <span className="text-muted-foreground">.</span>
              <span className="text-purple-600 dark:text-purple-400">{parts[1]}</span>
              <span className="text-muted-foreground">.</span>
              <span className="text-sky-600 dark:text-sky-400">{parts[2]}</span>
            </p>
          ) : (
            <p className="p-2 text-xs text-muted-foreground">The token appears here when header, payload and key are filled in.</p>
          )}
          <Status>{token ? `${token.length.toLocaleString()} characters` : "Signed as you type, once header, payload and key are filled in"}</Status>
        </Panel>
        {testPublicKey !== "" && !hs && (
          <Panel title="Test public key" right={<SmallCopyButton text={testPublicKey} title="Copy the public key" />}>
            <textarea aria-label="Test public key" readOnly value={testPublicKey} className="h-32 resize-y bg-background p-2 font-mono text-xs outline-none" />
            <Status>Paste it into Decode's Verify signature to check tokens signed with the private key</Status>
          </Panel>
        )}
      </div>
    </div>
  );
}

export default function JwtPage({ tool }: ToolPageProps) {
  return tool === "jwt-encoder" ? <EncodePage /> : <DecodePage />;
}
