// The inspector: the value that starts on the clicked line, as a tree when its
// text came along, or as its path and first children when it is too large.
import { useMemo, useState } from "react";
import type { InspectedNode, PathSegment } from "./explorerClient";
import { EDITOR_LIMIT, pathLabel, segmentLabel, sizeLabel } from "./explorerLogic";

export interface InspectorProps {
  node: InspectedNode | null;
  error: string | null;
  onInspect: (line: number) => void;
  onOpenInEditor: () => void;
  onSaveSection: () => void;
}

const HINT = "Click a line to inspect the value that starts there. A closing } or ] inspects the whole object or array.";

function preview(value: unknown): string {
  if (Array.isArray(value)) return `[${value.length} items]`;
  if (value !== null && typeof value === "object") return `{${Object.keys(value).length} keys}`;
  const text = JSON.stringify(value);
  return text.length > 120 ? text.slice(0, 120) + "…" : text;
}

function TreeNode({ name, value, depth }: { name: string; value: unknown; depth: number }) {
  const [open, setOpen] = useState(depth < 1);
  const container = value !== null && typeof value === "object";
  const entries = container ? (Array.isArray(value) ? value.map((v, i) => [`[${i}]`, v] as const) : Object.entries(value)) : [];
  return (
    <li>
      <button type="button" className="flex w-full gap-1 rounded px-1 text-left hover:bg-accent" onClick={() => setOpen((o) => !o)}>
        <span className="w-3 shrink-0 text-muted-foreground">{container ? (open ? "▾" : "▸") : ""}</span>
        <span className="font-medium">{name}</span>
        <span className="truncate text-muted-foreground">{preview(value)}</span>
      </button>
      {container && open ? (
        <ul className="ml-3 border-l border-border pl-1">
          {entries.slice(0, 500).map(([key, child]) => (
            <TreeNode key={key} name={key} value={child} depth={depth + 1} />
          ))}
          {entries.length > 500 ? <li className="px-1 text-muted-foreground">… {entries.length - 500} more</li> : null}
        </ul>
      ) : null}
    </li>
  );
}

function PathButtons({ path, ancestors, self, onInspect }: { path: PathSegment[]; ancestors: number[]; self: number; onInspect: (line: number) => void }) {
  return (
    <div className="flex flex-wrap items-center gap-0.5 font-mono">
      <button type="button" className="rounded px-1 hover:bg-accent" onClick={() => onInspect(ancestors[0] ?? (path.length === 0 ? self : 0))}>
        $
      </button>
      {path.map((segment, n) => (
        <button key={n} type="button" className="rounded px-1 hover:bg-accent" onClick={() => onInspect(ancestors[n + 1] ?? self)}>
          {segmentLabel(segment)}
        </button>
      ))}
    </div>
  );
}

export function InspectorPanel({ node, error, onInspect, onOpenInEditor, onSaveSection }: InspectorProps) {
  const parsed = useMemo(() => {
    if (!node?.text) return undefined;
    try {
      return { value: JSON.parse(node.text) as unknown };
    } catch {
      return undefined;
    }
  }, [node]);

  return (
    <aside data-testid="inspector" className="flex min-h-0 w-96 shrink-0 flex-col border-l border-border text-xs">
      <div className="flex h-9 shrink-0 items-center border-b border-border bg-pane-header px-2 font-semibold">Inspector</div>
      <div className="min-h-0 flex-1 overflow-auto p-2">
        {error ? (
          <p role="alert" className="text-destructive-strong">
            {error}
          </p>
        ) : null}
        {!node ? (
          <p className="text-muted-foreground">{HINT}</p>
        ) : (
          <div className="flex flex-col gap-2">
            <PathButtons path={node.path} ancestors={node.ancestors} self={node.startLine} onInspect={onInspect} />
            <div data-testid="node-summary" className="text-muted-foreground">
              lines {node.startLine + 1}–{node.endLine + 1} · {sizeLabel(node.end - node.start)}
            </div>
            <div className="flex gap-1">
              <button
                type="button"
                className="h-7 rounded-md border border-border px-2 hover:bg-accent disabled:opacity-40"
                disabled={node.end - node.start > EDITOR_LIMIT}
                title={
                  node.end - node.start > EDITOR_LIMIT
                    ? "Too large for the editor; save it instead"
                    : "Open this section in the editor, with Format, JSONPath and Gron"
                }
                onClick={onOpenInEditor}
              >
                Open in editor
              </button>
              <button type="button" className="h-7 rounded-md border border-border px-2 hover:bg-accent" onClick={onSaveSection}>
                Save section…
              </button>
            </div>
            {node.text !== null ? (
              parsed ? (
                <ul data-testid="inspector-tree" className="font-mono">
                  <TreeNode name={pathLabel(node.path)} value={parsed.value} depth={0} />
                </ul>
              ) : (
                <pre className="whitespace-pre-wrap break-all font-mono">{node.text}</pre>
              )
            ) : (
              <LargeNode node={node} onInspect={onInspect} />
            )}
          </div>
        )}
      </div>
    </aside>
  );
}

function LargeNode({ node, onInspect }: { node: InspectedNode; onInspect: (line: number) => void }) {
  const unit = node.kind === "array" ? " items" : " keys";
  return (
    <div className="flex flex-col gap-1">
      <div>
        <span className="font-medium">{node.kind}</span> · {node.childCount}
        {unit} · {sizeLabel(node.end - node.start)}. Too large to show here; pick a member.
      </div>
      <ul className="font-mono">
        {node.children.map((child) => (
          <li key={child.line}>
            <button type="button" className="flex w-full gap-2 rounded px-1 text-left hover:bg-accent" onClick={() => onInspect(child.line)}>
              <span className="font-medium">{child.key === null ? "" : typeof child.key === "number" ? `[${child.key}]` : child.key}</span>
              <span className="text-muted-foreground">{child.kind}</span>
              <span className="text-muted-foreground">{sizeLabel(child.bytes)}</span>
              <span className="truncate">{child.preview}</span>
            </button>
          </li>
        ))}
      </ul>
      {node.childCount > node.children.length ? (
        <p className="text-muted-foreground">
          Showing the first {node.children.length} of {node.childCount}. Use Go to line or Search to reach the others.
        </p>
      ) : null}
    </div>
  );
}
