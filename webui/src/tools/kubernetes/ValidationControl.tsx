// The Validate button: offline against the schema and the kind's rules, or
// a server dry run through the user's kubectl.
import { useEffect, useRef, useState } from "react";
import { usePersistentState } from "../../state/usePersistentState";
import { kubectlDryRun, kubectlInfo, type KubectlInfo, type KubectlResult } from "./kubectl";
import { GATEWAY_SCHEMA_LABEL, KUBERNETES_SCHEMA_LABEL, type Problem } from "./schema";
import type { ManifestModel } from "./useManifestModel";
import { countOf } from "../shared/text/plural";

type Outcome =
  { type: "offline"; errors: number; warnings: number; parseError: string | null; problems: Problem[] } | { type: "server"; result: KubectlResult };

export function offlineSummary(outcome: Extract<Outcome, { type: "offline" }>, schema: string): string {
  const warnings = outcome.warnings > 0 ? `, ${countOf(outcome.warnings, "warning")}` : "";
  const head = outcome.parseError ?? (outcome.errors > 0 ? `${countOf(outcome.errors, "problem")}${warnings}` : `Valid${warnings}`);
  return `${head} · offline, ${schema} schema`;
}

export function serverSummary(result: KubectlResult): string {
  const ctx = result.context ?? "the cluster";
  return `${result.ok ? "Accepted by" : result.unreachable ? "Could not reach" : "Rejected by"} ${ctx} · server dry-run`;
}

