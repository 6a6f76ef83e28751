// @vitest-environment happy-dom
import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../../bridge";
import { FakeTransport } from "../../../bridge/testing";
import { rootPerTest, until } from "../../../common/domTesting";
import { toast } from "../../../common/toast";
import { SmallCopyButton } from "./fmtPanels";

vi.mock("../../../common/toast", () => ({ toast: vi.fn() }));

const dom = rootPerTest();
const WRITE = "plugin:clipboard-manager|write_text";
let transport: FakeTransport;
const button = () => dom.host.querySelector("button")!;
const copied = () => transport.calls.filter((c) => c.cmd === WRITE).map((c) => (c.args as { text: string }).text);

describe("SmallCopyButton", () => {
  beforeEach(() => {
    vi.mocked(toast).mockClear();
    transport = new FakeTransport();
    setTransport(transport);
  });

  it("copies its text and says so", async () => {
    act(() => dom.root.render(<SmallCopyButton text="123 456" title="Copy the code" />));
    expect(button().title).toBe("Copy the code");
    act(() => button().click());
    await until(() => expect(button().textContent).toBe("Copied"));
    expect(copied()).toEqual(["123 456"]);
    expect(toast).not.toHaveBeenCalled();
  });

  it("tells a refused copy in a toast and never says copied", async () => {
    transport.handlers[WRITE] = () => {
      throw new Error("The clipboard is not available.");
    };
    act(() => dom.root.render(<SmallCopyButton text="secret" />));
    act(() => button().click());
    await until(() => expect(toast).toHaveBeenCalledWith({ title: "Could not copy", description: "The clipboard is not available.", variant: "destructive" }));
    expect(button().textContent).toBe("Copy");
  });
});
