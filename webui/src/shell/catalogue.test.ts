import { describe, expect, it } from "vitest";
import {
  CARD_SUBTITLES,
  GROUP_ICONS,
  GROUP_SECTIONS,
  GROUPS,
  ToolCatalogue,
  TOOLS,
  cardSubtitle,
  describeTool,
  getGroup,
  groupIcon,
  groupOf,
  groupTitle,
  hasTabs,
  matchGroup,
  normalizePins,
  pickGroupTab,
} from "./catalogue";
import { ICONS } from "../common/icons";
import { hasToolPage } from "./pages";

const storageWith = (value: string | null) => ({ getItem: () => value });

describe("catalogue tables", () => {
  it("gives every tool and every group an id of its own", () => {
    expect(new Set(TOOLS.map((t) => t.id)).size).toBe(TOOLS.length);
    expect(new Set(GROUPS.map((g) => g.id)).size).toBe(GROUPS.length);
  });

  it("places every tool but two in exactly one group, and every tab names a tool", () => {
    const placed = GROUPS.flatMap((g) => g.tabs.map((t) => t.tool));
    expect(new Set(placed).size).toBe(placed.length);
    for (const id of placed) expect(ToolCatalogue.get(id), id).toBeDefined();
    const unplaced = TOOLS.map((t) => t.id).filter((id) => !placed.includes(id));
    expect(unplaced).toEqual(["connectivity-check", "token-counter"]);
    expect(groupOf("token-counter")).toBeUndefined();
  });

  it("gives every tool, and every sidebar entry, an icon of its own", () => {
    const toolIcons = TOOLS.map((t) => t.icon);
    expect(new Set(toolIcons).size).toBe(TOOLS.length);
    for (const icon of toolIcons) expect(ICONS[icon], icon).toBeDefined();
    const entryIcons = GROUP_SECTIONS.flat().map(groupIcon);
    expect(new Set(entryIcons).size).toBe(entryIcons.length);
  });

  it("names a one-tool group after its tool, and a tabbed group by its own title", () => {
    for (const g of GROUPS) {
      const first = ToolCatalogue.get(g.tabs[0]!.tool)!;
      if (hasTabs(g)) expect(groupTitle(g), g.id).toBe(g.title);
      else expect(groupTitle(g), g.id).toBe(g.title ?? first.title);
      expect(groupIcon(g), g.id).toBe(GROUP_ICONS[g.id] ?? first.icon);
      expect(cardSubtitle(g), g.id).toBe(CARD_SUBTITLES[g.id] ?? (hasTabs(g) ? g.tabs.map((t) => t.label).join(" · ") : first.description));
    }
  });

  it("names each tool as the rest of the interface shows it: a tab under its group, else by its own title", () => {
    for (const tool of TOOLS) {
      const group = groupOf(tool.id);
      const tab = group?.tabs.find((t) => t.tool === tool.id);
      const label = group && hasTabs(group) ? `${groupTitle(group)} › ${tab!.label}` : tool.title;
      expect(describeTool(tool.id), tool.id).toEqual({ label, icon: group ? groupIcon(group) : tool.icon });
    }
    expect(describeTool("no-such-tool")).toEqual({ label: "no-such-tool", icon: "Box" });
  });
});

describe("matchGroup", () => {
  const cases: [string, string, string[] | null][] = [
    ["code-formatter", "", []],
    ["kubernetes-yaml", "k8s", ["secrets", "configmap", "cronjob", "service", "deployment", "pod", "ingress", "gateway-api"]],
    ["system", "monitor", []],
    ["calendar-clock", "time zones", []],
    ["calendar-clock", "clock", ["daylight-saving-time"]],
    ["json-formatter", "jsonpath", []],
    ["json-formatter", "kubectl", null],
    ["kubernetes-yaml", "kubectl", ["deployment", "kubectl-cheat-sheet"]],
    ["web-inspector", "build k8s", null],
    ["string", "grok", ["grok-tester"]],
  ];
  it.each(cases)("%s with %j", (id, query, expected) => {
    expect(matchGroup(getGroup(id)!, query)).toEqual(expected);
  });
});

describe("normalizePins", () => {
  it("maps former ids and tab ids to groups, drops unknown ids and duplicates", () => {
    expect(normalizePins(["sql-formatter", "code-formatter", "excalidraw-whiteboard", "no-such-tool"])).toEqual(["code-formatter", "my-notes"]);
    expect(normalizePins(["my-favorites", 7, "parquet-viewer", "api-client"])).toEqual(["parquet-viewer", "api-client"]);
  });
});

describe("pickGroupTab", () => {
  const group = getGroup("code-formatter")!;
  it.each([
    ["a remembered tab that is still in the group", JSON.stringify({ "code-formatter": "css-formatter" }), "css-formatter"],
    ["a remembered tab no longer in the group", JSON.stringify({ "code-formatter": "cron-parser" }), "xml-formatter"],
    ["no stored map", null, "xml-formatter"],
    ["an unreadable map", "{not json", "xml-formatter"],
    ["a map of another shape", "[1,2]", "xml-formatter"],
  ])("%s", (_name, stored, expected) => {
    expect(pickGroupTab(group, storageWith(stored))).toBe(expected);
  });

  const web = getGroup("web-inspector")!;
  const paged = (tool: string) => !["website-analyzer", "web-certificate-check"].includes(tool);
  it.each([
    ["no stored map", null, "url-tool"],
    ["a remembered tab without a page", JSON.stringify({ "web-inspector": "website-analyzer" }), "url-tool"],
    ["a remembered tab with a page", JSON.stringify({ "web-inspector": "jwt-encoder" }), "jwt-encoder"],
  ])("skips tabs without a page: %s", (_name, stored, expected) => {
    expect(pickGroupTab(web, storageWith(stored), paged)).toBe(expected);
  });

  it("falls back to the first tab when no tab has a page", () => {
    expect(pickGroupTab(web, storageWith(null), () => false)).toBe("website-analyzer");
  });

  it("opens every group that has a page on one in this build", () => {
    for (const g of GROUPS) {
      if (!g.tabs.some((t) => hasToolPage(t.tool))) continue;
      expect(hasToolPage(pickGroupTab(g, storageWith(null), hasToolPage)), g.id).toBe(true);
    }
  });
});
