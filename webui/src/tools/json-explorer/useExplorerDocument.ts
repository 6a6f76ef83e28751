// The document the inspector page shows: small ones go to the editor, large
// files, URLs and long texts are opened by the back end, whose status is
// polled while a job runs. Hand-overs from other pages open here too.
import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import { errorText } from "../../bridge";
import { OPEN_TOOL_EVENT, takeOpenToolRequest, type OpenToolRequest } from "../../common/openTool";
import { explorerClient, type DocStatus, type LargeSource } from "./explorerClient";
import { EDITOR_LIMIT, POLL_MS, addRecent, isWorking, type RecentFile } from "./explorerLogic";
import { session, type OpenDoc } from "./explorerSession";

const TOOL = "json-explorer";

export type Section = { label: string; text: string };
export type Notice = { text: string; bad: boolean; jsonl?: { path: string; lines: number } };

export function formatted(text: string, layout: string): string {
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

export interface ExplorerDocumentOptions {
  /** Both remembered values have loaded. */
  ready: boolean;
  largeSource: LargeSource | null;
  setLargeSource: (source: LargeSource | null) => void;
  largeLayout: string;
  setInput: (text: string) => void;
  setRecentFiles: Dispatch<SetStateAction<RecentFile[]>>;
  /** Clears what the page shows of a document when it closes. */
  onClosed: { current: () => void };
}

export function useExplorerDocument({ ready, largeSource, setLargeSource, largeLayout, setInput, setRecentFiles, onClosed }: ExplorerDocumentOptions) {
  const [doc, setDocState] = useState<OpenDoc | null>(session.doc);
  const [section, setSectionState] = useState(session.section);
  const [status, setStatus] = useState<DocStatus | null>(null);
  const [banner, setBanner] = useState<string | null>(null);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [openError, setOpenError] = useState<string | null>(null);
  const [pollTick, setPollTick] = useState(0);
  const [version, setVersion] = useState(0);

  const setDoc = useCallback((next: OpenDoc | null) => {
    session.doc = next;
    setDocState(next);
  }, []);
  const setSection = useCallback((next: Section | null) => {
    session.section = next;
    setSectionState(next);
  }, []);

  const id = doc?.id ?? null;
  const pendingJsonl = useRef<string | null>(null);
  /** Polls the status again, after a job was started on the open document. */
  const refresh = useCallback(() => setPollTick((n) => n + 1), []);

  const closeDoc = useCallback(async () => {
    const open = session.doc;
    setDoc(null);
    setSection(null);
    setStatus(null);
    setBanner(null);
    onClosed.current();
    if (open) await explorerClient.close(open.id).catch(() => undefined);
  }, [setDoc, setSection, onClosed]);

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

  return {
    doc,
    id,
    section,
    setSection,
    status,
    banner,
    setBanner,
    notice,
    setNotice,
    openError,
    setOpenError,
    version,
    pendingJsonl,
    refresh,
    closeDoc,
    openSource,
    openText,
  };
}

export type ExplorerDocument = ReturnType<typeof useExplorerDocument>;
