// The JSON inspector page: small documents open in the editor; large files,
// URLs and long pasted text are opened by the back end and browsed by line.
import { useRef, useState } from "react";
import { usePersistentState } from "../../state/usePersistentState";
import type { LargeSource } from "./explorerClient";
import { documentName, type RecentFile } from "./explorerLogic";
import { DocumentNotices } from "./DocumentNotices";
import { EditorDocument, type SectionPanes } from "./EditorDocument";
import { LargeFileButtons, LayoutControls, OpenButtons } from "./ExplorerToolbar";
import { LargeDocument } from "./LargeDocument";
import { LineSearchBar } from "./LineSearchBar";
import { UrlForm } from "./UrlForm";
import { useExplorerDocument } from "./useExplorerDocument";
import { useFileActions } from "./useFileActions";
import { useInspector } from "./useInspector";
import { useLineSearch } from "./useLineSearch";

const NAMESPACE = "json-inspector";

export default function JsonExplorerPage() {
  const [input, setInput, , inputLoaded] = usePersistentState("input", "", NAMESPACE);
  const [showInspector] = usePersistentState("showInspector", true, NAMESPACE);
  const [recentFiles, setRecentFiles] = usePersistentState<RecentFile[]>("recentFiles", [], NAMESPACE);
  const [largeSource, setLargeSource, , sourceLoaded] = usePersistentState<LargeSource | null>("largeSource", null, NAMESPACE);
  const [largeLayout, setLargeLayout] = usePersistentState<string>("largeLayout", "2", NAMESPACE);

  const [urlOpen, setUrlOpen] = useState(false);
  const [url, setUrl] = useState("");
  const [goToText, setGoToText] = useState("");
  const [panes, setPanes] = useState<SectionPanes>({ gron: false, path: false, query: "" });

  const onClosed = useRef(() => {});
  const explorer = useExplorerDocument({ ready: inputLoaded && sourceLoaded, largeSource, setLargeSource, largeLayout, setInput, setRecentFiles, onClosed });
  const { doc, section, status } = explorer;
  const inspector = useInspector(explorer.id);
  const search = useLineSearch(explorer.id, status?.phase, explorer.version, inspector.jump, inspector.inspect);
  onClosed.current = () => {
    inspector.reset();
    search.reset();
  };
  const docName = documentName(doc?.label ?? status?.name ?? "");
  const actions = useFileActions({ explorer, inspector, docName, setLargeLayout });
  const large = doc && !section;

  return (
    <div className="flex min-h-[480px] flex-col overflow-hidden rounded-lg border border-border" style={{ height: "calc(100vh - 9rem)" }}>
      <div className="flex shrink-0 flex-wrap items-center gap-1 border-b border-border px-2 py-1 text-xs">
        <OpenButtons explorer={explorer} recentFiles={recentFiles} onToggleUrl={() => setUrlOpen((o) => !o)} />
        <span className="mx-1 h-5 w-px bg-border" />
        <LayoutControls explorer={explorer} actions={actions} input={input} setInput={setInput} layout={largeLayout} setLayout={setLargeLayout} />
        {large ? <LargeFileButtons explorer={explorer} actions={actions} onClosed={() => setLargeSource(null)} /> : null}
        {large && status?.phase === "ready" ? (
          <LineSearchBar status={status} search={search} inspector={inspector} goToText={goToText} setGoToText={setGoToText} />
        ) : null}
      </div>
      {urlOpen ? (
        <UrlForm
          url={url}
          setUrl={setUrl}
          onOpen={(source) => {
            setUrlOpen(false);
            if (source) void explorer.openSource(source);
          }}
        />
      ) : null}
      <DocumentNotices openError={explorer.openError} notice={explorer.notice} onDismiss={() => explorer.setNotice(null)} />
      {large ? (
        <LargeDocument explorer={explorer} inspector={inspector} actions={actions} needle={search.query} showInspector={showInspector} />
      ) : (
        <EditorDocument explorer={explorer} input={input} setInput={setInput} panes={panes} setPanes={setPanes} />
      )}
    </div>
  );
}
