// The sidebar: search, fixed and pinned entries, grouped tools, rail mode,
// the clock and the footer.
import { useEffect, useMemo, useState, type DragEvent } from "react";
import { appVersion, productName } from "../appConfig";
import { versionLabel } from "../version";
import { useAppearance } from "../settings/AppearanceProvider";
import { DENSITY_METRICS, toggledTheme } from "../settings/appearance";
import { FIXED_BOTTOM, FIXED_IDS, FIXED_TOP, GROUP_SECTIONS, getGroup, groupIcon, groupOf, groupTitle, hasTabs, matchGroup, type ToolGroup } from "./catalogue";
import { type UpdateService } from "./updates/useUpdates";
import { clockDateLine, clockTimeLine, nextClockRefresh } from "./clock";
import { TOOL_PAGES } from "./pages";
import { movePin, togglePin } from "./pins";
import { ToolIcon } from "../common/ToolIcon";
import { LayoutGrid, Loader2, Mail, Moon, PanelLeftClose, PanelLeftOpen, Settings, Sun } from "lucide-react";

// The brand colour as text on the sidebar's grey (and its brand tint): a
// shade darker in the light theme, where the brand itself reads below 4.5:1.
const BRAND_TEXT = "text-[color-mix(in_srgb,var(--brand)_80%,black)] dark:text-brand";

interface DragState {
  id: string;
  over: string | null;
  after: boolean;
}

function useClock(): [string, string] {
  const [lines, setLines] = useState<[string, string]>(() => {
    const now = new Date();
    return [clockDateLine(now), clockTimeLine(now)];
  });
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout>;
    const refresh = () => {
      const now = new Date();
      const next: [string, string] = [clockDateLine(now), clockTimeLine(now)];
      setLines((old) => (old[0] === next[0] && old[1] === next[1] ? old : next));
      clearTimeout(timer);
      timer = setTimeout(refresh, nextClockRefresh(new Date()));
    };
    timer = setTimeout(refresh, nextClockRefresh(new Date()));
    const onVisible = () => document.visibilityState === "visible" && refresh();
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      clearTimeout(timer);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, []);
  return lines;
}

export function SidebarClock({ onOpen }: { onOpen: (tool: string) => void }) {
  const [date, time] = useClock();
  // A line whose tool has no page in this build is plain text, not a link to nowhere.
  const line = (text: string, tool: string, tip: string) =>
    !TOOL_PAGES[tool] ? (
      <div className="truncate text-xs text-muted-foreground">{text}</div>
    ) : (
      <div
        role="link"
        tabIndex={0}
        title={tip}
        className="cursor-pointer truncate text-xs text-muted-foreground hover:text-foreground"
        onClick={() => {
          if (window.getSelection()?.toString()) return;
          onOpen(tool);
        }}
        onKeyDown={(e) => e.key === "Enter" && onOpen(tool)}
      >
        {text}
      </div>
    );
  return (
    <div className="min-w-0" data-testid="sidebar-clock">
      {line(date, "year-calendar", "Open My Calendar")}
      {line(time, "daylight-saving-time", "Open World Clock & DST")}
    </div>
  );
}

export interface SidebarProps {
  rail: boolean;
  railBusy: boolean;
  onRail: () => void;
  active: string | null;
  search: string;
  setSearch: (text: string) => void;
  pins: string[];
  onPins: (pins: string[]) => void;
  pinnedOpen: boolean;
  setPinnedOpen: (open: boolean) => void;
  onOpen: (tool: string) => void;
  onOpenGroup: (group: ToolGroup) => void;
  onAllTools: () => void;
  onSettings: () => void;
  onFeedback: () => void;
  updates: UpdateService;
  onNotices: () => void;
}