export function ValidationControl({ model, onShowProblems }: { model: ManifestModel; onShowProblems: () => void }) {
  const schema = model.def.family === "gateway" ? GATEWAY_SCHEMA_LABEL : KUBERNETES_SCHEMA_LABEL;
  const [storedMode, setMode] = usePersistentState<string>("validateMode", "offline", "k8s");
  const [info, setInfo] = useState<KubectlInfo | null>(null);
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const [menu, setMenu] = useState(false);
  const [popover, setPopover] = useState(false);
  const textRef = useRef(model.text);
  textRef.current = model.text;

  useEffect(() => {
    let live = true;
    void kubectlInfo().then((i) => live && setInfo(i));
    return () => {
      live = false;
    };
  }, []);

  // Any change of the text clears the last result.
  useEffect(() => {
    setOutcome(null);
    setPopover(false);
  }, [model.text]);

  const mode = info && storedMode === "server" ? "server" : "offline";
  const blank = model.text.trim() === "";
  const context = info?.context ?? null;

  const run = async (which: "offline" | "server") => {
    if (which === "offline") {
      const parseError = model.error ? (model.error.line !== null ? `Invalid YAML at line ${model.error.line}` : "Invalid YAML") : null;
      setOutcome({
        type: "offline",
        errors: model.problems.filter((p) => p.severity === "error").length,
        warnings: model.problems.filter((p) => p.severity === "warning").length,
        parseError,
        problems: model.problems,
      });
      return;
    }
    const text = model.text;
    setBusy(true);
    setOutcome(null);
    try {
      setInfo(await kubectlInfo(true));
      const result = await kubectlDryRun(text);
      if (textRef.current === text) setOutcome({ type: "server", result });
    } finally {
      setBusy(false);
    }
  };

  const choose = (which: "offline" | "server") => {
    setMenu(false);
    setMode(which);
    void run(which);
  };

  const serverBlocked = model.error !== null || context === null;
  const disabled = blank || busy || (mode === "server" && serverBlocked);
  const success = outcome?.type === "offline" ? outcome.errors === 0 && outcome.parseError === null : outcome?.result.ok;
  const icon = busy ? (
    <span className="inline-block h-3 w-3 animate-spin rounded-full border-2 border-current border-t-transparent" />
  ) : outcome ? (
    success ? (
      "✓"
    ) : (
      "✕"
    )
  ) : (
    "▶"
  );
  const tone = !outcome || busy ? "" : success ? "text-emerald-700 dark:text-emerald-400" : "text-destructive-strong";

  let note: React.ReactNode = null;
  if (!blank) {
    if (busy) note = <span>Running a server dry-run on {context ?? "the current context"}…</span>;
    else if (outcome?.type === "offline") {
      const tip = outcome.problems.length > 0 ? outcome.problems.map((p) => `• ${p.message}`).join("\n") : "Show in the editor";
      note = (
        <button type="button" data-testid="validation-result" title={tip} className={`truncate text-left hover:underline ${tone}`} onClick={onShowProblems}>
          {offlineSummary(outcome, schema)}
        </button>
      );
    } else if (outcome?.type === "server") {
      note = (
        <button
          type="button"
          data-testid="validation-result"
          title="Show kubectl's output"
          className={`truncate text-left hover:underline ${tone}`}
          onClick={() => setPopover((p) => !p)}
        >
          {serverSummary(outcome.result)}
        </button>
      );
    } else
      note = (
        <span className="text-muted-foreground">
          {mode === "server" ? `server dry-run on ${context ?? "the current context"}` : `offline, ${schema} schema`}
        </span>
      );
  }

  return (
    <div className="relative flex min-w-0 items-center gap-2 text-xs">
      <div className="flex shrink-0">
        <button
          type="button"
          disabled={disabled}
          aria-label="Validate"
          title={
            mode === "server"
              ? "kubectl apply --dry-run=server on the current context: the cluster checks it; nothing is saved"
              : `Check the YAML offline against the ${schema} schema and its rules; no cluster needed`
          }
          onClick={() => void run(mode)}
          className={`inline-flex h-7 items-center gap-1 rounded-l-md border border-border px-2 hover:bg-accent disabled:opacity-40 ${info ? "" : "rounded-r-md"} ${tone}`}
        >
          <span aria-hidden="true">{icon}</span> Validate
        </button>
        {info && (
          <button
            type="button"
            title="How to validate"
            aria-label="How to validate"
            disabled={blank || busy}
            onClick={() => setMenu((m) => !m)}
            className="h-7 rounded-r-md border border-l-0 border-border px-1 hover:bg-accent disabled:opacity-40"
          >
            ▾
          </button>
        )}
      </div>
      {menu && info && (
        <div role="menu" className="absolute left-0 top-8 z-30 w-96 rounded-md border border-border bg-background p-1 shadow-lg">
          <button
            type="button"
            role="menuitem"
            className="flex w-full flex-col items-start rounded px-2 py-1 text-left hover:bg-accent"
            onClick={() => choose("offline")}
          >
            <span className="font-medium">{mode === "offline" ? "✓ " : ""}Offline</span>
            <span className="text-muted-foreground">Against the {schema} schema and its rules. No cluster needed</span>
          </button>
          <button
            type="button"
            role="menuitem"
            disabled={serverBlocked}
            className="flex w-full flex-col items-start rounded px-2 py-1 text-left hover:bg-accent disabled:opacity-40"
            onClick={() => choose("server")}
          >
            <span className="font-medium">
              {mode === "server" ? "✓ " : ""}
              {context ? `Server dry-run on ${context}` : "Server dry-run"}
            </span>
            <span className="text-muted-foreground">
              {context
                ? "kubectl apply --dry-run=server: the cluster checks it and runs its admission webhooks. Nothing is saved"
                : "kubectl has no current context"}
            </span>
          </button>
        </div>
      )}
      <div className="min-w-0 truncate">{note}</div>
      {popover && outcome?.type === "server" && (
        <div
          role="dialog"
          aria-label="kubectl's output"
          className="absolute left-0 top-8 z-30 max-h-72 w-[28rem] overflow-auto rounded-md border border-border bg-background p-2 shadow-lg"
        >
          <pre className="whitespace-pre-wrap break-words font-mono text-xs select-text">
            {outcome.result.output === "" ? "(no output)" : outcome.result.output}
          </pre>
        </div>
      )}
    </div>
  );
}
