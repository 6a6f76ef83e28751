// The JSON inspector page: small documents open in the editor; large files,
// URLs and long pasted text are opened by the back end and browsed by line.
import { useMemo, useRef, useState } from "react";
import { dialog, errorText } from "../../bridge";
import { CodeEditor } from "../../formatters/frame/CodeEditor";
import { openTool } from "../../common/openTool";
import { usePersistentState } from "../../state/usePersistentState";
import { GronPane, JsonPathPane } from "../shared/query/QueryPanes";
import { parseForQuery } from "../shared/json/jsonFormat";
import { explorerClient, type LargeSource } from "./explorerClient";
import { EDITOR_LIMIT, EXPLAINED_KEY, LAYOUTS, documentName, isWorking, phaseLabel, type RecentFile } from "./explorerLogic";
import { InspectorPanel } from "./InspectorPanel";
import { LargeView } from "./LargeView";
import { LineView } from "./LineView";
import { formatted, useExplorerDocument } from "./useExplorerDocument";
import { useFileActions } from "./useFileActions";
import { useInspector } from "./useInspector";
import { useLineSearch } from "./useLineSearch";

const NAMESPACE = "json-inspector";
const URL_HINT =
  "A public or presigned link to a JSON document or an API that returns JSON. Small documents open in the editor; big ones are downloaded and opened read-only.";

