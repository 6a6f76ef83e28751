// The body of a diff pane: a unified patch side by side (or raw when large),
// or the inline-marked parts, inside a guard that keeps a drawing failure
// from taking the page down.
import { Component, useMemo, type ReactNode } from "react";
import { sanitizeMarkup } from "../../../markup/sanitize";
import { html as patchHtml } from "diff2html";
import { ColorSchemeType } from "diff2html/lib/types";
import { useAppearance } from "../../../settings/AppearanceProvider";
import "diff2html/bundles/css/diff2html.min.css";
import "./diffView.css";
import { CodeEditor } from "../../../formatters/frame/CodeEditor";
import { lineNumberWidth, type DiffPart, type TextDiffResult } from "./textDiffEngine";

const MARK_LIMIT = 50_000;

function SideBySide({ patch, wrap }: { patch: string; wrap: boolean }) {
  const dark = useAppearance().currentTheme === "dark";
  const rendered = useMemo(() => {
    try {
      const colorScheme = dark ? ColorSchemeType.DARK : ColorSchemeType.LIGHT;
      const raw = patchHtml(patch, { outputFormat: "side-by-side", drawFileList: false, matching: "none", colorScheme });
      return sanitizeMarkup(raw);
    } catch {
      return null;
    }
  }, [patch, dark]);
  if (rendered === null) return <RawPatch patch={patch} wrap={wrap} />;
  return (
    <div
      data-testid="diff-side-by-side"
      className="diff-view h-full select-text overflow-auto text-xs"
      style={{ ["--diff-linenumber-width" as string]: `${lineNumberWidth(patch)}ch` }}
      dangerouslySetInnerHTML={{ __html: rendered }}
    />
  );
}

function RawPatch({ patch, wrap }: { patch: string; wrap: boolean }) {
  return (
    <div data-testid="diff-raw" className="h-full">
      <CodeEditor value={patch} readOnly lineWrapping={wrap} ariaLabel="Unified patch" />
    </div>
  );
}

function InlineParts({ parts }: { parts: DiffPart[] }) {
  if (parts.length > MARK_LIMIT) {
    return <pre className="h-full select-text overflow-auto whitespace-pre-wrap break-words p-2 font-mono text-xs">{parts.map((p) => p.value).join("")}</pre>;
  }
  return (
    <pre data-testid="diff-inline" className="h-full select-text overflow-auto whitespace-pre-wrap break-words p-2 font-mono text-xs">
      {parts.map((p, i) =>
        p.added ? (
          <ins key={i} className="bg-[#bbf7d0] text-[#14532d] no-underline dark:bg-[#15803d] dark:text-[#f0fdf4]">
            {p.value}
          </ins>
        ) : p.removed ? (
          <del key={i} className="bg-[#fecaca] text-[#7f1d1d] no-underline dark:bg-[#9f1239] dark:text-[#fff1f2]">
            {p.value}
          </del>
        ) : (
          <span key={i}>{p.value}</span>
        ),
      )}
    </pre>
  );
}

/** What a diff pane shows for a payload; `empty` and `identical` are the page's own words. */
export function DiffBody({
  payload,
  pending,
  error,
  size,
  rawWrap,
  emptyText,
  identicalText,
  fallbackText,
}: {
  payload: TextDiffResult | null;
  pending: boolean;
  error: string | null;
  size: string;
  rawWrap: boolean;
  emptyText: ReactNode;
  identicalText?: string;
  fallbackText: string;
}) {
  if (!payload && !pending && !error) return <div className="p-3 text-sm text-muted-foreground">{emptyText}</div>;
  if (pending && !payload) return <div className="p-3 text-sm text-muted-foreground">Computing diff ({size})…</div>;
  const result = payload?.result ?? null;
  if (result === null && (error || payload?.message)) return <div className="p-3 text-sm text-destructive-strong">{error ?? payload?.message}</div>;
  if (typeof result === "string") {
    if (identicalText && !result.includes("@@")) return <div className="p-3 text-sm text-muted-foreground">{identicalText}</div>;
    return payload!.preferRawPatch ? <RawPatch patch={result} wrap={rawWrap} /> : <SideBySide patch={result} wrap={rawWrap} />;
  }
  if (Array.isArray(result)) return <InlineParts parts={result} />;
  return <div className="p-3 text-sm text-muted-foreground">{fallbackText}</div>;
}

/** Shows "Diff view failed to render" with Retry when drawing fails; clears when `resetKey` changes. */
export class DiffGuard extends Component<{ resetKey: string; children: ReactNode }, { error: Error | null; key: string }> {
  state = { error: null as Error | null, key: this.props.resetKey };
  static getDerivedStateFromError(error: Error) {
    return { error };
  }
  static getDerivedStateFromProps(props: { resetKey: string }, state: { key: string }) {
    return props.resetKey !== state.key ? { error: null, key: props.resetKey } : null;
  }
  render() {
    if (!this.state.error) return this.props.children;
    return (
      <div role="alert" className="p-3 text-sm">
        <div className="text-destructive-strong">Diff view failed to render (recovered — app stayed open).</div>
        <div className="font-mono text-xs">{this.state.error.message || "Unknown render error"}</div>
        <button type="button" className="mt-2 rounded-md border border-border px-2 py-1 text-xs hover:bg-accent" onClick={() => this.setState({ error: null })}>
          Retry
        </button>
      </div>
    );
  }
}