export function Sidebar(props: SidebarProps) {
  const { rail, active, search, pins, onPins } = props;
  const { sidebarDensity, currentTheme, setTheme } = useAppearance();
  const metrics = DENSITY_METRICS[sidebarDensity];
  const [drag, setDrag] = useState<DragState | null>(null);
  const query = search.trim().toLowerCase();
  const activeGroup = active ? groupOf(active)?.id : undefined;
  const year = new Date().getFullYear();

  const pinnedGroups = useMemo(
    () =>
      pins
        .filter((id) => !FIXED_IDS.has(id))
        .map(getGroup)
        .filter((g): g is ToolGroup => !!g),
    [pins],
  );
  const shownPinned = pinnedGroups
    .map((g) => ({ group: g, tabs: matchGroup(g, query) }))
    .filter((m): m is { group: ToolGroup; tabs: string[] } => m.tabs !== null);
  const middle = GROUP_SECTIONS.slice(1, 3).map((section) =>
    section
      .filter((g) => !pins.includes(g.id))
      .map((g) => ({ group: g, tabs: matchGroup(g, query) }))
      .filter((m): m is { group: ToolGroup; tabs: string[] } => m.tabs !== null),
  );
  const fixedMatch = [...FIXED_TOP, ...FIXED_BOTTOM].some((g) => matchGroup(g, query) !== null);
  const nothing = query !== "" && !fixedMatch && shownPinned.length === 0 && middle.every((s) => s.length === 0);

  const entry = (group: ToolGroup, tabs: string[], pinnable: boolean, draggable = false) => {
    const pinned = pins.includes(group.id);
    const dragTarget = drag && drag.over === group.id && drag.id !== group.id;
    const onDragOver = (e: DragEvent<HTMLDivElement>) => {
      if (!drag) return;
      e.preventDefault();
      const box = e.currentTarget.getBoundingClientRect();
      const after = e.clientY > box.top + box.height / 2;
      if (drag.over !== group.id || drag.after !== after) setDrag({ ...drag, over: group.id, after });
    };
    return (
      <div
        key={group.id}
        data-entry={group.id}
        draggable={draggable && query === ""}
        onDragStart={
          draggable && query === ""
            ? (e) => {
                e.dataTransfer.effectAllowed = "move";
                e.dataTransfer.setData("text/plain", group.id);
                setDrag({ id: group.id, over: null, after: false });
              }
            : undefined
        }
        onDragOver={draggable ? onDragOver : undefined}
        onDrop={
          draggable
            ? (e) => {
                e.preventDefault();
                if (drag && drag.id !== group.id) onPins(movePin(pins, drag.id, group.id, drag.after));
                setDrag(null);
              }
            : undefined
        }
        onDragEnd={() => setDrag(null)}
        style={{
          opacity: drag?.id === group.id ? 0.5 : 1,
          boxShadow: dragTarget ? `0 ${drag.after ? 2 : -2}px 0 0 var(--brand)` : undefined,
        }}
      >
        <div
          role="button"
          tabIndex={0}
          title={rail ? groupTitle(group) : undefined}
          aria-current={activeGroup === group.id ? "page" : undefined}
          onClick={() => props.onOpenGroup(group)}
          onKeyDown={(e) => e.key === "Enter" && props.onOpenGroup(group)}
          className={`group flex cursor-pointer items-center gap-2 rounded-md px-2 text-sm ${activeGroup === group.id ? `bg-brand/10 font-medium ${BRAND_TEXT}` : "hover:bg-accent"}`}
          style={{ height: metrics.rowHeight }}
        >
          <ToolIcon icon={groupIcon(group)} size={1.125} />
          {!rail && <span className="min-w-0 flex-1 truncate">{groupTitle(group)}</span>}
          {!rail && pinnable && (
            <button
              type="button"
              className="hidden shrink-0 rounded px-1 text-xs text-muted-foreground group-focus-within:block group-hover:block hover:text-brand"
              title={pinned ? "Remove from Pinned" : "Pin to the top of the side menu"}
              aria-label={pinned ? "Remove from Pinned" : "Pin to the top of the side menu"}
              data-pin={group.id}
              onClick={(e) => {
                e.stopPropagation();
                onPins(togglePin(pins, group.id));
              }}
            >
              {pinned ? "−" : "+"}
            </button>
          )}
        </div>
        {!rail && tabs.length > 0 && hasTabs(group) && (
          <div className="ml-7 flex flex-col">
            {tabs.map((tool) => (
              <button
                key={tool}
                type="button"
                data-tab={tool}
                className={`truncate rounded px-2 text-left text-xs ${tool === active ? BRAND_TEXT : "text-muted-foreground hover:text-foreground"}`}
                onClick={() => props.onOpen(tool)}
              >
                {group.tabs.find((t) => t.tool === tool)?.label}
              </button>
            ))}
          </div>
        )}
      </div>
    );
  };

  const fixed = (groups: readonly ToolGroup[]) => groups.map((g) => entry(g, matchGroup(g, query) ?? [], false));
  const rule = <hr className="border-border" style={{ marginTop: metrics.sectionMargin, marginBottom: metrics.sectionPadding }} />;

  return (
    <div className="flex h-full min-h-0 flex-col px-2 pt-2">
      <div className="flex items-center gap-2 pb-2">
        <img src="/64x64.png" alt={productName} className="h-8 w-8" />
        {!rail && <SidebarClock onOpen={props.onOpen} />}
        <button
          type="button"
          className="ml-auto rounded px-1 text-muted-foreground hover:text-foreground disabled:opacity-50"
          title={rail ? "Expand sidebar" : "Collapse sidebar"}
          aria-label={rail ? "Expand sidebar" : "Collapse sidebar"}
          disabled={props.railBusy}
          onClick={props.onRail}
        >
          {rail ? (
            <PanelLeftOpen aria-hidden="true" className="h-[1.1rem] w-[1.1rem]" />
          ) : (
            <PanelLeftClose aria-hidden="true" className="h-[1.1rem] w-[1.1rem]" />
          )}
        </button>
      </div>
      <div className="flex items-center gap-1 pb-1">
        {!rail && (
          <input
            type="search"
            data-testid="sidebar-search"
            placeholder="Search utilities..."
            value={search}
            onChange={(e) => props.setSearch(e.target.value)}
            onKeyDown={(e) => e.key === "Escape" && props.setSearch("")}
            className="min-w-0 flex-1 rounded-md border border-input bg-background px-2 py-1 text-sm outline-none focus:border-brand"
          />
        )}
        <button
          type="button"
          title="All tools"
          aria-label="All tools"
          data-testid="all-tools"
          onClick={props.onAllTools}
          className={`rounded-md px-2 py-1 text-sm ${active === null ? "bg-brand/10 text-brand" : "hover:bg-accent"}`}
        >
          <LayoutGrid aria-hidden="true" className="h-[1.1rem] w-[1.1rem]" />
        </button>
      </div>
      <nav className="flex flex-col" style={{ gap: metrics.rowGap }}>
        {fixed(FIXED_TOP)}
      </nav>
      {rule}
      {shownPinned.length > 0 && (
        <div data-testid="pinned" style={{ paddingBottom: metrics.pinnedSpacing, marginBottom: metrics.pinnedSpacing }}>
          {!rail && (
            <button
              type="button"
              className="flex w-full items-center gap-1 px-2 text-xs font-medium uppercase text-muted-foreground"
              onClick={() => props.setPinnedOpen(!props.pinnedOpen)}
            >
              Pinned <span aria-hidden="true">{props.pinnedOpen ? "▾" : "▸"}</span>
            </button>
          )}
          {(props.pinnedOpen || rail || query !== "") && (
            <div className="flex flex-col overflow-y-auto" style={{ gap: metrics.rowGap, maxHeight: "40vh" }}>
              {shownPinned.map((m) => entry(m.group, rail ? [] : m.tabs, true, true))}
            </div>
          )}
        </div>
      )}
      <nav className="no-scrollbar flex min-h-0 flex-1 flex-col overflow-y-auto" style={{ gap: metrics.rowGap }}>
        {middle.map((section, i) =>
          section.length === 0 ? null : (
            <div key={i} className="flex flex-col" style={{ gap: metrics.rowGap }}>
              {i > 0 && middle[0]!.length > 0 && rule}
              {section.map((m) => entry(m.group, rail ? [] : m.tabs, true))}
            </div>
          ),
        )}
        {nothing && <p className="px-2 text-sm text-muted-foreground">No tools match.</p>}
      </nav>
      {rule}
      <nav className="flex flex-col" style={{ gap: metrics.rowGap }}>
        {fixed(FIXED_BOTTOM)}
      </nav>
      <footer className="mt-1 flex items-end gap-2 border-t border-border" style={{ padding: metrics.footerPadding }}>
        {!rail ? (
          <div className="min-w-0 flex-1 text-xs text-muted-foreground">
            <div data-testid="version">
              {versionLabel(appVersion)} <UpdateControl service={props.updates} />
            </div>
            <div>
              <span
                data-testid="notices-line"
                onClick={(e) => {
                  if (e.altKey) props.onNotices();
                }}
              >
                {productName} @ {year}
              </span>{" "}
              <button type="button" className="hover:text-foreground" title="Open the support page to send feedback" onClick={props.onFeedback}>
                (Feedback)
              </button>
            </div>
          </div>
        ) : null}
        <div className={`flex ${rail ? "w-full flex-col items-center" : ""} gap-1`}>
          <button
            type="button"
            data-testid="open-settings"
            className="rounded px-1 hover:bg-accent"
            title="Settings: text size, theme, sidebar, clipboard, S3-compatible Explorer"
            aria-label="Settings"
            onClick={props.onSettings}
          >
            <Settings aria-hidden="true" className="h-[1.1rem] w-[1.1rem]" />
          </button>
          {rail && (
            <button type="button" className="rounded px-1 hover:bg-accent" title="Send feedback" aria-label="Send feedback" onClick={props.onFeedback}>
              <Mail aria-hidden="true" className="h-[1.1rem] w-[1.1rem]" />
            </button>
          )}
          <button
            type="button"
            data-testid="theme-toggle"
            className="rounded px-1 hover:bg-accent"
            title="Toggle theme"
            aria-label="Toggle theme"
            onClick={() => setTheme(toggledTheme(currentTheme))}
          >
            {currentTheme === "light" ? (
              <Moon aria-hidden="true" className="h-[1.1rem] w-[1.1rem]" />
            ) : (
              <Sun aria-hidden="true" className="h-[1.1rem] w-[1.1rem]" />
            )}
          </button>
          {rail && (
            <span className="text-[0.625rem] text-muted-foreground" title={`Version: ${appVersion}\n${productName} @ ${year}`}>
              @{year}
            </span>
          )}
        </div>
      </footer>
    </div>
  );
}

/** After the version: the manual check, or the newer version the check at start found. */
function UpdateControl({ service }: { service: UpdateService }) {
  return (
    <button
      type="button"
      data-testid="check-update"
      className="hover:text-foreground disabled:opacity-70"
      disabled={service.checking}
      onClick={service.checkNow}
    >
      {service.checking ? (
        <>
          <Loader2 aria-hidden="true" className="inline h-3 w-3 animate-spin" /> (Checking...)
        </>
      ) : service.hasNewVersion ? (
        <>
          (<span className={BRAND_TEXT}>{service.latestVersion}</span> Available)
        </>
      ) : (
        "(Check Update)"
      )}
    </button>
  );
}
