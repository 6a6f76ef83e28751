// The JSON inspector page: small documents open in the editor; large files,
// URLs and long pasted text are opened by the back end and browsed by line.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { dialog, errorText } from "../../bridge";
import { CodeEditor } from "../../formatters/frame/CodeEditor";
import { OPEN_TOOL_EVENT, openTool, takeOpenToolRequest, type OpenToolRequest } from "../../common/openTool";
import { usePersistentState } from "../../state/usePersistentState";
import { GronPane, JsonPathPane } from "../json-formatter/QueryPanes";
import { parseForQuery } from "../shared/json/jsonFormat";
import { explorerClient, type DocStatus, type InspectedNode, type LargeSource, type SearchHit } from "./explorerClient";
import {
  EDITOR_LIMIT,
  EXPLAINED_KEY,
  INSPECT_MAX_CHILDREN,
  INSPECT_MAX_TEXT,
  LAYOUTS,
  POLL_MS,
  SEARCH_DELAY_MS,
  SEARCH_MAX_HITS,
  addRecent,
  caretOffset,
  documentName,
  isWorking,
  pathLabel,
  phaseLabel,
  sectionName,
  seconds,
  sizeLabel,
  suggestedFileName,
  type RecentFile,
} from "./explorerLogic";
import { InspectorPanel } from "./InspectorPanel";
import { LineView } from "./LineView";
import { session, type OpenDoc } from "./explorerSession";

const TOOL = "json-explorer";
const NAMESPACE = "json-inspector";
const URL_HINT =
  "A public or presigned link to a JSON document or an API that returns JSON. Small documents open in the editor; big ones are downloaded and opened read-only.";
const READ_ONLY_TIP = "The file is read from disk and never loaded whole, so it is read-only here. Strict JSON only (no comments or JSON5).";

function formatted(text: string, layout: string): string {
  try {
    const value = JSON.parse(text) as unknown;
    if (layout === "minify") return JSON.stringify(value);
    return JSON.stringify(value, null, layout === "tab" ? "\t" : Number(layout));
  } catch {
    return text;
  }
}

function sourceLabel(source: LargeSource): string {
  if (source.kind === "local") return source.path.split("/").filter(Boolean).pop() ?? source.path;
  return source.url;
}

