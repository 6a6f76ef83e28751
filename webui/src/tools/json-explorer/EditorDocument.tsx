// The editor side of the page: the pasted or small document, or a section
// copied out of a large one with its own JSONPath and Gron panes.
import { useMemo } from "react";
import { CodeEditor } from "../../formatters/frame/CodeEditor";
import { parseForQuery } from "../shared/json/jsonFormat";
import { GronPane, JsonPathPane } from "../shared/query/QueryPanes";
import { EDITOR_LIMIT } from "./explorerLogic";
import type { ExplorerDocument } from "./useExplorerDocument";

/** Which query panes the section copy shows, and its JSONPath query. */
export interface SectionPanes {
  gron: boolean;
  path: boolean;
  query: string;
}

export function EditorDocument({
  explorer,
  input,
  setInput,
  panes,
  setPanes,
}: {
  explorer: ExplorerDocument;
  input: string;
  setInput: (text: string) => void;
  panes: SectionPanes;
  setPanes: (change: (panes: SectionPanes) => SectionPanes) => void;
}) {
  const { section, setSection, openText } = explorer;
  const sectionText = section?.text ?? null;
  const sectionParsed = useMemo(() => (sectionText === null ? undefined : parseForQuery(sectionText, "json", false)), [sectionText]);

  const onEditorChange = (text: string) => {
    if (text.length > EDITOR_LIMIT) void openText(text, "Pasted JSON");
    else setInput(text);
  };

  return (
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
            aria-pressed={panes.path}
            title={panes.path ? "Hide the JSONPath pane" : "Query the section with JSONPath"}
            onClick={() => setPanes((p) => ({ ...p, path: !p.path }))}
          >
            JSONPath
          </button>
          <button
            type="button"
            className="h-7 rounded-md px-2 hover:bg-accent aria-pressed:bg-accent"
            aria-pressed={panes.gron}
            title={panes.gron ? "Hide the Gron pane" : "Every path of the section as one assignment per line (Gron)"}
            onClick={() => setPanes((p) => ({ ...p, gron: !p.gron }))}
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
      {section && (panes.path || panes.gron) ? (
        <div className="flex h-2/5 min-h-0 shrink-0 border-t border-border">
          {panes.path ? (
            <div className="min-w-0 flex-1">
              <JsonPathPane parsed={sectionParsed} query={panes.query} setQuery={(query) => setPanes((p) => ({ ...p, query }))} indent="  " lineWrapping />
            </div>
          ) : null}
          {panes.gron ? (
            <div className="min-w-0 flex-1 border-l border-border first:border-l-0">
              <GronPane parsed={sectionParsed} lineWrapping />
            </div>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
