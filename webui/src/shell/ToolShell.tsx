// The frame around every tool: sidebar, grid of all tools, tool header and
// the switch that shows the active tool's page.
import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent, type ReactNode } from "react";
import { opener } from "../bridge";
import { appVersion, productName } from "../appConfig";
import { versionLabel } from "../version";
import { useAppearance } from "../settings/AppearanceProvider";
import { DENSITY_METRICS, toggledTheme } from "../settings/appearance";
import { SettingsDialog } from "../settings/SettingsDialog";
import {
  FIXED_BOTTOM,
  FIXED_IDS,
  FIXED_TOP,
  GROUP_SECTIONS,
  ToolCatalogue,
  cardSubtitle,
  getGroup,
  groupIcon,
  groupOf,
  groupTitle,
  hasTabs,
  matchGroup,
  pickGroupTab,
  safeLocalStorage,
  type ToolGroup,
} from "./catalogue";
import { ClipboardQuickAccess } from "./clipboard/ClipboardQuickAccess";
import { OpenSourceNoticesDialog, UpdateDialog } from "./updates/Dialogs";
import { useUpdates, type UpdateService } from "./updates/useUpdates";
import { useUsagePing } from "./updates/useUsagePing";
import { clockDateLine, clockTimeLine, nextClockRefresh } from "./clock";
import { OPEN_TOOL_EVENT, mapToolId, type OpenToolRequest } from "./openTool";
import { DISABLED_TOOLS, TOOL_PAGES } from "./pages";
import { loadPins, movePin, rememberTab, savePins, togglePin } from "./pins";
import { useSidebar } from "./SidebarProvider";
import { SUPPORT_PAGE_URL } from "./support";
import { ToolIcon } from "./ToolIcon";
import { LayoutGrid, Loader2, Mail, Moon, PanelLeftClose, PanelLeftOpen, Settings, Star, Sun } from "lucide-react";

// The ids of the tools that have a page, read by the window's self-test,
// which opens each of them.
Object.defineProperty(window, "__FENNOWICK_TOOL_PAGES__", {
  get: () => Object.keys(TOOL_PAGES).filter((id) => TOOL_PAGES[id]),
  configurable: true,
});

interface DragState {
  id: string;
  over: string | null;
  after: boolean;
}

export function ToolShell() {
  const [active, setActive] = useState<string | null>(null);
  const [rail, setRail] = useState(false);
  const [railBusy, setRailBusy] = useState(false);
  const [sidebarSearch, setSidebarSearch] = useState("");
  const [gridSearch, setGridSearch] = useState("");
  const [pinnedOpen, setPinnedOpen] = useState(true);
  const [pins, setPins] = useState<string[]>(() => loadPins(safeLocalStorage()));
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [noticesOpen, setNoticesOpen] = useState(false);
  const { open: sidebarShown } = useSidebar();
  const updates = useUpdates();
  useUsagePing();

  const openTool = useCallback((tool: string) => setActive(tool), []);
  const openGroup = useCallback((group: ToolGroup) => setActive(pickGroupTab(group)), []);

  useEffect(() => {
    const onOpen = (event: Event) => {
      const detail = (event as CustomEvent<OpenToolRequest | undefined>).detail;
      if (!detail || typeof detail.tool !== "string" || !detail.tool) return;
      setActive(mapToolId(detail.tool));
    };
    window.addEventListener(OPEN_TOOL_EVENT, onOpen);
    return () => window.removeEventListener(OPEN_TOOL_EVENT, onOpen);
  }, []);

  useEffect(() => {
    if (active) rememberTab(safeLocalStorage(), active);
  }, [active]);

  const changePins = useCallback((next: string[]) => {
    setPins(next);
    savePins(safeLocalStorage(), next);
  }, []);

  const switchRail = () => {
    setRail((r) => !r);
    setRailBusy(true);
    setTimeout(() => setRailBusy(false), 100);
  };

  const openFeedback = () => {
    opener.openUrl(SUPPORT_PAGE_URL).catch(() => setSettingsOpen(true));
  };

  const page = TOOL_PAGES[active ?? ""];
  const fullHeight = active === "network-activity";
  let main: ReactNode;
  if (active && DISABLED_TOOLS.includes(active)) {
    main = (
      <div className="p-8">
        <h2 className="text-xl font-semibold">Feature Disabled</h2>
        <p className="text-muted-foreground">This feature is currently disabled for development purposes.</p>
      </div>
    );
  } else if (active && page) {
    const Page = page;
    main = (
      <div data-tool-page={active} className={`flex flex-col gap-4 ${fullHeight ? "h-full" : ""}`}>
        <ToolHeader tool={active} onOpen={openTool} />
        <Page key={active} tool={active} />
      </div>
    );
  } else {
    main = <ToolGrid search={gridSearch} setSearch={setGridSearch} pins={pins} onPins={changePins} onOpen={openTool} onOpenGroup={openGroup} />;
  }

  return (
    <div className="flex h-screen w-screen overflow-hidden bg-background text-foreground">
      <aside
        data-testid="sidebar"
        aria-hidden={!sidebarShown}
        className="flex shrink-0 flex-col border-r border-border bg-workspace-rail transition-[width,margin] duration-100"
        style={{ width: rail ? "4rem" : "16rem", marginLeft: sidebarShown ? 0 : rail ? "-4rem" : "-16rem" }}
      >
        <Sidebar
          rail={rail}
          railBusy={railBusy}
          onRail={switchRail}
          active={active}
          search={sidebarSearch}
          setSearch={setSidebarSearch}
          pins={pins}
          onPins={changePins}
          pinnedOpen={pinnedOpen}
          setPinnedOpen={setPinnedOpen}
          onOpen={openTool}
          onOpenGroup={openGroup}
          onAllTools={() => setActive(null)}
          onSettings={() => setSettingsOpen(true)}
          onFeedback={openFeedback}
          updates={updates}
          onNotices={() => setNoticesOpen(true)}
        />
      </aside>
      <main
        data-testid="main"
        className={`min-w-0 flex-1 py-1 ${fullHeight ? "overflow-hidden" : "overflow-auto"}`}
        style={{ paddingLeft: 32, paddingRight: 32 }}
      >
        {main}
      </main>
      <SettingsDialog open={settingsOpen} onClose={() => setSettingsOpen(false)} />
      <ClipboardQuickAccess />
      <UpdateDialog service={updates} />
      <OpenSourceNoticesDialog open={noticesOpen} onClose={() => setNoticesOpen(false)} />
    </div>
  );
}

