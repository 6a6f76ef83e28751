// The JWT encode page: a header and payload signed as you type, with keys
// made or pasted, and the token handed to the decode page to test.
import { useState } from "react";
import { openTool } from "../../common/openTool";
import { usePersistentState } from "../../state/usePersistentState";
import { Panel, SmallButton, SmallCopyButton } from "../shared/fmt/fmtPanels";
import { useLatestRun } from "../shared/fmt/fmtLatestRun";
import {
  algorithmNote,
  ALGORITHMS,
  checkKey,
  claimValue,
  defaultHeaderText,
  defaultPayloadText,
  familyOf,
  generateKey,
  headerWithAlgorithm,
  isAlgorithm,
  nowSeconds,
  payloadWithClaim,
  signJwt,
  type Algorithm,
} from "./jwt";
import { localDate, localTime, withLocalDate, withLocalTime } from "./claimTime";
import { newVerificationRound, setMemoryValue, useMemoryValue } from "./memoryValues";

import { ErrorNotice, SCOPE, Status, errorMessage, fieldProps } from "./jwtParts";

const ENCODE_SAMPLE_SECRET = "zrXf0sZwhSgk7YCahxBf/ZmKzGnphCdotpgtBK5zMGA=";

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

export default function JwtEncodePage() {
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
            className="h-28 resize-y bg-background p-2 font-mono text-xs"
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
            className="h-48 resize-y bg-background p-2 font-mono text-xs"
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
              className="h-32 resize-y bg-background p-2 font-mono text-xs"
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
                  newVerificationRound();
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
            <textarea aria-label="Test public key" readOnly value={testPublicKey} className="h-32 resize-y bg-background p-2 font-mono text-xs" />
            <Status>Paste it into Decode's Verify signature to check tokens signed with the private key</Status>
          </Panel>
        )}
      </div>
    </div>
  );
}
