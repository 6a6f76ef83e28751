// What the JWT decode and encode pages share: their state prefix, the error
// notice, the status line and the text fields' settings.
import type { ReactNode } from "react";
import { SmallButton, SmallCopyButton } from "../shared/fmt/fmtPanels";

// Persisted values of both modes share the decode tool's prefix.
export const SCOPE = "jwt-debugger";

export function ErrorNotice({ text, onDismiss }: { text: string; onDismiss: () => void }) {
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

export const errorMessage = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : fallback);

export function Status({ children }: { children: ReactNode }) {
  return <div className="border-t border-border px-2 py-1 text-xs text-muted-foreground">{children}</div>;
}

export const fieldProps = { spellCheck: false, autoCorrect: "off", autoCapitalize: "off", autoComplete: "off" } as const;
