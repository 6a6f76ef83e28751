import { beforeEach, describe, expect, it, vi } from "vitest";
import { mapToolId, openTool, peekOpenToolRequest, resetOpenToolRequests, takeOpenToolRequest } from "./openTool";

describe("open-tool requests", () => {
  beforeEach(() => {
    resetOpenToolRequests();
    vi.stubGlobal("window", new EventTarget());
    vi.stubGlobal(
      "CustomEvent",
      class extends Event {
        detail: unknown;
        constructor(type: string, init: { detail: unknown }) {
          super(type);
          this.detail = init.detail;
        }
      },
    );
  });

  it("announces the request and keeps it pending for its tool only, to be taken once", () => {
    const seen: unknown[] = [];
    window.addEventListener("fennowick:open-tool", (e) => seen.push((e as CustomEvent).detail));
    openTool({ tool: "json-formatter", text: "{}" });
    expect(seen).toEqual([{ tool: "json-formatter", text: "{}" }]);
    expect(peekOpenToolRequest("jwt-debugger")).toBeNull();
    expect(peekOpenToolRequest("json-formatter")?.text).toBe("{}");
    expect(takeOpenToolRequest("json-formatter")?.text).toBe("{}");
    expect(takeOpenToolRequest("json-formatter")).toBeNull();
  });

  it("lets a newer request replace one nobody took", () => {
    openTool({ tool: "qr-code", text: "a" });
    openTool({ tool: "totp-generator", text: "b" });
    expect(takeOpenToolRequest("qr-code")).toBeNull();
    expect(takeOpenToolRequest("totp-generator")?.text).toBe("b");
  });

  it("maps former ids to the pages that open for them", () => {
    expect(mapToolId("json-inspector")).toBe("json-explorer");
    expect(mapToolId("excalidraw-whiteboard")).toBe("my-notes");
    expect(mapToolId("cron-parser")).toBe("cron-parser");
  });
});