export default function JsonExplorerPage() {
  const [input, setInput, , inputLoaded] = usePersistentState("input", "", NAMESPACE);
  const [showInspector] = usePersistentState("showInspector", true, NAMESPACE);
  const [recentFiles, setRecentFiles] = usePersistentState<RecentFile[]>("recentFiles", [], NAMESPACE);
  const [largeSource, setLargeSource, , sourceLoaded] = usePersistentState<LargeSource | null>("largeSource", null, NAMESPACE);
  const [largeLayout, setLargeLayout] = usePersistentState<string>("largeLayout", "2", NAMESPACE);

  const [urlOpen, setUrlOpen] = useState(false);
  const [url, setUrl] = useState("");
  const [goToText, setGoToText] = useState("");
  const [explained, setExplained] = useState(() => localStorage.getItem(EXPLAINED_KEY) === "1");
  // The section copy's query panes.
  const [sectionGron, setSectionGron] = useState(false);
  const [sectionPath, setSectionPath] = useState(false);
  const [pathQuery, setPathQuery] = useState("");

  const onClosed = useRef(() => {});
  const {
    doc,
    id,
    section,
    setSection,
    status,
    banner,
    setBanner,
    notice,
    setNotice,
    setOpenError,
    openError,
    version,
    pendingJsonl,
    refresh,
    closeDoc,
    openSource,
    openText,
  } = useExplorerDocument({ ready: inputLoaded && sourceLoaded, largeSource, setLargeSource, largeLayout, setInput, setRecentFiles, onClosed });
  const { goTo, marked, node, inspectError, setInspectError, inspect, jump, reset: resetInspector } = useInspector(id);
  const { query, setQuery, hits, stepHit, reset: resetSearch } = useLineSearch(id, status?.phase, version, jump, inspect);
  onClosed.current = () => {
    resetInspector();
    resetSearch();
  };

  const docName = documentName(doc?.label ?? status?.name ?? "");
  const lines = status?.phase === "ready" && status.output ? status.output.lines : 0;
  const working = status ? isWorking(status.phase) : !!doc;
  const { chooseLayout, saveAs, convert, saveSection, openSectionInEditor } = useFileActions({
    id,
    status,
    docName,
    node,
    setLargeLayout,
    setNotice,
    setSection,
    setInspectError,
    pendingJsonl,
    refresh,
  });

  const openLocalFile = async () => {
    try {
      const path = await dialog.open({ filters: [{ name: "JSON", extensions: ["json", "json5", "jsonc", "txt"] }] });
      if (path) await openSource({ kind: "local", path });
    } catch (error) {
      setOpenError(`Not opened: ${errorText(error)}`);
    }
  };

  const onEditorChange = (text: string) => {
    if (text.length > EDITOR_LIMIT) void openText(text, "Pasted JSON");
    else setInput(text);
  };

  const large = doc && !section;
  const sectionText = section?.text ?? null;
  const sectionParsed = useMemo(() => (sectionText === null ? undefined : parseForQuery(sectionText, "json", false)), [sectionText]);
  const topLevel = status?.validation?.topLevel ?? null;

  return (
    <div className="flex min-h-[480px] flex-col overflow-hidden rounded-lg border border-border" style={{ height: "calc(100vh - 9rem)" }}>
      <div className="flex shrink-0 flex-wrap items-center gap-1 border-b border-border px-2 py-1 text-xs">
        <button type="button" className="h-7 rounded-md px-2 hover:bg-accent" onClick={() => void openLocalFile()}>
          Local file…
        </button>
        <button type="button" className="h-7 rounded-md px-2 hover:bg-accent" onClick={() => setUrlOpen((o) => !o)}>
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
        <span className="mx-1 h-5 w-px bg-border" />
        <button
          type="button"
          className="h-7 rounded-md px-2 hover:bg-accent disabled:opacity-40"
          disabled={!!large && working}
          onClick={() => {
            if (large) void chooseLayout(largeLayout);
            else if (section) setSection({ ...section, text: formatted(section.text, largeLayout) });
            else setInput(formatted(input, largeLayout));
          }}
        >
          Format
        </button>
        <select
          aria-label="Layout"
          className="h-7 rounded-md border border-border bg-background px-1 disabled:opacity-40"
          value={largeLayout}
          disabled={!!large && working}
          onChange={(event) => (large ? void chooseLayout(event.target.value) : setLargeLayout(event.target.value))}
        >
          {LAYOUTS.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
        {large ? (
          <>
            <button
              type="button"
              className="h-7 rounded-md px-2 hover:bg-accent disabled:opacity-40"
              disabled={working || !status?.output}
              onClick={() => void saveAs()}
            >
              Save As…
            </button>
            {topLevel === "array" ? (
              <button
                type="button"
                className="h-7 rounded-md px-2 hover:bg-accent disabled:opacity-40"
                disabled={working}
                title="Write each element of the top-level array as one line, for the JSONL editor"
                onClick={() => void convert()}
              >
                Convert to JSONL…
              </button>
            ) : null}
            {working && status ? (
              <button
                type="button"
                className="h-7 rounded-md px-2 hover:bg-accent"
                onClick={() => void explorerClient.cancel(doc.id).catch((e: unknown) => setBanner(errorText(e)))}
              >
                Cancel {phaseLabel(status.phase).toLowerCase()}
              </button>
            ) : null}
            <button type="button" className="h-7 rounded-md px-2 hover:bg-accent" onClick={() => void closeDoc().then(() => setLargeSource(null))}>
              Close file
            </button>
          </>
        ) : null}
        {large && status?.phase === "ready" ? (
          <div className="ml-auto flex items-center gap-1">
            <input
              aria-label="Go to line"
              placeholder="Go to line"
              className="h-7 w-24 rounded-md border border-border bg-background px-1"
              value={goToText}
              onChange={(event) => setGoToText(event.target.value)}
              onKeyDown={(event) => {
                const n = Number(goToText);
                if (event.key === "Enter" && Number.isInteger(n) && n >= 1) jump(Math.min(n, lines) - 1);
              }}
            />
            <input
              aria-label="Find in JSON"
              placeholder="Find in JSON…"
              className="h-7 w-48 rounded-md border border-border bg-background px-1"
              value={query}
              onChange={(event) => setQuery(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === "Enter") stepHit(event.shiftKey ? -1 : 1);
              }}
            />
            <span data-testid="hit-count" className="w-16 text-muted-foreground">
              {hits ? `${hits.list.length ? hits.at + 1 : 0} / ${hits.total}` : ""}
            </span>
            <button type="button" className="h-7 rounded-md px-2 hover:bg-accent" aria-label="Previous hit" onClick={() => stepHit(-1)}>
              ↑
            </button>
            <button type="button" className="h-7 rounded-md px-2 hover:bg-accent" aria-label="Next hit" onClick={() => stepHit(1)}>
              ↓
            </button>
          </div>
        ) : null}
      </div>
      {urlOpen ? (
        <form
          className="flex shrink-0 flex-col gap-1 border-b border-border p-2 text-xs"
          onSubmit={(event) => {
            event.preventDefault();
            setUrlOpen(false);
            if (url.trim()) void openSource({ kind: "url", url: url.trim() });
          }}
        >
          <p className="text-muted-foreground">{URL_HINT}</p>
          <div className="flex gap-1">
            <input
              aria-label="URL"
              className="h-7 flex-1 rounded-md border border-border bg-background px-1"
              value={url}
              onChange={(event) => setUrl(event.target.value)}
              placeholder="https://"
            />
            <button type="submit" className="h-7 rounded-md border border-border px-2 hover:bg-accent">
              Open
            </button>
          </div>
        </form>
      ) : null}
      {openError ? (
        <div role="alert" className="shrink-0 border-b border-destructive/50 bg-destructive/10 px-2 py-1 text-xs text-destructive-strong">
          {openError}
        </div>
      ) : null}
      {notice ? (
        <div
          role={notice.bad ? "alert" : "status"}
          data-testid="notice"
          className={`flex shrink-0 items-center gap-2 border-b px-2 py-1 text-xs ${notice.bad ? "border-destructive/50 bg-destructive/10 text-destructive-strong" : "border-border bg-muted"}`}
        >
          <span>{notice.text}</span>
          {notice.jsonl ? (
            <button
              type="button"
              className="rounded-md border border-border px-2 hover:bg-accent"
              onClick={() => openTool({ tool: "jsonl-editor", source: { kind: "local", path: notice.jsonl?.path ?? "" } })}
            >
              Open {notice.jsonl.lines} rows in JSONL Editor
            </button>
          ) : null}
          <button type="button" className="ml-auto px-1" aria-label="Dismiss" onClick={() => setNotice(null)}>
            ×
          </button>
        </div>
      ) : null}
      {large ? (
        <LargeView
          status={status}
          banner={banner}
          explained={explained}
          onExplained={() => {
            localStorage.setItem(EXPLAINED_KEY, "1");
            setExplained(true);
          }}
        >
          {status?.phase === "ready" && status.output ? (
            <div className="flex min-h-0 flex-1">
              <LineView
                docKey={`${doc.id}:${version}`}
                lines={lines}
                readLines={(start, count) => explorerClient.readLines(doc.id, start, count)}
                needle={query}
                marked={marked}
                range={node ? { from: node.startLine, to: node.endLine } : null}
                goTo={goTo}
                onLine={(line) => void inspect(line)}
              />
              {showInspector ? (
                <InspectorPanel
                  node={node}
                  error={inspectError}
                  onInspect={(line) => {
                    jump(line);
                    void inspect(line);
                  }}
                  onOpenInEditor={() => void openSectionInEditor()}
                  onSaveSection={() => void saveSection()}
                />
              ) : null}
            </div>
          ) : null}
        </LargeView>
      ) : (
        <div className="flex min-h-0 flex-1 flex-col">
          {section ? (
            <div className="flex shrink-0 items-center gap-2 border-b border-border px-2 py-1 text-xs">
              <button type="button" className="h-7 rounded-md border border-border px-2 hover:bg-accent" onClick={() => setSection(null)}>
                Back
              </button>
              <span data-testid="section-label">{section.label}</span>
              <span className="ml-auto" />
              <button
                type="button"
                className="h-7 rounded-md px-2 hover:bg-accent aria-pressed:bg-accent"
                aria-pressed={sectionPath}
                title={sectionPath ? "Hide the JSONPath pane" : "Query the section with JSONPath"}
                onClick={() => setSectionPath(!sectionPath)}
              >
                JSONPath
              </button>
              <button
                type="button"
                className="h-7 rounded-md px-2 hover:bg-accent aria-pressed:bg-accent"
                aria-pressed={sectionGron}
                title={sectionGron ? "Hide the Gron pane" : "Every path of the section as one assignment per line (Gron)"}
                onClick={() => setSectionGron(!sectionGron)}
              >
                Gron
              </button>
            </div>
          ) : null}
          <div className="min-h-0 flex-1">
            {section ? (
              <CodeEditor value={section.text} onChange={(text) => setSection({ ...section, text })} ariaLabel="Section" />
            ) : (
              <CodeEditor value={input} onChange={onEditorChange} ariaLabel="JSON" placeholder="Paste JSON, or open a file of any size" />
            )}
          </div>
          {section && (sectionPath || sectionGron) ? (
            <div className="flex h-2/5 min-h-0 shrink-0 border-t border-border">
              {sectionPath ? (
                <div className="min-w-0 flex-1">
                  <JsonPathPane parsed={sectionParsed} query={pathQuery} setQuery={setPathQuery} indent="  " lineWrapping />
                </div>
              ) : null}
              {sectionGron ? (
                <div className="min-w-0 flex-1 border-l border-border first:border-l-0">
                  <GronPane parsed={sectionParsed} lineWrapping />
                </div>
              ) : null}
            </div>
          ) : null}
        </div>
      )}
    </div>
  );
}
