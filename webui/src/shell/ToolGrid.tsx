// The grid of all tools, shown while no tool is active.
import { useRef } from "react";
import { productName } from "../appConfig";
import { FIXED_IDS, GROUP_SECTIONS, ToolCatalogue, cardSubtitle, groupIcon, groupTitle, hasTabs, matchGroup, type ToolGroup } from "./catalogue";
import { togglePin } from "./pins";
import { ToolIcon } from "../common/ToolIcon";
import { Star } from "lucide-react";

interface GridProps {
  search: string;
  setSearch: (text: string) => void;
  pins: string[];
  onPins: (pins: string[]) => void;
  onOpen: (tool: string) => void;
  onOpenGroup: (group: ToolGroup) => void;
}

/** The grid of all tools, shown while no tool is active. */
export function ToolGrid({ search, setSearch, pins, onPins, onOpen, onOpenGroup }: GridProps) {
  const query = search.trim().toLowerCase();
  const sections = GROUP_SECTIONS.map((section) =>
    section.map((g) => ({ group: g, tabs: matchGroup(g, query) })).filter((m): m is { group: ToolGroup; tabs: string[] } => m.tabs !== null),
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
      {sections.length === 0 && <p className="py-6 text-center text-sm text-muted-foreground">No tools match.</p>}
      {sections.map((section, i) => (
        <div key={i} className="flex flex-col gap-4">
          {i > 0 && <hr className="border-border" />}
          <div className="grid gap-3" style={{ gridTemplateColumns: "repeat(auto-fill, minmax(270px, 1fr))" }}>
            {section.map(({ group, tabs }) => {
              const pinned = pins.includes(group.id);
              const tip = hasTabs(group) ? group.tabs.map((t) => t.label).join(" · ") : (ToolCatalogue.get(group.tabs[0]!.tool)?.description ?? "");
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
                    <div data-may-truncate className="truncate text-sm text-muted-foreground">
                      {cardSubtitle(group)}
                    </div>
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
