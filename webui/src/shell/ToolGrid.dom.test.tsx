// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SidebarClock } from "./Sidebar";
import { ToolGrid } from "./ToolGrid";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe("ToolGrid search", () => {
  const grid = (search: string) =>
    act(() =>
      root.render(
        <ToolGrid search={search} setSearch={() => undefined} pins={[]} onPins={() => undefined} onOpen={() => undefined} onOpenGroup={() => undefined} />,
      ),
    );

  it("says so when nothing matches, and not while something does", () => {
    grid("zzzz-no-such-tool");
    expect(host.querySelectorAll("[data-card]")).toHaveLength(0);
    expect(host.textContent).toContain("No tools match.");
    grid("json");
    expect(host.querySelectorAll("[data-card]").length).toBeGreaterThan(0);
    expect(host.textContent).not.toContain("No tools match.");
  });
});

describe("SidebarClock", () => {
  it("links only to tools this build has a page for", () => {
    const onOpen = vi.fn();
    act(() => root.render(<SidebarClock onOpen={onOpen} />));
    const links = [...host.querySelectorAll<HTMLElement>("[role=link]")];
    expect(links.map((l) => l.title)).toEqual(["Open World Clock & DST"]);
    act(() => links[0]!.click());
    expect(onOpen).toHaveBeenCalledWith("daylight-saving-time");
    expect(host.querySelector("[data-testid=sidebar-clock]")!.children).toHaveLength(2);
  });
});
