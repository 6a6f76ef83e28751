// The modal dialogs of agent exchanges: an approval, a password prompt, and
// the list of grants in force.
import { useEffect, useRef, useState, type ReactNode } from "react";
import {
  approvalTitle,
  detailBlocks,
  countdownText,
  DURATIONS,
  grantTimeLeft,
  isTerminalTool,
  noOffersNote,
  offerFootnote,
  promptTexts,
  secondsLeft,
  splitSummary,
  summaryFacts,
} from "./texts";
import type { ApprovalOffer, ApprovalRequest, GrantInfo, PasswordPrompt } from "./types";

function Modal({ label, onClose, children }: { label: string; onClose: () => void; children: ReactNode }) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        onClose();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-4">
      <div
        role="dialog"
        aria-modal="true"
        aria-label={label}
        className="relative max-h-[90vh] w-full max-w-2xl overflow-auto rounded-lg border border-border bg-card p-5 text-foreground shadow-xl"
      >
        <button type="button" aria-label="Close" className="absolute right-3 top-2 text-muted-foreground" onClick={onClose}>
          ×
        </button>
        {children}
      </div>
    </div>
  );
}

const Code = ({ children }: { children: ReactNode }) => <code className="rounded bg-muted px-1 font-mono text-sm">{children}</code>;