/** The header above a tool page: group title with tabs, or the tool's own title and tagline. */
export function ToolHeader({ tool, onOpen }: { tool: string; onOpen: (tool: string) => void }) {
  const group = groupOf(tool);
  const entry = ToolCatalogue.get(tool);
  if (group && hasTabs(group)) {
    return (
      <header className="flex flex-col gap-2 pt-3">
        <div className="flex items-center gap-2">
          <ToolIcon icon={groupIcon(group)} />
          <h1 className="text-lg font-semibold">{groupTitle(group)}</h1>
        </div>
        <div role="tablist" className="flex flex-wrap gap-1 border-b border-border">
          {group.tabs.map((tab) => (
            <button
              key={tab.tool}
              role="tab"
              aria-selected={tab.tool === tool}
              className={`rounded-t-md px-3 py-1 text-sm ${tab.tool === tool ? "border-b-2 border-brand font-medium text-brand" : "text-muted-foreground hover:text-foreground"}`}
              onClick={() => onOpen(tab.tool)}
            >
              {tab.label}
            </button>
          ))}
        </div>
      </header>
    );
  }
  return (
    <header className="flex items-center gap-2 pt-3">
      <ToolIcon icon={group ? groupIcon(group) : (entry?.icon ?? "Box")} />
      <div className="min-w-0">
        <h1 className="text-lg font-semibold">{entry?.title ?? tool}</h1>
        {entry && (
          <p className="truncate text-sm text-muted-foreground" title={entry.description}>
            {entry.description}
          </p>
        )}
      </div>
    </header>
  );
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

function SidebarClock({ onOpen }: { onOpen: (tool: string) => void }) {
  const [date, time] = useClock();
  const line = (text: string, tool: string, tip: string) => (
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

interface SidebarProps {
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

function Sidebar(props: SidebarProps) {
  const { rail, active, search, pins, onPins } = props;
  const { sidebarDensity, currentTheme, setTheme } = useAppearance();
  const metrics = DENSITY_METRICS[sidebarDensity];
  const [drag, setDrag] = useState<DragState | null>(null);
  const query = search.trim().toLowerCase();
  const activeGroup = active ? groupOf(active)?.id : undefined;
  const year = new Date().getFullYear();

  const pinnedGroups = useMemo(
    () => pins.filter((id) => !FIXED_IDS.has(id)).map(getGroup).filter((g): g is ToolGroup => !!g),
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
        onDragStart={draggable && query === "" ? (e) => {
          e.dataTransfer.effectAllowed = "move";
          e.dataTransfer.setData("text/plain", group.id);
          setDrag({ id: group.id, over: null, after: false });
        } : undefined}
        onDragOver={draggable ? onDragOver : undefined}
        onDrop={draggable ? (e) => {
          e.preventDefault();
          if (drag && drag.id !== group.id) onPins(movePin(pins, drag.id, group.id, drag.after));
          setDrag(null);
        } : undefined}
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
          className={`group flex cursor-pointer items-center gap-2 rounded-md px-2 text-sm ${activeGroup === group.id ? "bg-brand/10 font-medium text-brand" : "hover:bg-accent"}`}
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
                className={`truncate rounded px-2 text-left text-xs ${tool === active ? "text-brand" : "text-muted-foreground hover:text-foreground"}`}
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

  const fixed = (groups: readonly ToolGroup[]) =>
    groups.map((g) => entry(g, matchGroup(g, query) ?? [], false));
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
          {rail ? <PanelLeftOpen aria-hidden="true" className="h-[1.1rem] w-[1.1rem]" /> : <PanelLeftClose aria-hidden="true" className="h-[1.1rem] w-[1.1rem]" />}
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
      <nav className="flex flex-col" style={{ gap: metrics.rowGap }}>{fixed(FIXED_TOP)}</nav>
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
      <nav className="flex flex-col" style={{ gap: metrics.rowGap }}>{fixed(FIXED_BOTTOM)}</nav>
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
          <button type="button" data-testid="open-settings" className="rounded px-1 hover:bg-accent" title="Settings: text size, theme, sidebar, clipboard, S3-compatible Explorer" aria-label="Settings" onClick={props.onSettings}>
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
            {currentTheme === "light" ? <Moon aria-hidden="true" className="h-[1.1rem] w-[1.1rem]" /> : <Sun aria-hidden="true" className="h-[1.1rem] w-[1.1rem]" />}
          </button>
          {rail && (
            <span className="text-[10px] text-muted-foreground" title={`Version: ${appVersion}\n${productName} @ ${year}`}>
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
    <button type="button" data-testid="check-update" className="hover:text-foreground disabled:opacity-70" disabled={service.checking} onClick={service.checkNow}>
      {service.checking ? (
        <>
          <Loader2 aria-hidden="true" className="inline h-3 w-3 animate-spin" /> (Checking...)
        </>
      ) : service.hasNewVersion ? (
        <>
          (<span className="animate-pulse text-brand">{service.latestVersion}</span> Available)
        </>
      ) : (
        "(Check Update)"
      )}
    </button>
  );
}

interface GridProps {
  search: string;
  setSearch: (text: string) => void;
  pins: string[];
  onPins: (pins: string[]) => void;
  onOpen: (tool: string) => void;
  onOpenGroup: (group: ToolGroup) => void;
}

/** The grid of all tools, shown while no tool is active. */
function ToolGrid({ search, setSearch, pins, onPins, onOpen, onOpenGroup }: GridProps) {
  const query = search.trim().toLowerCase();
  const sections = GROUP_SECTIONS.map((section) =>
    section
      .map((g) => ({ group: g, tabs: matchGroup(g, query) }))
      .filter((m): m is { group: ToolGroup; tabs: string[] } => m.tabs !== null),
  ).filter((s) => s.length > 0);
  const searchRef = useRef<HTMLInputElement>(null);
  return (
    <div data-testid="tool-grid" className="flex flex-col gap-4 py-6">
      <div>
        <h1 className="text-2xl font-semibold">{productName}</h1>
        <p className="text-muted-foreground">Pick a tool. Pin the ones you use most.</p>
      </div>
      <input
        ref={searchRef}
        type="search"
        data-testid="grid-search"
        placeholder="Search utilities..."
        value={search}
        onChange={(e) => setSearch(e.target.value)}
        className="max-w-md rounded-md border border-input bg-background px-3 py-1.5 text-sm outline-none focus:border-brand"
      />
      {sections.map((section, i) => (
        <div key={i} className="flex flex-col gap-4">
          {i > 0 && <hr className="border-border" />}
          <div className="grid gap-3" style={{ gridTemplateColumns: "repeat(auto-fill, minmax(270px, 1fr))" }}>
            {section.map(({ group, tabs }) => {
              const pinned = pins.includes(group.id);
              const tip = hasTabs(group)
                ? group.tabs.map((t) => t.label).join(" · ")
                : (ToolCatalogue.get(group.tabs[0]!.tool)?.description ?? "");
              return (
                <div
                  key={group.id}
                  role="button"
                  tabIndex={0}
                  data-card={group.id}
                  title={tip}
                  onClick={() => (tabs.length > 0 ? onOpen(tabs[0]!) : onOpenGroup(group))}
                  onKeyDown={(e) => e.key === "Enter" && (tabs.length > 0 ? onOpen(tabs[0]!) : onOpenGroup(group))}
                  className="relative flex cursor-pointer items-start gap-3 rounded-lg border border-border bg-card p-3 hover:border-brand"
                >
                  <ToolIcon icon={groupIcon(group)} />
                  <div className="min-w-0 pr-6">
                    <div className="font-medium">{groupTitle(group)}</div>
                    <div className="truncate text-sm text-muted-foreground">{cardSubtitle(group)}</div>
                  </div>
                  {!FIXED_IDS.has(group.id) && (
                    <button
                      type="button"
                      className="absolute right-2 top-2 rounded px-1 text-xs text-muted-foreground hover:text-brand"
                      title={pinned ? "Unpin from side menu" : "Pin to side menu"}
                      aria-label={pinned ? "Unpin from side menu" : "Pin to side menu"}
                      onClick={(e) => {
                        e.stopPropagation();
                        onPins(togglePin(pins, group.id));
                      }}
                    >
                      <Star aria-hidden="true" className="h-[1rem] w-[1rem]" fill={pinned ? "currentColor" : "none"} />
                    </button>
                  )}
                </div>
              );
            })}
          </div>
        </div>
      ))}
    </div>
  );
}
