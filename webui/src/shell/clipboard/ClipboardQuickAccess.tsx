// The bar at the bottom right that offers the tools able to open what the
// user has just copied. The text never leaves the interface.
import { ChevronDown, ClipboardCheck, Settings2, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { clipboard } from "../../bridge";
import { setSetting, useAppSettings } from "../../settings/appSettings";
import { usePersistentState } from "../../state/usePersistentState";
import { describeTool } from "../catalogue";
import { openTool } from "../../common/openTool";
import { modShiftKey } from "../../common/platform";
import { ToolIcon } from "../../common/ToolIcon";
import { classifyClipboard, type ClipboardKind, type ClipboardTarget } from "./classify";
import { menuSections, openRequestFor, preferredTarget, previewText, rememberId } from "./offers";

interface Suggestion {
  text: string;
  kinds: ClipboardKind[];
  manual: boolean;
}

const OFF_NOTICE_MS = 6000;

// The last text seen lives for the run only, so a restart may offer it again.
let lastSeen: string | null = null;

export function resetClipboardMemory(): void {
  lastSeen = null;
}

async function readClipboard(): Promise<string | null> {
  try {
    const text = await clipboard.readText();
    return typeof text === "string" && text !== "" ? text : null;
  } catch {
    return null;
  }
}

const targetLabel = (target: ClipboardTarget) => {
  const { label } = describeTool(target.tool);
  return target.tool === "my-notes" ? `${label} › New note` : label;
};

export function ClipboardQuickAccess() {
  const settings = useAppSettings();
  const [lastTool, setLastTool] = usePersistentState<Record<string, string>>("lastTool", {}, "clipboard-detect");
  const [shown, setShown] = useState<Suggestion | null>(null);
  const [offNotice, setOffNotice] = useState(false);
  const [menu, setMenu] = useState<"tools" | "settings" | null>(null);
  const [filter, setFilter] = useState("");
  const settingsRef = useRef(settings);
  settingsRef.current = settings;

  const check = useCallback(async (manual: boolean) => {
    const text = await readClipboard();
    if (text === null) return;
    if (!manual && text === lastSeen) return;
    lastSeen = text;
    const { clipboardTextNotes, clipboardTextMinChars } = settingsRef.current;
    const kinds = classifyClipboard(text, { on: clipboardTextNotes, minChars: clipboardTextMinChars });
    if (kinds.length > 0 || manual) {
      setMenu(null);
      setFilter("");
      setShown({ text, kinds, manual });
    }
  }, []);

  useEffect(() => {
    const onFocus = () => {
      if (settingsRef.current.clipboardDetect) void check(false);
    };
    const onCopy = () => {
      if (!settingsRef.current.clipboardDetect) return;
      const selected = window.getSelection()?.toString();
      const field = document.activeElement;
      const fieldText =
        field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement ? field.value.slice(field.selectionStart ?? 0, field.selectionEnd ?? 0) : "";
      const text = fieldText || selected;
      if (text) lastSeen = text;
    };
    const onKey = (event: KeyboardEvent) => {
      if ((event.metaKey || event.ctrlKey) && event.shiftKey && event.key.toLowerCase() === "v") {
        event.preventDefault();
        void check(true);
      }
    };
    window.addEventListener("focus", onFocus);
    document.addEventListener("copy", onCopy);
    document.addEventListener("cut", onCopy);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("copy", onCopy);
      document.removeEventListener("cut", onCopy);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [check]);

  useEffect(() => {
    if (!shown) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      if (menu) setMenu(null);
      else setShown(null);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [shown, menu]);

  useEffect(() => {
    if (!offNotice) return;
    const timer = setTimeout(() => setOffNotice(false), OFF_NOTICE_MS);
    return () => clearTimeout(timer);
  }, [offNotice]);

  const close = () => {
    setMenu(null);
    setShown(null);
  };

  const choose = (target: ClipboardTarget) => {
    if (!shown) return;
    const kindId = rememberId(shown.kinds);
    setLastTool((prev) => ({ ...prev, [kindId]: target.tool }));
    openTool(openRequestFor(target, shown.text, shown.kinds));
    close();
  };

  const boxStyle = { width: "min(560px, calc(100vw - 2rem))" };

  if (offNotice && !shown) {
    return (
      <div
        role="status"
        data-testid="clipboard-off-notice"
        className="fixed bottom-4 right-4 z-40 flex items-center gap-2 rounded-lg border border-border bg-card p-2 text-sm shadow-lg"
        style={boxStyle}
      >
        <span className="min-w-0 flex-1">Clipboard suggestions are off. Turn them on again in Settings › Clipboard.</span>
        <button
          type="button"
          className="rounded px-2 py-1 text-xs hover:bg-accent"
          onClick={() => {
            setSetting("clipboardDetect", true);
            setOffNotice(false);
          }}
        >
          Undo
        </button>
        <button type="button" aria-label="Dismiss" title="Dismiss" className="rounded p-1 hover:bg-accent" onClick={() => setOffNotice(false)}>
          <X aria-hidden="true" className="h-4 w-4" />
        </button>
      </div>
    );
  }
  if (!shown) return null;

  const preferred = preferredTarget(shown.kinds, lastTool);
  const remembered = lastTool[rememberId(shown.kinds)];
  const sections = menuSections(shown.kinds)
    .map((s) => ({ ...s, targets: s.targets.filter((t) => targetLabel(t).toLowerCase().includes(filter.trim().toLowerCase())) }))
    .filter((s) => s.targets.length > 0);
  const prefLabel = preferred ? describeTool(preferred.tool) : null;

  return (
    <div
      role="status"
      data-testid="clipboard-bar"
      className="fixed bottom-4 right-4 z-40 rounded-lg border border-border bg-card text-sm shadow-lg"
      style={boxStyle}
    >
      <div className="flex items-center gap-2 p-2">
        <ClipboardCheck aria-hidden="true" className="h-4 w-4 shrink-0 text-brand-teal-strong" />
        <span className="shrink-0 font-medium">Quick access</span>
        <span className="h-4 w-px shrink-0 bg-border" />
        <span className="shrink-0 text-muted-foreground" data-testid="clipboard-kind">
          {shown.kinds[0]?.label ?? "Not recognised"}
        </span>
        <span className="min-w-[3rem] flex-1 truncate font-mono text-xs text-muted-foreground">{previewText(shown.text)}</span>
        <button type="button" title="Skip this text (Esc)" className="rounded px-2 py-1 text-xs hover:bg-accent" onClick={close}>
          Skip
        </button>
        {preferred && prefLabel && (
          <button
            type="button"
            data-testid="clipboard-open"
            className="flex min-w-0 max-w-[45%] items-center gap-1 rounded bg-brand-teal/20 px-2 py-1 text-xs font-medium text-brand-teal-strong hover:bg-brand-teal/30"
            onClick={() => choose(preferred)}
          >
            <ToolIcon icon={prefLabel.icon} size={1} />
            <span className="truncate">{preferred.tool === "my-notes" ? `New note in ${prefLabel.label}` : `Open in ${prefLabel.label}`}</span>
          </button>
        )}
        <button
          type="button"
          aria-label={preferred ? "Open with another tool" : "Open with"}
          title={preferred ? "Open with another tool" : "Open with"}
          className="flex items-center rounded px-1 py-1 text-xs hover:bg-accent"
          onClick={() => setMenu(menu === "tools" ? null : "tools")}
        >
          {!preferred && "Open with"}
          <ChevronDown aria-hidden="true" className="h-4 w-4" />
        </button>
        <button
          type="button"
          title="Clipboard suggestions"
          aria-label="Clipboard suggestions"
          className="rounded p-1 hover:bg-accent"
          onClick={() => setMenu(menu === "settings" ? null : "settings")}
        >
          <Settings2 aria-hidden="true" className="h-4 w-4" />
        </button>
        <button type="button" title="Skip (Esc)" aria-label="Skip" className="rounded p-1 hover:bg-accent" onClick={close}>
          <X aria-hidden="true" className="h-4 w-4" />
        </button>
      </div>
      {menu === "tools" && (
        <div role="menu" className="max-h-72 overflow-auto border-t border-border p-2">
          <input
            autoFocus
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
            placeholder="Filter tools…"
            aria-label="Filter tools…"
            autoComplete="off"
            autoCorrect="off"
            autoCapitalize="off"
            spellCheck={false}
            className="mb-2 w-full rounded border border-border bg-background px-2 py-1 text-xs"
          />
          {sections.length === 0 && <div className="px-2 py-1 text-xs text-muted-foreground">No tool matches.</div>}
          {sections.map((section) => (
            <div key={section.heading}>
              <div className="px-2 pt-1 text-xs font-semibold text-muted-foreground">{section.heading}</div>
              {section.targets.map((target) => (
                <button
                  key={`${section.heading}:${target.tool}`}
                  type="button"
                  role="menuitem"
                  className="flex w-full items-center gap-2 rounded px-2 py-1 text-left text-xs hover:bg-accent"
                  onClick={() => choose(target)}
                >
                  <ToolIcon icon={describeTool(target.tool).icon} size={1} />
                  <span className="flex-1">{targetLabel(target)}</span>
                  {remembered === target.tool && <span className="text-muted-foreground">last used</span>}
                </button>
              ))}
            </div>
          ))}
        </div>
      )}
      {menu === "settings" && (
        <div role="menu" className="border-t border-border p-2 text-xs">
          {settings.clipboardDetect ? (
            <button
              type="button"
              role="menuitem"
              className="w-full rounded px-2 py-1 text-left hover:bg-accent"
              onClick={() => {
                setSetting("clipboardDetect", false);
                close();
                setOffNotice(true);
              }}
            >
              <div>Turn off clipboard suggestions</div>
              <div className="text-muted-foreground">Turn them on again in Settings › Clipboard</div>
            </button>
          ) : (
            <button
              type="button"
              role="menuitem"
              className="w-full rounded px-2 py-1 text-left hover:bg-accent"
              onClick={() => setSetting("clipboardDetect", true)}
            >
              Turn on clipboard suggestions
            </button>
          )}
          <div role="menuitem" aria-disabled="true" className="px-2 py-1 text-muted-foreground">
            {modShiftKey("V")} checks the clipboard any time
          </div>
        </div>
      )}
    </div>
  );
}
