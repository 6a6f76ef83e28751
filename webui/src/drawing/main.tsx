// The drawing frame: the whiteboard editor inside the notes page's drawing
// editor. It talks to its parent window only, by messages, and touches no
// file and no back-end command.
import "./assetPath";
import "@excalidraw/excalidraw/index.css";
import "./drawing.css";
import { Excalidraw, MainMenu, convertToExcalidrawElements, exportToSvg, serializeAsJSON } from "@excalidraw/excalidraw";
import type { ExcalidrawImperativeAPI, BinaryFileData, AppState, LibraryItems } from "@excalidraw/excalidraw/types";
import type { OrderedExcalidrawElement } from "@excalidraw/excalidraw/element/types";
import { StrictMode, useEffect, useRef, useState } from "react";
import { createRoot } from "react-dom/client";
import { animateArrows, type ArrowLike } from "./animateSvg";
import { isFromParent, post, readMessage } from "./messages";
import { safeSceneFiles } from "./sceneFiles";

const LIBRARY_KEY = "excalidraw-library";
const FONTS_KEY = "excalidraw-fonts-loaded";
const APPLE = /Mac|iPhone|iPad/.test(navigator.platform);

function storedLibrary(): LibraryItems {
  try {
    const items: unknown = JSON.parse(localStorage.getItem(LIBRARY_KEY) ?? "[]");
    return Array.isArray(items) ? (items as LibraryItems) : [];
  } catch {
    return [];
  }
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

async function fontsReady(): Promise<void> {
  await Promise.race([document.fonts.ready, new Promise((r) => setTimeout(r, 500))]);
  const all = ["Excalifont", "Virgil", "Cascadia", "Assistant"].every((f) => document.fonts.check(`400 16px ${f}`));
  if (!all) await new Promise((r) => setTimeout(r, 100));
  try {
    sessionStorage.setItem(FONTS_KEY, JSON.stringify({ timestamp: Date.now() }));
  } catch {
    // The flag is only a hint.
  }
}

function pressKey(container: HTMLElement | null, init: KeyboardEventInit) {
  container?.focus();
  const event = () => new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...(APPLE ? { metaKey: true } : { ctrlKey: true }), ...init });
  window.dispatchEvent(event());
  document.dispatchEvent(event());
  container?.dispatchEvent(event());
}

type MermaidModule = typeof import("@excalidraw/mermaid-to-excalidraw");
let mermaid: Promise<MermaidModule> | null = null;

