// The frame around every tool: sidebar, grid of all tools, tool header and
// the switch that shows the active tool's page.
import { useCallback, useEffect, useState, type ReactNode } from "react";
import { opener } from "../bridge";
import { SettingsDialog } from "../settings/SettingsDialog";
import { ToolCatalogue, groupOf, hasTabs, pickGroupTab, safeLocalStorage, type ToolGroup } from "./catalogue";
import { ClipboardQuickAccess } from "./clipboard/ClipboardQuickAccess";
import { OpenSourceNoticesDialog, UpdateDialog } from "./updates/Dialogs";
import { useUpdates } from "./updates/useUpdates";
import { useUsagePing } from "./updates/useUsagePing";
import { OPEN_TOOL_EVENT, mapToolId, type OpenToolRequest } from "../common/openTool";
import { DISABLED_TOOLS, TOOL_PAGES, hasToolPage } from "./pages";
import { loadPins, rememberTab, savePins } from "./pins";
import { useSidebar } from "./SidebarProvider";
import { SUPPORT_PAGE_URL } from "../common/support";
import { Sidebar } from "./Sidebar";
import { ToolGrid } from "./ToolGrid";
import { ToolHeader } from "./ToolHeader";

// The ids of the tools that have a page, read by the window's self-test,
// which opens each of them.
Object.defineProperty(window, "__FENNOWICK_TOOL_PAGES__", {
  get: () => Object.keys(TOOL_PAGES).filter((id) => TOOL_PAGES[id]),
  configurable: true,
});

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
  const openGroup = useCallback((group: ToolGroup) => setActive(pickGroupTab(group, undefined, hasToolPage)), []);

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
    const grid = <ToolGrid search={gridSearch} setSearch={setGridSearch} pins={pins} onPins={changePins} onOpen={openTool} onOpenGroup={openGroup} />;
    const entry = active ? ToolCatalogue.get(active) : undefined;
    const group = active ? groupOf(active) : undefined;
    // A catalogue tool without a page: the grid, under the group's tabs (so
    // its other tools stay one click away) and a line naming the tool.
    main =
      active && entry ? (
        <div data-tool-without-page={active} className="flex flex-col">
          {group && hasTabs(group) && <ToolHeader tool={active} onOpen={openTool} />}
          <p data-testid="no-page" className="pt-4 text-sm text-muted-foreground">
            {entry.title} has no page in this build.
          </p>
          {grid}
        </div>
      ) : (
        grid
      );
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
