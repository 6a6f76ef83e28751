// The header above each tool page.
import { ToolCatalogue, groupIcon, groupOf, groupTitle, hasTabs } from "./catalogue";
import { ToolIcon } from "../common/ToolIcon";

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
              data-tab-tool={tab.tool}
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
          <p data-may-truncate className="truncate text-sm text-muted-foreground" title={entry.description}>
            {entry.description}
          </p>
        )}
      </div>
    </header>
  );
}