function DrawingFrame() {
  const [api, setApi] = useState<ExcalidrawImperativeAPI | null>(null);
  const [theme, setTheme] = useState<"light" | "dark">("light");
  const apiRef = useRef<ExcalidrawImperativeAPI | null>(null);
  apiRef.current = api;

  // Readiness: once mounted, after the fonts (or 1.5 s at the latest).
  useEffect(() => {
    if (!api) return;
    const timer = setTimeout(() => post("EXCALIDRAW_READY"), 1500);
    fontsReady().then(
      () => {
        clearTimeout(timer);
        post("EXCALIDRAW_READY");
      },
      () => {
        clearTimeout(timer);
        post("EXCALIDRAW_READY");
      },
    );
    return () => clearTimeout(timer);
  }, [api]);

  // Messages from the host window only.
  useEffect(() => {
    const onMessage = (event: MessageEvent) => {
      if (!isFromParent(event)) return;
      const msg = readMessage(event.data);
      if (!msg) return;
      if (msg.type === "SET_THEME") {
        setTheme(msg.payload === "dark" ? "dark" : "light");
        return;
      }
      const editor = apiRef.current;
      if (!editor) return;
      void handle(editor, msg.type, msg.payload);
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, []);

  // Links, downloads and new windows go to the host.
  useEffect(() => {
    const onClick = (event: MouseEvent) => {
      const link = (event.target as Element | null)?.closest?.("a");
      const href = link?.href ?? "";
      if (!link || !/^https?:\/\//.test(href)) return;
      const outside = new URL(href).origin !== location.origin;
      if (outside || link.target === "_blank" || link.closest(".library-menu-browse-button")) {
        event.preventDefault();
        event.stopPropagation();
        post("OPEN_EXTERNAL_URL", href);
      }
    };
    const anchorClick = HTMLAnchorElement.prototype.click;
    HTMLAnchorElement.prototype.click = function (this: HTMLAnchorElement) {
      if (this.download || this.href.startsWith("blob:")) {
        const name = this.download || "excalidraw-export";
        fetch(this.href)
          .then((r) => r.arrayBuffer())
          .then((buffer) => post("SAVE_FILE", { data: Array.from(new Uint8Array(buffer)), name }))
          .catch((e: unknown) => console.error("Could not hand the download over:", e));
        return;
      }
      anchorClick.call(this);
    };
    const open = window.open;
    window.open = (url?: string | URL, ...rest) => {
      const address = url ? String(url) : "";
      if (/^https?:\/\//.test(address)) {
        post("OPEN_EXTERNAL_URL", address);
        return null;
      }
      return open.call(window, url, ...rest);
    };
    document.addEventListener("click", onClick, true);
    return () => {
      document.removeEventListener("click", onClick, true);
      HTMLAnchorElement.prototype.click = anchorClick;
      window.open = open;
    };
  }, []);

  return (
    <Excalidraw
      excalidrawAPI={setApi}
      theme={theme}
      langCode="en"
      initialData={{ appState: { viewBackgroundColor: "#ffffff" }, libraryItems: storedLibrary() }}
      UIOptions={{ canvasActions: { loadScene: false, export: false, saveToActiveFile: false } }}
      onLibraryChange={(items) => {
        try {
          localStorage.setItem(LIBRARY_KEY, JSON.stringify(items));
        } catch {
          // The library lasts while the frame runs.
        }
      }}
      onChange={(elements, appState, files) => {
        if (elements.length === 0 && Object.keys(files).length === 0) return;
        const { viewBackgroundColor, scrollX, scrollY, zoom } = appState;
        post("SCENE_UPDATE", { elements, appState: { viewBackgroundColor, scrollX, scrollY, zoom }, files });
      }}
    >
      <MainMenu>
        <MainMenu.DefaultItems.Help />
        <MainMenu.Separator />
        <MainMenu.DefaultItems.SearchMenu />
        <MainMenu.Separator />
        <MainMenu.DefaultItems.ClearCanvas />
        <MainMenu.Separator />
        <MainMenu.DefaultItems.SaveAsImage />
        <MainMenu.DefaultItems.ChangeCanvasBackground />
      </MainMenu>
    </Excalidraw>
  );
}

interface ScenePayload {
  elements?: OrderedExcalidrawElement[];
  appState?: Partial<AppState>;
  files?: Record<string, BinaryFileData>;
}

async function handle(editor: ExcalidrawImperativeAPI, type: string, payload: unknown): Promise<void> {
  switch (type) {
    case "LOAD_SCENE": {
      if (!payload || typeof payload !== "object") return;
      const scene = payload as ScenePayload;
      editor.addFiles(safeSceneFiles(scene.files));
      const elements = scene.elements ?? [];
      editor.updateScene({ elements, appState: (scene.appState ?? {}) as AppState });
      editor.history.clear();
      if (elements.length > 0) editor.scrollToContent(elements, { fitToContent: false });
      return;
    }
    case "GET_SERIALIZED":
      post("SERIALIZED_DATA", serializeAsJSON(editor.getSceneElements(), editor.getAppState(), editor.getFiles(), "local"));
      return;
    case "OPEN_MERMAID_DIALOG":
      editor.updateScene({ appState: { openDialog: { name: "ttd", tab: "mermaid" } } });
      return;
    case "MERMAID_TO_SCENE": {
      if (typeof payload !== "string") return;
      try {
        mermaid ??= import("@excalidraw/mermaid-to-excalidraw");
        const { parseMermaidToExcalidraw } = await mermaid;
        const { elements: skeleton, files } = await parseMermaidToExcalidraw(payload, { themeVariables: { fontSize: "16px" } });
        if (files) editor.addFiles(safeSceneFiles(files));
        const added = convertToExcalidrawElements(skeleton, { regenerateIds: true });
        const elements = [...editor.getSceneElementsIncludingDeleted(), ...added];
        editor.updateScene({ elements });
        editor.scrollToContent(elements, { fitToContent: true });
      } catch (e) {
        post("MERMAID_ERROR", message(e));
      }
      return;
    }
    case "SET_BACKGROUND":
      if (typeof payload === "string") editor.updateScene({ appState: { viewBackgroundColor: payload } });
      return;
    case "EXPORT_ANIMATED_SVG":
      try {
        const elements = editor.getSceneElements();
        const appState = editor.getAppState();
        const svg = await exportToSvg({
          elements,
          appState: { ...appState, exportBackground: true, exportWithDarkMode: appState.theme === "dark" },
          files: editor.getFiles(),
        });
        animateArrows(svg, elements as unknown as ArrowLike[]);
        post("ANIMATED_SVG_DATA", new XMLSerializer().serializeToString(svg));
      } catch (e) {
        post("EXPORT_ERROR", message(e));
      }
      return;
    case "TRIGGER_EXPORT_MODAL": {
      for (const name of ["saveAsImage", "imageExport", "exportImage"]) {
        editor.updateScene({ appState: { openDialog: { name } as AppState["openDialog"] } });
        if (editor.getAppState().openDialog?.name === name) return;
      }
      pressKey(document.querySelector<HTMLElement>(".excalidraw-container"), { key: "e", code: "KeyE", keyCode: 69, shiftKey: true } as KeyboardEventInit);
      return;
    }
    case "TRIGGER_CLEAR_CANVAS":
      pressKey(document.querySelector<HTMLElement>(".excalidraw-container"), { key: "Delete", keyCode: 46 } as KeyboardEventInit);
      return;
  }
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <DrawingFrame />
  </StrictMode>,
);