/** A text with {{…}} parts highlighted and, where asked, `…` parts as code. */
function Marked({ text, code = false }: { text: string; code?: boolean }) {
  const pattern = code ? /(\{\{[^{}]*\}\}|`[^`\n]+`)/ : /(\{\{[^{}]*\}\})/;
  return (
    <>
      {text.split(pattern).map((part, i) =>
        part.startsWith("{{") && part.endsWith("}}") ? (
          <mark key={i} className="rounded bg-amber-500/20 px-0.5 text-inherit">
            {part}
          </mark>
        ) : code && part.length > 1 && part.startsWith("`") && part.endsWith("`") ? (
          <Code key={i}>{part.slice(1, -1)}</Code>
        ) : (
          part
        ),
      )}
    </>
  );
}

function Details({ text }: { text: string }) {
  return (
    <div className="my-2 max-h-[46vh] overflow-auto rounded bg-muted p-2 font-mono text-sm whitespace-pre-wrap">
      {detailBlocks(text).map((block, i) => {
        switch (block.kind) {
          case "changes":
            return (
              <table key={i} className="my-1">
                <tbody>
                  {block.rows.map((row, j) => (
                    <tr key={j}>
                      <td className="pr-3">{row.name}</td>
                      <td className={row.change === "added" ? "text-green-600" : row.change === "removed" ? "line-through" : undefined}>
                        {row.change === "changed" && <s className="mr-2">{row.before}</s>}
                        <span className={row.change === "changed" ? "text-green-600" : undefined}>
                          <Marked text={row.value} />
                        </span>
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
            );
          case "request":
            return (
              <div key={i}>
                {block.indent}
                <b className={block.method === "DELETE" ? "text-destructive" : undefined}>{block.method}</b>
                <Marked text={block.rest} />
              </div>
            );
          case "header":
            return (
              <div key={i}>
                <span className="text-muted-foreground">{block.name}:</span> <Marked text={block.value} />
              </div>
            );
          case "command":
            return (
              <div key={i} className="text-brand-teal-strong">
                <Marked text={block.text} />
              </div>
            );
          case "heading":
          case "stress":
            return (
              <div key={i} className="font-bold">
                {block.text}
              </div>
            );
          case "comment":
            return (
              <div key={i} className="text-muted-foreground">
                {block.text}
              </div>
            );
          default:
            return (
              <div key={i}>
                <Marked text={block.text} code={block.kind === "plain"} />
              </div>
            );
        }
      })}
    </div>
  );
}

function OfferButton({ offer, onChoose }: { offer: ApprovalOffer; onChoose: (seconds: number) => void }) {
  const [open, setOpen] = useState(false);
  const rest = offer.choice.startsWith("Auto-approve ") ? offer.choice.slice("Auto-approve ".length) : offer.choice;
  const lead = offer.choice.startsWith("Auto-approve ") ? "Auto-approve " : "";
  return (
    <div className="relative">
      <button
        type="button"
        className={offer.wide ? "rounded border border-border px-3 py-1.5 text-sm" : "rounded bg-primary px-3 py-1.5 text-sm text-primary-foreground"}
        onClick={() => setOpen((o) => !o)}
      >
        {lead}
        <b className={offer.wide ? "text-amber-500" : undefined}>{rest}</b>
      </button>
      {open && (
        <div role="menu" className="mt-1 w-72 rounded border border-border bg-card p-1 shadow-lg">
          {DURATIONS.map((d) => (
            <button
              key={d.seconds}
              type="button"
              role="menuitem"
              className="block w-full rounded px-2 py-1 text-left text-sm hover:bg-accent"
              onClick={() => onChoose(d.seconds)}
            >
              {d.seconds === 2592000 ? d.label : `For ${d.label}`}
            </button>
          ))}
          <p className="px-2 py-1 text-xs text-muted-foreground">{offerFootnote(offer.label)}</p>
        </div>
      )}
    </div>
  );
}

export function ApprovalDialog({
  approval,
  waiting,
  onAnswer,
}: {
  approval: ApprovalRequest;
  waiting: number;
  onAnswer: (allow: boolean, forSeconds?: number, grant?: string) => void;
}) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  const terminal = isTerminalTool(approval.tool);
  const { lead, details } = splitSummary(approval.summary);
  const { facts, rest } = summaryFacts(details);
  const hasOffers = approval.offers.length > 0;
  const factsGrid = facts.length > 0 && (
    <dl className="my-2 grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 text-sm">
      {facts.map(([label, value], i) => (
        <div key={i} className="contents">
          <dt className="text-muted-foreground">{label}</dt>
          <dd className={label === "SQL" ? "rounded bg-muted px-1 font-mono" : label === "Secrets" || label === "Environment" ? undefined : "font-mono"}>
            {label === "Secrets" ? (
              value.split(", ").map((tag) => (
                <span key={tag} className="mr-1 rounded border border-border px-1 font-mono">
                  {tag}
                </span>
              ))
            ) : (
              <Marked text={value} code />
            )}
          </dd>
        </div>
      ))}
    </dl>
  );
  const block = rest && <Details text={rest} />;
  return (
    <Modal label={approvalTitle(approval.tool)} onClose={() => onAnswer(false)}>
      <h2 className="mb-1 text-lg font-semibold">{approvalTitle(approval.tool)}</h2>
      <p className="mb-3 text-sm text-muted-foreground">
        {terminal ? (
          <>
            Through <Code>fennowick secret</Code>. It may be an AI agent working in that terminal.
          </>
        ) : (
          <>
            Over MCP, with the <Code>{approval.tool}</Code> tool.
          </>
        )}
      </p>
      <p className="mb-2">
        <Marked text={lead} code />
      </p>
      {rest.startsWith("$ ") ? (
        <>
          {block}
          {factsGrid}
        </>
      ) : (
        <>
          {factsGrid}
          {block}
        </>
      )}
      {!hasOffers && <p className="my-2 text-sm text-muted-foreground">{noOffersNote(approval.tool)}</p>}
      <div className="mt-4 flex flex-wrap gap-2">
        <button type="button" className="rounded border border-border px-3 py-1.5 text-sm" onClick={() => onAnswer(false)}>
          Decline
        </button>
        <button
          type="button"
          className={hasOffers ? "rounded border border-border px-3 py-1.5 text-sm" : "rounded bg-primary px-3 py-1.5 text-sm text-primary-foreground"}
          onClick={() => onAnswer(true)}
        >
          Allow only once
        </button>
        {approval.offers.map((offer) => (
          <OfferButton key={offer.key} offer={offer} onChoose={(seconds) => onAnswer(true, seconds, offer.key)} />
        ))}
      </div>
      <div className="mt-3 flex justify-between text-xs text-muted-foreground">
        <span>{countdownText(secondsLeft(approval.id, now), waiting)}</span>
        <span>Recorded in MCP Server ▸ Activity</span>
      </div>
    </Modal>
  );
}

export function PasswordDialog({ prompt, waiting, onAnswer }: { prompt: PasswordPrompt; waiting: number; onAnswer: (password: string | null) => void }) {
  const [value, setValue] = useState("");
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const texts = promptTexts(prompt.kind, prompt.tool);
  const terminal = isTerminalTool(prompt.tool);
  return (
    <Modal label={texts.title} onClose={() => onAnswer(null)}>
      <h2 className="mb-1 text-lg font-semibold">{texts.title}</h2>
      <p className="mb-2 text-sm text-muted-foreground">
        {terminal ? (
          <>
            Asked through the <Code>fennowick secret</Code> command.
          </>
        ) : (
          <>
            Requested over MCP with the <Code>{prompt.tool}</Code> tool.
          </>
        )}{" "}
        {texts.explanation} Cancelled after 2 minutes without an answer.
      </p>
      <pre className="my-2 rounded bg-muted p-2 text-sm whitespace-pre-wrap">{prompt.summary}</pre>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (value) onAnswer(value);
        }}
      >
        <input
          ref={input}
          type="password"
          autoComplete="off"
          aria-invalid={prompt.error ? true : undefined}
          placeholder={texts.placeholder}
          className="w-full rounded border border-input bg-background px-2 py-1.5"
          value={value}
          onChange={(e) => setValue(e.target.value)}
        />
        {prompt.error && <p className="mt-1 text-sm text-destructive">{prompt.error}</p>}
        {waiting > 0 && <p className="mt-1 text-xs text-muted-foreground">{waiting} more waiting.</p>}
        <div className="mt-4 flex justify-end gap-2">
          <button type="button" className="rounded border border-border px-3 py-1.5 text-sm" onClick={() => onAnswer(null)}>
            Cancel
          </button>
          <button type="submit" disabled={!value} className="rounded bg-primary px-3 py-1.5 text-sm text-primary-foreground disabled:opacity-50">
            {texts.button}
          </button>
        </div>
      </form>
    </Modal>
  );
}

/** The grants in force, each with an "End" button. */
export function GrantsList({ grants, onEnd }: { grants: readonly GrantInfo[]; onEnd: (key: string) => void }) {
  return (
    <ul className="space-y-1">
      {grants.map((grant) => (
        <li key={grant.key} className="flex items-center gap-2 text-sm">
          <b className={grant.subject.startsWith("ALL ") ? "text-amber-500" : undefined}>{grant.subject}</b>
          <span>{grant.short || grant.label}</span>
          <span className="text-muted-foreground">{grantTimeLeft(grant)}</span>
          <button type="button" className="ml-auto rounded border border-border px-2 py-0.5" onClick={() => onEnd(grant.key)}>
            End
          </button>
        </li>
      ))}
    </ul>
  );
}
