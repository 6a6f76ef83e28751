// @vitest-environment happy-dom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { rootPerTest } from "../common/domTesting";
import { SidebarClock } from "./Sidebar";
import { ToolGrid } from "./ToolGrid";

const dom = rootPerTest();
describe("ToolGrid search", () => {
  const grid = (search: string) =>
    act(() =>
      dom.root.render(
        <ToolGrid search={search} setSearch={() => undefined} pins={[]} onPins={() => undefined} onOpen={() => undefined} onOpenGroup={() => undefined} />,
      ),
    );

  it("says so when nothing matches, and not while something does", () => {
    grid("zzzz-no-such-tool");
    expect(dom.host.querySelectorAll("[data-card]")).toHaveLength(0);
    expect(dom.host.textContent).toContain("No tools match.");
    grid("json");
    expect(dom.host.querySelectorAll("[data-card]").length).toBeGreaterThan(0);
    expect(dom.host.textContent).not.toContain("No tools match.");
  });
});

describe("SidebarClock", () => {
  it("links only to tools this build has a page for", () => {
    const onOpen = vi.fn();
    act(() => dom.root.render(<SidebarClock onOpen={onOpen} />));
    const links = [...dom.host.querySelectorAll<HTMLElement>("[role=link]")];
    expect(links.map((l) => l.title)).toEqual(["Open World Clock & DST"]);
    act(() => links[0]!.click());
    expect(onOpen).toHaveBeenCalledWith("daylight-saving-time");
    expect(dom.host.querySelector("[data-testid=sidebar-clock]")!.children).toHaveLength(2);
  });
});
