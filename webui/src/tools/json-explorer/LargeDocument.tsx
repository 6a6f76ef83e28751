// An open large document: its status, then its lines beside the inspector
// once it is ready.
import { useState } from "react";
import { explorerClient } from "./explorerClient";
import { EXPLAINED_KEY, readyLines } from "./explorerLogic";
import { InspectorPanel } from "./InspectorPanel";
import { LargeView } from "./LargeView";
import { LineView } from "./LineView";
import type { FileActions } from "./useFileActions";
import type { ExplorerDocument } from "./useExplorerDocument";
import type { Inspector } from "./useInspector";

export function LargeDocument({
  explorer,
  inspector,
  actions,
  needle,
  showInspector,
}: {
  explorer: ExplorerDocument;
  inspector: Inspector;
  actions: FileActions;
  needle: string;
  showInspector: boolean;
}) {
  const { doc, status, banner, version } = explorer;
  const { goTo, marked, node, inspectError, inspect, jump } = inspector;
  const [explained, setExplained] = useState(() => localStorage.getItem(EXPLAINED_KEY) === "1");
  return (
    <LargeView
      status={status}
      banner={banner}
      explained={explained}
      onExplained={() => {
        localStorage.setItem(EXPLAINED_KEY, "1");
        setExplained(true);
      }}
    >
      {doc && status?.phase === "ready" && status.output ? (
        <div className="flex min-h-0 flex-1">
          <LineView
            docKey={`${doc.id}:${version}`}
            lines={readyLines(status)}
            readLines={(start, count) => explorerClient.readLines(doc.id, start, count)}
            needle={needle}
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
              onOpenInEditor={() => void actions.openSectionInEditor()}
              onSaveSection={() => void actions.saveSection()}
            />
          ) : null}
        </div>
      ) : null}
    </LargeView>
  );
}
