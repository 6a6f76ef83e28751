// What the toolbar and the inspector do with an open large document:
// reformat it, save it or one section, convert it to JSONL, or copy a section
// into the editor. Each result or failure is reported as a notice.
import { dialog, errorText } from "../../bridge";
import { explorerClient } from "./explorerClient";
import { EDITOR_LIMIT, pathLabel, sectionName, sizeLabel, suggestedFileName } from "./explorerLogic";
import { formatted, type ExplorerDocument } from "./useExplorerDocument";
import type { Inspector } from "./useInspector";

export interface FileActionsOptions {
  explorer: Pick<ExplorerDocument, "id" | "status" | "setNotice" | "setSection" | "pendingJsonl" | "refresh">;
  inspector: Pick<Inspector, "node" | "setInspectError">;
  docName: string;
  setLargeLayout: (layout: string) => void;
}

export function useFileActions({ explorer, inspector, docName, setLargeLayout }: FileActionsOptions) {
  const { id, status, setNotice, setSection, pendingJsonl, refresh } = explorer;
  const { node, setInspectError } = inspector;

  const chooseLayout = async (layout: string) => {
    setLargeLayout(layout);
    if (!id || status?.phase !== "ready" || !status.output || status.output.layout === layout) return;
    try {
      await explorerClient.reformat(id, layout);
      refresh();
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
      refresh();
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

  return { chooseLayout, saveAs, convert, saveSection, openSectionInEditor };
}

export type FileActions = ReturnType<typeof useFileActions>;
