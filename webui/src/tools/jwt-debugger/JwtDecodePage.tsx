// The JWT decode page: a pasted token's parts, its claims and the check of
// its signature with a secret or a public key.
import { useEffect, useMemo, useState } from "react";
import { useOpenToolText } from "../../common/openTool";
import { Panel, SmallButton, SmallCopyButton } from "../shared/fmt/fmtPanels";
import {
  decodeJwt,
  formatClaimDate,
  member,
  signatureKey,
  nowSeconds,
  SAMPLE_NAME,
  signJwt,
  tokenStatus,
  unsignedNote,
  verifyJwt,
  type DecodedJwt,
} from "./jwt";
import { useMemoryValue, useVerificationRound } from "./memoryValues";
import { ActionIcon } from "../../common/ToolIcon";

import { ErrorNotice, SCOPE, Status, fieldProps } from "./jwtParts";

const DECODE_SAMPLE_SECRET = "quiet-harbor-lantern-meadow-river-gold";

function PayloadView({ decoded }: { decoded: DecodedJwt }) {
  const now = nowSeconds();
  const iat = member(decoded.payload, "iat");
  const exp = member(decoded.payload, "exp");
  return (
    <pre data-testid="jwt-payload" className="whitespace-pre-wrap break-all p-2 font-mono text-xs select-text">
      {decoded.payloadText.split("\n").map((line, i) => {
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

export default function JwtDecodePage() {
  const [token, setToken] = useMemoryValue("token");
  const [key, setKey] = useMemoryValue("verifyKey");
  const [error, setError] = useState<string | null>(null);
  const [verified, setVerified] = useState<boolean | null>(null);
  const [noticeShown, setNoticeShown] = useState(true);

  useOpenToolText(SCOPE, true, (text) => setToken(text.trim()));
  const round = useVerificationRound();
  useEffect(() => setVerified(null), [round]);

  const result = useMemo(() => decodeJwt(token), [token]);
  const decoded = result && "decoded" in result ? result.decoded : null;
  useEffect(() => setError(result && "error" in result ? result.error : null), [result]);

  useEffect(() => {
    setNoticeShown(true);
    if (!decoded || token.trim() === "" || key.trim() === "") {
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
  const unsigned = unsignedNote(decoded);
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
            className="h-40 resize-y break-all bg-background p-2 font-mono text-xs"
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
            {unsigned && <p data-testid="jwt-unsigned">{unsigned}</p>}
            {secret ? (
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
            <div className="flex justify-end">
              <SmallCopyButton text={key} title="Copy the key" disabled={key === ""} />
            </div>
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
            {secret ? "Needs the shared secret" : "Needs the public key (PEM)"}
          </Status>
        </Panel>
      </div>
      <div className="flex flex-col gap-3">
        <Panel title="Header" right={<SmallCopyButton text={decoded?.headerText ?? ""} disabled={!decoded} />}>
          {decoded ? (
            <pre data-testid="jwt-header" className="whitespace-pre-wrap break-all p-2 font-mono text-xs select-text">
              {decoded.headerText}
            </pre>
          ) : (
            <p className="p-2 text-xs text-muted-foreground">The decoded header appears here.</p>
          )}
        </Panel>
        <Panel title="Payload" right={<SmallCopyButton text={decoded?.payloadText ?? ""} disabled={!decoded} />}>
          {decoded ? <PayloadView decoded={decoded} /> : <p className="p-2 text-xs text-muted-foreground">The decoded payload appears here.</p>}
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
