// kubectl Cheat Sheet: commands by task, with the user's names filled in.
import { useMemo, useState } from "react";
import type { ToolPageProps } from "../../common/toolPage";
import { usePersistentState } from "../../state/usePersistentState";
import { CommandRow, Hint, Section, useClosedSections } from "../kubernetes/CommandRow";
import { FILL_INS, QUICK_REFERENCE_URL, SECTIONS, shownSections, statusText, type Fills } from "./sheet";
import { LiteralInput } from "../shared/page/literalFields";

const TOOL = "kubectl-cheat-sheet";
const ALL = "All tasks";

export default function KubectlCheatSheetPage(_props: ToolPageProps) {
  const [fills, setFills] = usePersistentState<Fills>("fills", {}, TOOL);
  const [search, setSearch] = useState("");
  const [section, setSection] = useState(ALL);
  const [isClosed, toggle] = useClosedSections();
  const sections = useMemo(() => shownSections(search, section === ALL ? null : section, fills), [search, section, fills]);
  const anyFilled = FILL_INS.some((f) => (fills[f.key] ?? "") !== "");
  const searching = search.trim() !== "";

  return (
    <div className="flex flex-col gap-3 pb-4">
      <div className="flex flex-wrap items-center gap-2">
        <h2 className="flex items-center gap-1 text-base font-semibold">
          kubectl
          <Hint
            text={`Commands grouped by what you are doing. Fill in your names in the second row and every command uses them; blanks stay as <pod>. Commands marked “changes the cluster” create, change or delete something.\nThe official kubectl quick reference: ${QUICK_REFERENCE_URL}`}
          />
        </h2>
        <LiteralInput
          type="search"
          aria-label="Search commands"
          placeholder="Search commands"
          value={search}
          onValue={setSearch}
          className="h-8 w-64 rounded-md border border-input bg-background px-2 text-sm"
        />
        <select
          title="Section"
          aria-label="Section"
          value={section}
          onChange={(e) => setSection(e.target.value)}
          className="h-8 rounded-md border border-border bg-background px-1 text-sm"
        >
          {[ALL, ...SECTIONS.map((s) => s.title)].map((t) => (
            <option key={t} value={t}>
              {t}
            </option>
          ))}
        </select>
      </div>
      <div className="flex flex-wrap items-center gap-2 text-sm">
        <span className="font-medium">Fill in</span>
        {FILL_INS.map((f) => {
          const value = fills[f.key] ?? "";
          const bad = value.trim() !== "" && !f.valid(value.trim());
          return (
            <LiteralInput
              key={f.key}
              type="text"
              aria-label={f.placeholder}
              placeholder={f.placeholder}
              title={bad ? `Not used: a ${f.placeholder} name has ${f.rule}` : `Used for ${f.blank} in the commands`}
              value={value}
              onValue={(v) => setFills((old) => ({ ...old, [f.key]: v }))}
              className={`h-8 w-32 rounded-md border bg-background px-2 font-mono text-xs ${bad ? "border-destructive-strong" : "border-input"}`}
            />
          );
        })}
        <button
          type="button"
          title="Clear the fill-ins"
          disabled={!anyFilled}
          onClick={() => setFills({})}
          className="ml-auto h-8 rounded-md px-2 text-xs hover:bg-accent disabled:opacity-40"
        >
          Clear
        </button>
      </div>
      <div data-testid="sheet-status" className="text-xs text-muted-foreground">
        {statusText(sections, fills)}
      </div>
      {sections.length === 0 ? (
        <p className="text-sm text-muted-foreground">No command matches "{search}".</p>
      ) : (
        sections.map((s) => (
          <Section key={s.title} title={s.title} note={s.note} open={searching || !isClosed(s.title)} onToggle={() => toggle(s.title)}>
            {s.items.map((item) => (
              <CommandRow key={item.description} shown={item.shown} copy={item.shown} danger={item.danger}>
                {item.description}
              </CommandRow>
            ))}
          </Section>
        ))
      )}
    </div>
  );
}