export default function JsonExplorerPage() {
  const [input, setInput, , inputLoaded] = usePersistentState("input", "", NAMESPACE);
  const [showInspector] = usePersistentState("showInspector", true, NAMESPACE);
  const [recentFiles, setRecentFiles] = usePersistentState<RecentFile[]>("recentFiles", [], NAMESPACE);
  const [largeSource, setLargeSource, , sourceLoaded] = usePersistentState<LargeSource | null>("largeSource", null, NAMESPACE);
  const [largeLayout, setLargeLayout] = usePersistentState<string>("largeLayout", "2", NAMESPACE);

  const [doc, setDocState] = useState<OpenDoc | null>(session.doc);
  const [section, setSectionState] = useState(session.section);
  const [status, setStatus] = useState<DocStatus | null>(null);
  const [banner, setBanner] = useState<string | null>(null);
  const [notice, setNotice] = useState<{ text: string; bad: boolean; jsonl?: { path: string; lines: number } } | null>(null);
  const [openError, setOpenError] = useState<string | null>(null);
  const [pollTick, setPollTick] = useState(0);
  const [version, setVersion] = useState(0);
  const [urlOpen, setUrlOpen] = useState(false);
  const [url, setUrl] = useState("");
  const [goToText, setGoToText] = useState("");
  const [goTo, setGoTo] = useState<{ line: number } | null>(null);
  const [marked, setMarked] = useState<number | null>(null);
  const [node, setNode] = useState<InspectedNode | null>(null);
  const [inspectError, setInspectError] = useState<string | null>(null);
  const [query, setQuery] = useState("");
  const [hits, setHits] = useState<{ list: SearchHit[]; total: number; at: number } | null>(null);
  const [explained, setExplained] = useState(() => localStorage.getItem(EXPLAINED_KEY) === "1");
  // The section copy's query panes.
  const [sectionGron, setSectionGron] = useState(false);
  const [sectionPath, setSectionPath] = useState(false);
  const [pathQuery, setPathQuery] = useState("");

  const setDoc = useCallback((next: OpenDoc | null) => {
    session.doc = next;
    setDocState(next);
  }, []);
  const setSection = useCallback((next: { label: string; text: string } | null) => {
    session.section = next;
    setSectionState(next);
  }, []);

  const id = doc?.id ?? null;
  const pendingJsonl = useRef<string | null>(null);

  const closeDoc = useCallback(async () => {
    const open = session.doc;
    setDoc(null);
    setSection(null);
    setStatus(null);
    setBanner(null);
    setNode(null);
    setHits(null);
    setQuery("");
    setMarked(null);
    if (open) await explorerClient.close(open.id).catch(() => undefined);
  }, [setDoc, setSection]);

  const loadEditor = useCallback(
    async (text: string) => {
      await closeDoc();
      setInput(formatted(text, largeLayout));
    },
    [closeDoc, setInput, largeLayout],
  );

  const openLarge = useCallback(
    async (start: () => Promise<string>, source: LargeSource | null, label: string | null) => {
      setOpenError(null);
      await closeDoc();
      try {
        const newId = await start();
        setDoc({ id: newId, source, label });
        setLargeSource(source);
        setPollTick((n) => n + 1);
      } catch (error) {
        setOpenError(`Not opened: ${errorText(error)}`);
      }
    },
    [closeDoc, setDoc, setLargeSource],
  );

  const openSource = useCallback(
    async (source: LargeSource) => {
      setOpenError(null);
      if (source.kind === "url") return openLarge(() => explorerClient.open(source, largeLayout, EDITOR_LIMIT), source, null);
      try {
        const size = await explorerClient.fileSize(source.path);
        if (size <= EDITOR_LIMIT) {
          const text = await explorerClient.readText(source.path, EDITOR_LIMIT);
          setLargeSource(null);
          await loadEditor(text);
          return;
        }
      } catch (error) {
        setOpenError(`Not opened: ${errorText(error)}`);
        return;
      }
      return openLarge(() => explorerClient.open(source, largeLayout, EDITOR_LIMIT), source, null);
    },
    [openLarge, largeLayout, loadEditor, setLargeSource],
  );

  const openText = useCallback(
    (text: string, label: string) => {
      if (text.length <= EDITOR_LIMIT) return loadEditor(text);
      return openLarge(() => explorerClient.openText(text, largeLayout), null, label);
    },
    [loadEditor, openLarge, largeLayout],
  );

  // Hand-overs from other pages, now and on every later request.
  const handOver = useRef<(request: OpenToolRequest) => void>(() => undefined);
  handOver.current = (request) => {
    if (typeof request.text === "string") void openText(request.text, "Handed-over JSON");
    else if (request.source) void openSource(request.source);
  };
  const ready = inputLoaded && sourceLoaded;
  const started = useRef(false);
  useEffect(() => {
    if (!ready) return;
    const take = () => {
      const request = takeOpenToolRequest(TOOL);
      if (request) handOver.current(request);
      return request;
    };
    const first = take();
    if (!started.current) {
      started.current = true;
      // Reopen a remembered local file; a remembered URL is forgotten.
      if (!first && !session.doc && largeSource) {
        if (largeSource.kind === "local") void openSource(largeSource);
        else setLargeSource(null);
      }
    }
    window.addEventListener(OPEN_TOOL_EVENT, take);
    return () => window.removeEventListener(OPEN_TOOL_EVENT, take);
    // The remembered source is read once, when the page starts.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ready]);

  // Poll the status while a job runs.
  useEffect(() => {
    if (!id) return;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const poll = async () => {
      let next: DocStatus;
      try {
        next = await explorerClient.status(id);
      } catch (error) {
        if (live) setBanner(errorText(error));
        return;
      }
      if (!live) return;
      setStatus(next);
      setBanner(null);
      if (isWorking(next.phase)) {
        timer = setTimeout(() => void poll(), POLL_MS);
        return;
      }
      finished(next);
    };
    void poll();
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [id, pollTick]);

  const finishedRef = useRef<(s: DocStatus) => void>(() => undefined);
  finishedRef.current = (next: DocStatus) => {
    if (next.phase === "small") {
      void explorerClient.readText(next.path, EDITOR_LIMIT).then(
        (text) => loadEditor(text),
        (error: unknown) => setBanner(errorText(error)),
      );
      return;
    }
    if (next.phase === "ready") setVersion((v) => v + 1);
    const jsonlPath = pendingJsonl.current;
    if (jsonlPath) {
      pendingJsonl.current = null;
      if (next.error) setNotice({ text: next.error, bad: true });
      else if (next.jsonl && next.jsonl.path === jsonlPath)
        setNotice({ text: `Wrote ${next.jsonl.lines} lines to ${jsonlPath}`, bad: false, jsonl: next.jsonl });
    }
    const source = session.doc?.source;
    if (source && (next.phase === "ready" || next.phase === "invalid")) {
      setRecentFiles((list) => addRecent(list, { source, name: next.name, label: sourceLabel(source), openedAt: Date.now() }));
    }
  };
  function finished(next: DocStatus) {
    finishedRef.current(next);
  }

  const docName = documentName(doc?.label ?? status?.name ?? "");
  const lines = status?.phase === "ready" && status.output ? status.output.lines : 0;
  const working = status ? isWorking(status.phase) : !!doc;

  const inspectSeq = useRef(0);
  const inspect = useCallback(
    async (line: number) => {
      if (!id) return;
      const seq = ++inspectSeq.current;
      setMarked(line);
      try {
        const got = await explorerClient.inspect(id, line, INSPECT_MAX_TEXT, INSPECT_MAX_CHILDREN);
        if (seq !== inspectSeq.current) return;
        setNode(got);
        setInspectError(null);
      } catch (error) {
        if (seq === inspectSeq.current) setInspectError(errorText(error));
      }
    },
    [id],
  );

  const jump = useCallback((line: number) => {
    setGoTo({ line });
    setMarked(line);
  }, []);

  // Search 300 ms after the last change; a newer search voids older answers.
  const searchSeq = useRef(0);
  useEffect(() => {
    const seq = ++searchSeq.current;
    if (!id || !query || status?.phase !== "ready") {
      setHits(null);
      return;
    }
    const timer = setTimeout(() => {
      explorerClient.search(id, query, false, SEARCH_MAX_HITS).then(
        (result) => {
          if (seq !== searchSeq.current) return;
          setHits({ list: result.hits, total: result.total, at: 0 });
          if (result.hits.length > 0) {
            jump(result.hits[0].line);
            void inspect(result.hits[0].line);
          }
        },
        () => {
          if (seq === searchSeq.current) setHits(null);
        },
      );
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [id, query, status?.phase, version, jump, inspect]);

  const stepHit = (delta: number) => {
    if (!hits || hits.list.length === 0) return;
    const at = (hits.at + delta + hits.list.length) % hits.list.length;
    setHits({ ...hits, at });
    jump(hits.list[at].line);
    void inspect(hits.list[at].line);
  };

  const chooseLayout = async (layout: string) => {
    setLargeLayout(layout);
    if (!id || status?.phase !== "ready" || !status.output || status.output.layout === layout) return;
    try {
      await explorerClient.reformat(id, layout);
      setPollTick((n) => n + 1);
    } catch (error) {
      setNotice({ text: errorText(error), bad: true });
    }
  };

  const askPath = async (parts: string[], extension: string): Promise<string | null> => {
    try {
      return await dialog.save({ defaultPath: suggestedFileName(parts, extension), filters: [{ name: extension.toUpperCase(), extensions: [extension] }] });
    } catch (error) {
      setNotice({ text: errorText(error), bad: true });
      return null;
    }
  };

  const saveAs = async () => {
    if (!id) return;
    const path = await askPath([docName, status?.output?.layout === "minify" ? "minified" : "formatted"], "json");
    if (!path) return;
    try {
      const bytes = await explorerClient.save(id, path);
      setNotice({ text: `Saved ${sizeLabel(bytes)} to ${path}`, bad: false });
    } catch (error) {
      setNotice({ text: errorText(error), bad: true });
    }
  };

  const convert = async () => {
    if (!id) return;
    const path = await askPath([docName], "jsonl");
    if (!path) return;
    try {
      pendingJsonl.current = path;
      await explorerClient.toJsonl(id, path);
      setPollTick((n) => n + 1);
    } catch (error) {
      pendingJsonl.current = null;
      setNotice({ text: errorText(error), bad: true });
    }
  };

  const saveSection = async () => {
    if (!id || !node) return;
    const path = await askPath([docName, sectionName(node.path)], "json");
    if (!path) return;
    try {
      const bytes = await explorerClient.saveRange(id, node.start, node.end, path);
      setNotice({ text: `Saved ${sizeLabel(bytes)} to ${path}`, bad: false });
    } catch (error) {
      setNotice({ text: errorText(error), bad: true });
    }
  };

  const openSectionInEditor = async () => {
    if (!id || !node) return;
    try {
      const text = node.text ?? (await explorerClient.inspect(id, node.startLine, EDITOR_LIMIT, 0)).text;
      if (text === null) {
        setInspectError("That section is too large for the editor.");
        return;
      }
      setSection({ label: `${docName} › ${pathLabel(node.path)}`, text: formatted(text, "2") });
    } catch (error) {
      setInspectError(errorText(error));
    }
  };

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

function LargeView({
  status,
  banner,
  explained,
  onExplained,
  children,
}: {
  status: DocStatus | null;
  banner: string | null;
  explained: boolean;
  onExplained: () => void;
  children: ReactNode;
}) {
  const working = !status || isWorking(status.phase);
  const validation = status?.validation ?? null;
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div data-testid="status-line" className="flex shrink-0 items-center gap-3 border-b border-border px-2 py-1 text-xs">
        {status && working ? <Progress status={status} /> : null}
        {status && !working ? (
          <>
            {status.phase === "cancelled" ? (
              <span>Cancelled</span>
            ) : validation?.valid ? (
              <span title={`Checked in ${seconds(validation.elapsedMs)}s`}>Valid JSON</span>
            ) : validation ? (
              <span className="text-destructive-strong">1 problem</span>
            ) : null}
            <span title={READ_ONLY_TIP}>Large file, read-only</span>
            {validation?.topLevel ? <span>{validation.topLevel}</span> : null}
            {status.size ? <span>{sizeLabel(status.size)}</span> : null}
            {status.output ? (
              <span data-testid="output-summary">
                {status.output.lines} lines, formatted in {seconds(status.output.elapsedMs)}s
              </span>
            ) : null}
          </>
        ) : null}
      </div>
      {banner || (status?.phase === "error" && !status.output && status.error) ? (
        <div role="alert" className="shrink-0 border-b border-destructive/50 bg-destructive/10 px-2 py-1 text-xs text-destructive-strong">
          {banner ?? status?.error}
        </div>
      ) : null}
      {status && !explained && status.size > EDITOR_LIMIT ? (
        <div className="flex shrink-0 items-start gap-2 border-b border-border bg-muted px-2 py-1 text-xs">
          <span>
            This file is {sizeLabel(status.size)}, more than the editor holds ({sizeLabel(EDITOR_LIMIT)}), so it is read from disk instead of loaded: you can
            browse, search, inspect any part, reformat and save it. To edit or query part of it, click a line and choose Open in editor.
          </span>
          <button type="button" className="ml-auto px-1" aria-label="Dismiss" onClick={onExplained}>
            ×
          </button>
        </div>
      ) : null}
      {working ? (
        <p className="p-4 text-sm text-muted-foreground">The document appears when formatting finishes.</p>
      ) : status?.phase === "invalid" && validation?.error ? (
        <ParseError error={validation.error} />
      ) : status?.output ? (
        children
      ) : status?.phase !== "error" || status.error === null ? (
        <p className="p-4 text-sm text-muted-foreground">No output.</p>
      ) : null}
    </div>
  );
}

function Progress({ status }: { status: DocStatus }) {
  const total = status.bytesTotal;
  const share = total > 0 ? Math.min(1, status.bytesDone / total) : 0;
  return (
    <>
      <span data-testid="phase">{phaseLabel(status.phase)}…</span>
      <span className="relative h-1.5 w-40 overflow-hidden rounded bg-muted" role="progressbar" aria-valuenow={Math.round(share * 100)}>
        <span
          className={`absolute inset-y-0 left-0 bg-brand-teal ${total === 0 ? "w-1/3 animate-pulse" : ""}`}
          style={total > 0 ? { width: `${share * 100}%` } : undefined}
        />
      </span>
      <span>{total > 0 ? `${sizeLabel(status.bytesDone)} / ${sizeLabel(total)}` : sizeLabel(status.bytesDone)}</span>
    </>
  );
}

function ParseError({ error }: { error: NonNullable<NonNullable<DocStatus["validation"]>["error"]> }) {
  return (
    <div data-testid="parse-error" className="overflow-auto p-3 text-xs">
      <div className="font-medium">
        Line {error.line}, column {error.column}
      </div>
      <div className="mb-2">{error.message}</div>
      <pre className="font-mono">
        {(error.context ?? []).map((c) => {
          const lead = c.startColumn > 1 ? "…" : "";
          const shown = `${lead}${c.text}${c.clippedAfter > 0 ? "…" : ""}`;
          return (
            <span key={c.line}>
              {String(c.line).padStart(8)} {shown}
              {"\n"}
              {c.line === error.line ? `${" ".repeat(9 + caretOffset(error.column, c.startColumn))}^\n` : ""}
            </span>
          );
        })}
      </pre>
      <p className="text-muted-foreground">Fix the file in your editor and open it again. Large files are read-only here.</p>
    </div>
  );
}
