// The pieces the formatters' query panes are made of: the Copy button of the
// results, the JSONPath bar with its hints menu, and the match count line.
import { Copy } from "lucide-react";
import type { ReactNode } from "react";
import { clipboard } from "../../../bridge";
import { BarButton, PaneBar } from "../../../formatters/frame/bars";
import { LiteralInput } from "../page/literalFields";
import { ActionIcon } from "../../../common/ToolIcon";

export function CopyResultsButton({ text, disabled }: { text: string; disabled: boolean }) {
  return (
    <BarButton
      icon={<Copy className="h-[1em] w-[1em]" />}
      label="Copy"
      title="Copy to clipboard"
      disabled={disabled}
      onClick={() => void clipboard.writeText(text).catch(() => undefined)}
    />
  );
}

/** The query's error, else its match count (`null`: no results to count), else what to do next. */
export function QueryStatus({ message, count, idle }: { message: string | null; count: number | null; idle: string }) {
  if (message) return <span className="text-destructive-strong">{message}</span>;
  if (count !== null)
    return (
      <span>
        {count} {count === 1 ? "match" : "matches"}
      </span>
    );
  return <span>{idle}</span>;
}

/**
 * The bar of a JSONPath pane: the query field (Enter runs it), the hints menu
 * and Apply. `hints` is the content of the menu while `hintsOpen`.
 */
export function JsonPathBar({
  query,
  onQuery,
  placeholder,
  onRun,
  canRun,
  copyText,
  copyDisabled,
  hintsOpen,
  onHintsOpen,
  hints,
}: {
  query: string;
  onQuery: (query: string) => void;
  placeholder: string;
  onRun: (query: string) => void;
  /** There is a parsed document to query. */
  canRun: boolean;
  copyText: string;
  copyDisabled: boolean;
  hintsOpen: boolean;
  onHintsOpen: (open: boolean) => void;
  hints: ReactNode;
}) {
  return (
    <PaneBar title="JSONPath" right={<CopyResultsButton text={copyText} disabled={copyDisabled} />}>
      <LiteralInput
        type="text"
        aria-label="JSONPath query"
        placeholder={placeholder}
        value={query}
        onValue={onQuery}
        onKeyDown={(e) => {
          if (e.key === "Enter" && query.trim() !== "") onRun(query);
        }}
        className="h-7 w-56 rounded-md border border-input bg-background px-2 font-mono text-xs"
      />
      <div className="relative">
        <BarButton
          icon={<ActionIcon name="hints" />}
          label="Hints"
          title="Paths found in this document"
          disabled={!canRun}
          onClick={() => onHintsOpen(!hintsOpen)}
        />
        {hintsOpen && (
          <div
            role="menu"
            className="absolute left-0 top-8 z-30 max-h-72 w-80 overflow-y-auto rounded-md border border-border bg-background p-1 text-xs shadow-lg"
          >
            {hints}
          </div>
        )}
      </div>
      <BarButton
        icon={<ActionIcon name="apply" />}
        label="Apply"
        title="Run the query (Enter)"
        disabled={query.trim() === "" || !canRun}
        onClick={() => onRun(query)}
      />
    </PaneBar>
  );
}
