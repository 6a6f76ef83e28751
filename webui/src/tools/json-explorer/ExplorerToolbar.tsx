// The inspector page's toolbar buttons: where a document comes from, its
// layout, and what can be done with an open large file.
import { dialog, errorText } from "../../bridge";
import { explorerClient } from "./explorerClient";
import { LAYOUTS, isWorking, phaseLabel, type RecentFile } from "./explorerLogic";
import type { FileActions } from "./useFileActions";
import { formatted, type ExplorerDocument } from "./useExplorerDocument";

/** Local file, remote file and the recently opened ones. */
export function OpenButtons({ explorer, recentFiles, onToggleUrl }: { explorer: ExplorerDocument; recentFiles: RecentFile[]; onToggleUrl: () => void }) {
  const { openSource, setOpenError } = explorer;
  const openLocalFile = async () => {
    try {
      const path = await dialog.open({ filters: [{ name: "JSON", extensions: ["json", "json5", "jsonc", "txt"] }] });
      if (path) await openSource({ kind: "local", path });
    } catch (error) {
      setOpenError(`Not opened: ${errorText(error)}`);
    }
  };
  return (
    <>
      <button type="button" className="h-7 rounded-md px-2 hover:bg-accent" onClick={() => void openLocalFile()}>
        Local file…
      </button>
      <button type="button" className="h-7 rounded-md px-2 hover:bg-accent" onClick={onToggleUrl}>
        Remote file (HTTPS)…
      </button>
      {recentFiles.length > 0 ? (
        <select
          aria-label="Recently opened"
          className="h-7 rounded-md border border-border bg-background px-1"
          value=""
          onChange={(event) => {
            const entry = recentFiles[Number(event.target.value)];
            if (entry) void openSource(entry.source);
          }}
        >
          <option value="">Recent…</option>
          {recentFiles.map((r, i) => (
            <option key={i} value={i}>
              {r.label}
            </option>
          ))}
        </select>
      ) : null}
    </>
  );
}

/**
 * Format and the layout: a large document is laid out again by the back end,
 * a section copy or the editor's text here.
 */
export function LayoutControls({
  explorer,
  actions,
  input,
  setInput,
  layout,
  setLayout,
}: {
  explorer: ExplorerDocument;
  actions: FileActions;
  input: string;
  setInput: (text: string) => void;
  layout: string;
  setLayout: (layout: string) => void;
}) {
  const { doc, section, setSection, status } = explorer;
  const large = doc && !section;
  const working = status ? isWorking(status.phase) : !!doc;
  return (
    <>
      <button
        type="button"
        className="h-7 rounded-md px-2 hover:bg-accent disabled:opacity-40"
        disabled={!!large && working}
        onClick={() => {
          if (large) void actions.chooseLayout(layout);
          else if (section) setSection({ ...section, text: formatted(section.text, layout) });
          else setInput(formatted(input, layout));
        }}
      >
        Format
      </button>
      <select
        aria-label="Layout"
        className="h-7 rounded-md border border-border bg-background px-1 disabled:opacity-40"
        value={layout}
        disabled={!!large && working}
        onChange={(event) => (large ? void actions.chooseLayout(event.target.value) : setLayout(event.target.value))}
      >
        {LAYOUTS.map(([value, label]) => (
          <option key={value} value={value}>
            {label}
          </option>
        ))}
      </select>
    </>
  );
}

/** Save As, Convert to JSONL, Cancel of a running job and Close of an open large file. */
export function LargeFileButtons({ explorer, actions, onClosed }: { explorer: ExplorerDocument; actions: FileActions; onClosed: () => void }) {
  const { doc, status, setBanner, closeDoc } = explorer;
  const working = status ? isWorking(status.phase) : !!doc;
  const topLevel = status?.validation?.topLevel ?? null;
  return (
    <>
      <button
        type="button"
        className="h-7 rounded-md px-2 hover:bg-accent disabled:opacity-40"
        disabled={working || !status?.output}
        onClick={() => void actions.saveAs()}
      >
        Save As…
      </button>
      {topLevel === "array" ? (
        <button
          type="button"
          className="h-7 rounded-md px-2 hover:bg-accent disabled:opacity-40"
          disabled={working}
          title="Write each element of the top-level array as one line, for the JSONL editor"
          onClick={() => void actions.convert()}
        >
          Convert to JSONL…
        </button>
      ) : null}
      {working && status && doc ? (
        <button
          type="button"
          className="h-7 rounded-md px-2 hover:bg-accent"
          onClick={() => void explorerClient.cancel(doc.id).catch((e: unknown) => setBanner(errorText(e)))}
        >
          Cancel {phaseLabel(status.phase).toLowerCase()}
        </button>
      ) : null}
      <button type="button" className="h-7 rounded-md px-2 hover:bg-accent" onClick={() => void closeDoc().then(onClosed)}>
        Close file
      </button>
    </>
  );
}
